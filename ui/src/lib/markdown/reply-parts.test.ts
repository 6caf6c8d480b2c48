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
