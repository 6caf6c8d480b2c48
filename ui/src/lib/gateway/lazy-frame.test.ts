import { afterEach, describe, expect, onTestFinished, test, vi } from "vitest";
import { liveHeap } from "@/testing/heap";
import { LAZY_FRAME_CHARS, parseLazily, rememberRead } from "./lazy-frame";

/** A text of about `chars` characters with every kind of escape a JSON string can hold. */
function longText(chars: number): string {
  const line = 'line "quoted" back\\slash tab\t é 😀 \u0001 </end>\n';
  return line.repeat(Math.ceil(chars / line.length));
}

const delta = (text: string, extra: Record<string, unknown> = {}) => ({
  type: "event",
  event: "chat",
  seq: 7,
  payload: {
    runId: "r1",
    sessionKey: "agent:main:main",
    state: "delta",
    message: { role: "assistant", content: [{ type: "text", text }], timestamp: 1 },
    ...extra,
  },
});

afterEach(() => vi.restoreAllMocks());

describe("parseLazily reads what JSON.parse reads", () => {
  const long = longText(LAZY_FRAME_CHARS * 2);
  test.each([
    ["a short frame", JSON.stringify(delta("short"))],
    ["a long delta", JSON.stringify(delta(long))],
    ["a long delta with spaces between its values", JSON.stringify(delta(long), null, 2)],
    ["a string that ends in an escaped backslash", JSON.stringify(delta(`${long}\\`, { tail: "\\\\" }))],
    ["a key __proto__", `{"__proto__":{"polluted":true},"text":${JSON.stringify(long)}}`],
    ["a key twice (the last wins)", `{"text":${JSON.stringify(long)},"text":"second"}`],
    ["long strings in a list", JSON.stringify({ list: [long, 1.5e3, -0, true, false, null, {}, []] })],
    ["a long top-level string", JSON.stringify(long)],
    ["many values (a history)", JSON.stringify({ messages: Array.from({ length: 400 }, (_, i) => ({ i, text: long.slice(0, 300) })) })],
  ])("%s", (_, frame) => {
    const lazy = parseLazily(frame);
    expect(lazy).toEqual(JSON.parse(frame));
    expect(Object.getPrototypeOf(lazy)).toBe(Object.getPrototypeOf(JSON.parse(frame)));
    expect(JSON.stringify(lazy)).toBe(JSON.stringify(JSON.parse(frame)));
  });

  test.each([
    ["cut short", (f: string) => f.slice(0, -1)],
    ["text after the value", (f: string) => `${f} x`],
    ["a bad literal", (f: string) => f.replace('"seq":7', '"seq":07')],
    ["an unquoted key", (f: string) => f.replace('"seq"', "seq")],
    ["a missing comma", (f: string) => f.replace(',"seq"', ' "seq"')],
    ["an unterminated long string", (f: string) => f.slice(0, f.indexOf("</end>"))],
  ])("refuses what JSON.parse refuses: %s", (_, spoil) => {
    const frame = spoil(JSON.stringify(delta(long)));
    expect(() => JSON.parse(frame)).toThrow(SyntaxError);
    expect(() => parseLazily(frame)).toThrow(SyntaxError);
  });
});

describe("parseLazily leaves long strings unread until used", () => {
  test("only the text that is read is parsed, once", () => {
    // Its own text: one that went on from a text read before would be read only in its new end.
    const text = `read once ${longText(LAZY_FRAME_CHARS * 4)}`;
    const frame = JSON.stringify(delta(text));
    const parse = vi.spyOn(JSON, "parse");
    const value = parseLazily(frame) as ReturnType<typeof delta>;
    const readsOfText = () => parse.mock.calls.filter(([arg]) => String(arg).length >= text.length).length;
    expect(value.payload.state).toBe("delta");
    expect(value.payload.message.content[0].type).toBe("text");
    expect(readsOfText()).toBe(0);
    expect(value.payload.message.content[0].text).toBe(text);
    expect(value.payload.message.content[0].text).toBe(text);
    expect(readsOfText()).toBe(1);
  });

  test("a text that a later frame repeats word for word is read once; another of its length is read as itself", () => {
    const text = `${longText(LAZY_FRAME_CHARS * 3)}once`;
    const other = `${text.slice(0, -4)}twice`.slice(0, text.length);
    const parse = vi.spyOn(JSON, "parse");
    const readsOfText = () => parse.mock.calls.filter(([arg]) => String(arg).length >= text.length).length;
    const textOf = (frame: string) => (parseLazily(frame) as ReturnType<typeof delta>).payload.message.content[0].text;
    expect(textOf(JSON.stringify(delta(text)))).toBe(text);
    expect(textOf(JSON.stringify(delta(text, { state: "final" })))).toBe(text);
    expect(readsOfText()).toBe(1);
    expect(textOf(JSON.stringify(delta(other, { state: "final" })))).toBe(other);
    expect(readsOfText()).toBe(2);
  });

  test.each([
    ["with escapes", longText(LAZY_FRAME_CHARS * 2)],
    // Kept as its value alone, without the literal it was read from.
    ["without escapes", "plain text, no escapes ".repeat(Math.ceil((LAZY_FRAME_CHARS * 2) / 23))],
  ])("a text %s that goes on from the one read last has only its new end read, and reads as itself", (_, start) => {
    const parse = vi.spyOn(JSON, "parse");
    const longestRead = () => Math.max(...parse.mock.calls.map(([arg]) => String(arg).length));
    const textOf = (text: string) => (parseLazily(JSON.stringify(delta(text))) as ReturnType<typeof delta>).payload.message.content[0].text;
    expect(textOf(start)).toBe(start);
    // Each grown by one character first: the earlier literal ends in an
    // escape, or in the first half of a character, and the rest follows.
    for (const more of ["\\n and on", "\n on", "\u0001 on", '" on', "😀 on", "\\"]) {
      const grown = `${start}${more}`;
      parse.mockClear();
      expect(textOf(`${start}${more.slice(0, 1)}`)).toBe(`${start}${more.slice(0, 1)}`);
      expect(textOf(grown)).toBe(grown);
      expect(textOf(start)).toBe(start);
    }
    // Read on from the last one, not again whole.
    parse.mockClear();
    expect(textOf(`${start} more`)).toBe(`${start} more`);
    expect(longestRead()).toBeLessThan(start.length);
    // The same length with other characters, or a text that does not go on from it, reads as itself.
    const changed = `x${start.slice(1)} more`;
    expect(textOf(changed)).toBe(changed);
    expect(textOf(`y${start}`)).toBe(`y${start}`);
  });

  test("a text read from a frame does not keep the frame alive", () => {
    // A string read from JSON is made one of its own, as the window's engine
    // makes it: under this engine the text read here keeps the frame it was
    // read from (16 MB held with or without the mend). Not a spy: its record
    // of the calls would keep the frame too.
    const parse = JSON.parse;
    JSON.parse = (text: string) => {
      const value: unknown = parse(text);
      return typeof value === "string" ? Buffer.from(value, "latin1").toString("latin1") : value;
    };
    onTestFinished(() => {
      JSON.parse = parse;
    });
    const before = liveHeap();
    let frame = JSON.stringify(delta(`frame alive ${"x".repeat(8_000_000)}`));
    let value = parseLazily(frame) as ReturnType<typeof delta> | null;
    expect(value!.payload.message.content[0].text).toHaveLength(8_000_012);
    frame = "";
    value = null;
    // The text itself stays as the last one read; the frame, 8 MB more, went.
    expect((liveHeap() - before) / 1e6).toBeLessThan(12);
  });

  test("a long string that is not valid JSON inside reads as no text", () => {
    const frame = JSON.stringify(delta(longText(LAZY_FRAME_CHARS * 2))).replace("</end>", "\\x");
    const value = parseLazily(frame) as ReturnType<typeof delta>;
    expect(value.payload.state).toBe("delta");
    expect(value.payload.message.content[0].text).toBe("");
  });

  test("a value written over a long string stays", () => {
    const value = parseLazily(JSON.stringify(delta(longText(LAZY_FRAME_CHARS * 2)))) as ReturnType<typeof delta>;
    value.payload.message.content[0].text = "replaced";
    expect(value.payload.message.content[0].text).toBe("replaced");
  });
});

describe("a long text the page has from elsewhere (a relayed reply)", () => {
  const escaped = longText(LAZY_FRAME_CHARS * 2);
  const textOf = (text: string) => (parseLazily(JSON.stringify(delta(text, { state: "final" }))) as ReturnType<typeof delta>).payload.message.content[0].text;
  /** Reads `text` from a frame after `remembered` was remembered: whether it read as itself, and whether its literal was read whole. */
  function readAfter(remembered: string, text: string) {
    rememberRead(remembered);
    const parse = vi.spyOn(JSON, "parse");
    const same = textOf(text) === text;
    const literal = JSON.stringify(text).length;
    const whole = parse.mock.calls.some(([arg]) => String(arg).length >= literal);
    parse.mockRestore();
    return { same, whole };
  }

  test("a frame that repeats it reads as it without a read of it whole, each kind of escape on the edge of a stretch", () => {
    // The shifts move every escape of a line across the edges of the stretches it is compared in.
    const shifts = JSON.stringify(escaped.slice(0, escaped.indexOf("\n") + 1)).length;
    const texts = [
      "plain relayed text ".repeat(Math.ceil((LAZY_FRAME_CHARS * 2) / 19)),
      "\\".repeat(LAZY_FRAME_CHARS + 1),
      `x${"\\".repeat(LAZY_FRAME_CHARS + 1)}`,
      ...Array.from({ length: shifts }, (_, shift) => `${"s".repeat(shift)}${escaped}`),
    ];
    for (const [i, text] of texts.entries()) {
      expect({ i, ...readAfter(text, text) }).toEqual({ i, same: true, whole: false });
      // Still remembered: the next history repeats it too.
      expect(textOf(text) === text).toBe(true);
    }
  });

  test.each([
    ["its last character changed", escaped, `${escaped.slice(0, -1)}x`],
    ["a character changed after an escape", escaped, escaped.replace("\t", "\tX").slice(0, escaped.length)],
    ["more of it", escaped, `${escaped}\n more`],
    ["less of it", escaped, escaped.slice(0, -10)],
    ["its last character escaped", escaped, `${escaped.slice(0, -1)}\u0000`],
    // The remembered text's characters, read as a literal, would be another text.
    ["a backslash and an n where it has a line break", `x\\n${"a".repeat(LAZY_FRAME_CHARS)}`, `x\n${"a".repeat(LAZY_FRAME_CHARS)}`],
    ["the same, and more", `x\\n${"a".repeat(LAZY_FRAME_CHARS)}`, `x\n${"a".repeat(LAZY_FRAME_CHARS)}more`],
    ["more after its closing backslash", `${"a".repeat(LAZY_FRAME_CHARS)}\\`, `${"a".repeat(LAZY_FRAME_CHARS)}\\more`],
  ])("another text, %s, reads as itself", (_, remembered, other) => {
    expect(readAfter(remembered, other).same).toBe(true);
  });
});
