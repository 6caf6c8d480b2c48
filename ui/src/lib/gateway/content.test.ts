import { describe, expect, test } from "vitest";
import { contentImages, contentText } from "./content";

describe("contentText", () => {
  test.each([
    ["  plain  ", "plain"],
    [[{ type: "text", text: " a " }, { type: "thinking", thinking: "x" }, { type: "text", text: "  " }, { type: "text", text: "b" }], "a\nb"],
    [{ text: "not a list" }, ""],
    [null, ""],
    ["same\n\nsame", "same"],
    ["A\n\nB\n\nA\n\nB", "A\n\nB"],
    ["A\n\nB", "A\n\nB"],
    ["A\n\nA\n\nA", "A\n\nA\n\nA"],
  ])("%j → %j", (content, text) => {
    expect(contentText(content)).toBe(text);
  });

  test("doubled text stays when undoing is off", () => {
    expect(contentText("x\n\nx", false)).toBe("x\n\nx");
  });
});

describe("contentImages", () => {
  test("every image form, the omitted marker and other blocks", () => {
    expect(
      contentImages([
        { type: "image", data: "QUJD" },
        { type: "image", data: "QUJD", mimeType: "image/png" },
        { type: "image", data: "data:image/gif;base64,R0lG" },
        { type: "image", source: { type: "base64", data: "UE5H", media_type: "image/webp" } },
        { type: "image_url", image_url: { url: "https://example.com/a.png" } },
        { type: "image", omitted: true },
        { type: "image", source: { data: "x" } },
        { type: "text", text: "no image" },
        "junk",
      ]),
    ).toEqual({
      images: [
        "data:image/jpeg;base64,QUJD",
        "data:image/png;base64,QUJD",
        "data:image/gif;base64,R0lG",
        "data:image/webp;base64,UE5H",
        "https://example.com/a.png",
      ],
      omittedCount: 1,
    });
  });

  test("content that is not a list has no images", () => {
    expect(contentImages("text")).toEqual({ images: [], omittedCount: 0 });
  });
});

describe("doubled text", () => {
  // Every blank line tried as the middle, from the first: what the one middle check must give.
  const everyMiddle = (text: string) => {
    for (let i = text.indexOf("\n\n"); i >= 0; i = text.indexOf("\n\n", i + 1)) {
      if (text.slice(0, i) === text.slice(i + 2)) return text.slice(0, i);
    }
    return text;
  };

  test("is undone as trying every blank line would undo it", () => {
    const pieces = ["a", "b", "\n", "\n\n", " "];
    let state = 3;
    for (let round = 0; round < 20_000; round++) {
      let text = "";
      for (let i = round % 9; i > 0; i--) {
        state = (state * 1_664_525 + 1_013_904_223) >>> 0;
        text += pieces[state % pieces.length];
      }
      const doubled = round % 2 === 0 ? text : `${text}\n\n${text}`;
      expect(contentText(doubled, true)).toBe(everyMiddle(doubled.trim()));
    }
  });
});
