import { describe, expect, it } from "vitest";
import { RUN_CHARS } from "@/lib/text-runs";
import { replyLayout } from "./reply-parts";

describe("a reply too long for Markdown", () => {
  // Every part is an element the engine visits at each drawing, in view or not.
  it("of tens of megabytes is several hundred parts, not thousands, together the whole text, the first ones of the usual size", () => {
    const text = "a line of the job's output, as a long log has them\n".repeat(400_000);
    const layout = replyLayout(text);
    expect(layout.parts.map((part) => part.text).join("")).toBe(text);
    expect(layout.parts.length).toBeLessThan(1_000);
    expect(layout.parts[1].text.length).toBeLessThan(RUN_CHARS + 100);
  });
});
