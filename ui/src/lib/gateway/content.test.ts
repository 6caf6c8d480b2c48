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
