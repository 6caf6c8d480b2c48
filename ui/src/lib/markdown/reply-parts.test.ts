import { describe, expect, it } from "vitest";
import { IN_VIEW_RUN_MOST, RUN_CHARS } from "@/lib/text-runs";
import { replyLayout } from "./reply-parts";

describe("a reply too long for Markdown", () => {
  // Every part is an element the engine visits at each drawing, in view or not,
  // and a part in view is laid out whole.
  it("of tens of megabytes is about a thousand parts, not thousands, of a bounded size, together the whole text, the first ones of the usual size", () => {
    const text = "a line of the job's output, as a long log has them\n".repeat(400_000);
    const layout = replyLayout(text);
    expect(layout.parts.map((part) => part.text).join("")).toBe(text);
    expect(layout.parts.length).toBeLessThan(1_500);
    expect(Math.max(...layout.parts.map((part) => part.text.length))).toBeLessThan(IN_VIEW_RUN_MOST + 100);
    expect(layout.parts[1].text.length).toBeLessThan(RUN_CHARS + 100);
  });
});

describe("a reply's parts", () => {
  // Each part is drawn as a block under the one before it: a part that ended
  // within a line would draw that line as two.
  const spaced = (chars: number) => JSON.stringify({ data: Array.from({ length: chars / 8 }, (_, i) => i % 100) }).replaceAll(",", ", ");
  // Minified JSON holding base64: no blank at all.
  const unbroken = (chars: number) => JSON.stringify({ data: "QUJDREVGR0hJSktMTU5P".repeat(chars / 20) });
  it.each(
    [
      ["with blanks", spaced],
      ["with no blank", unbroken],
    ].flatMap(([kind, line]) => {
      const l = line as (chars: number) => string;
      return [
        [`a plain reply whose data is one line of 700 KB ${kind}`, `Here is the data:\n${l(700_000)}\nThat is all.`],
        [`a plain reply of lines with one of 52 KB ${kind} among them`, `${"a line of the log\n".repeat(8_000)}${l(52_000)}\n${"a line of the log\n".repeat(8_000)}`],
        [`a Markdown reply with a paragraph of one line of 52 KB ${kind}`, `# Data\n\n${l(52_000)}\n\n- done`],
        [`a Markdown reply with a line of 26 KB ${kind} in a fence`, `Data:\n\n\`\`\`json\n${l(26_000)}\n\`\`\`\n\nThat is all.`],
      ];
    }),
  )("of %s end only where a line ends, come whole or streamed in", (_, text) => {
    const whole = replyLayout(text);
    let grown = replyLayout("", undefined, text.length > 100_000);
    for (let end = 1; end < text.length; end += 9_973) grown = replyLayout(text.slice(0, end), grown, text.length > 100_000);
    grown = replyLayout(text, grown, text.length > 100_000);
    for (const layout of [whole, grown]) {
      const parts = layout.parts.map((part) => part.text);
      expect(parts.join("")).toBe(text);
      parts.slice(0, -1).forEach((part) => expect(part.endsWith("\n")).toBe(true));
    }
    expect(grown.parts.map((part) => part.text)).toEqual(whole.parts.map((part) => part.text));
  });
});
