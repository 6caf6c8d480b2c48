import { describe, expect, test } from "vitest";
import {
  cleanOutput,
  extractQrBlock,
  isValidEntry,
  launchAllowlist,
  normaliseEntry,
  numbersReady,
  splitAllowlist,
} from "./channels-allowlist";

describe("allow-list entries", () => {
  // The chip, the Connect check and what reaches the login all use one form.
  test.each([
    ["whatsapp", "(+1) 555 123 4567", "+15551234567", true],
    ["whatsapp", "+44 20-7946-0000", "+442079460000", true],
    ["whatsapp", " +1.555.123.4567 ", "+15551234567", true],
    ["whatsapp", "+1234567", "+1234567", true],
    ["whatsapp", "+123456", "+123456", false],
    ["whatsapp", "+1 555", "+1555", false],
    ["whatsapp", "5551234567", "5551234567", false],
    ["whatsapp", "1 (+555) 1234567", "1 (+555) 1234567", false],
    ["whatsapp", "+1 555+1234567", "+1555+1234567", false],
    ["telegram", "@alice", "@alice", true],
    ["telegram", "@bob", "@bob", false],
    ["telegram", "@al_ce", "@al_ce", true],
    ["telegram", " 12345 ", "12345", true],
    ["telegram", "1234", "1234", false],
    ["telegram", "alice", "alice", false],
  ] as const)("%s %j -> %j valid=%s", (kind, text, normal, valid) => {
    expect(normaliseEntry(kind, text)).toBe(normal);
    expect(isValidEntry(kind, text)).toBe(valid);
    expect(isValidEntry(kind, normaliseEntry(kind, text))).toBe(valid);
  });

  test("Connect needs at least one number, every one valid; the login gets the normalised forms", () => {
    expect(numbersReady([])).toBe(false);
    expect(numbersReady(["(+1) 555 123 4567", "+44 20 7946 0000"])).toBe(true);
    expect(numbersReady(["+15551234567", "5551234567"])).toBe(false);
    expect(launchAllowlist(["(+1) 555 123 4567", "+44 20 7946 0000"])).toBe("+15551234567, +442079460000");
  });

  test("lists split on commas without blanks", () => {
    expect(splitAllowlist(" +1, ,+2 ,")).toEqual(["+1", "+2"]);
    expect(splitAllowlist(null)).toEqual([]);
  });
});

describe("WhatsApp output", () => {
  test.each([
    ["colour codes", "\u001b[1;32mready\u001b[0m", "ready"],
    ["a title up to the bell", "a\u001b]0;mossling login\u0007b", "ab"],
    ["a one-character escape", "a\u001bMb", "ab"],
    ["a two-character escape", "a\u001b(Bb", "ab"],
    ["carriage returns", "one\r\ntwo\rthree", "one\ntwothree"],
    ["markup stays text", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
  ])("cleaning %s", (_name, raw, clean) => {
    expect(cleanOutput(raw)).toBe(clean);
  });

  test("the last QR block, without escapes or carriage returns", () => {
    const out = "\u001b[32mold\u001b[0m\r\n▄▄▄▄ █\n▀▀▀▀\nscan again\n\u001b[1m█▀▀▀▀█\u001b[0m\r\n█▄▄▄▄█\nwaiting\n";
    expect(extractQrBlock(out)).toBe("█▀▀▀▀█\n█▄▄▄▄█");
    expect(extractQrBlock("▄▄▄▄\n▀▀▀▀")).toBe("▄▄▄▄\n▀▀▀▀");
    expect(extractQrBlock("starting\n▄▄▄ not enough\n")).toBeNull();
  });
});
