import { describe, expect, test } from "vitest";
import { cleanOutput, extractQrBlock, isValidEntry, normaliseEntry, splitAllowlist } from "./channels-allowlist";

describe("allow-list entries", () => {
  test.each([
    ["whatsapp", "(+1) 555 123 4567", "+15551234567", true],
    ["whatsapp", "+1 555", "+1555", false],
    ["whatsapp", "5551234567", "5551234567", false],
    ["telegram", "@alice", "@alice", true],
    ["telegram", "@bob", "@bob", false],
    ["telegram", " 12345 ", "12345", true],
    ["telegram", "1234", "1234", false],
  ] as const)("%s %j -> %j valid=%s", (kind, text, normal, valid) => {
    expect(normaliseEntry(kind, text)).toBe(normal);
    expect(isValidEntry(kind, normaliseEntry(kind, text))).toBe(valid);
  });

  test("lists split on commas without blanks", () => {
    expect(splitAllowlist(" +1, ,+2 ,")).toEqual(["+1", "+2"]);
    expect(splitAllowlist(null)).toEqual([]);
  });
});

describe("WhatsApp output", () => {
  test("the last QR block, without escapes or carriage returns", () => {
    const out = "\u001b[32mold\u001b[0m\r\n▄▄▄▄ █\n▀▀▀▀\nscan again\n\u001b[1m█▀▀▀▀█\u001b[0m\r\n█▄▄▄▄█\nwaiting\n";
    expect(extractQrBlock(out)).toBe("█▀▀▀▀█\n█▄▄▄▄█");
    expect(extractQrBlock("starting\n")).toBeNull();
    expect(cleanOutput("a\r\n\u001b]0;title\u0007b")).toBe("a\nb");
  });
});
