import { afterEach, describe, expect, it, vi } from "vitest";
import { lastGrapheme } from "./grapheme";

afterEach(() => vi.unstubAllGlobals());

describe("lastGrapheme", () => {
  it.each([
    ["empty", "", ""],
    ["two letters", "ab", "b"],
    ["flag after a letter", "a🇯🇵", "🇯🇵"],
    ["family emoji", "x👨‍👩‍👧", "👨‍👩‍👧"],
    ["skin tone", "👍🏽", "👍🏽"],
  ])("%s", (_name, text, expected) => {
    expect(lastGrapheme(text)).toBe(expected);
  });

  it("falls back to the last code point without a segmenter", () => {
    vi.stubGlobal("Intl", { ...Intl, Segmenter: undefined });
    expect(lastGrapheme("a😀")).toBe("😀");
    expect(lastGrapheme("🇯🇵")).toBe("🇵");
  });
});
