// A fast reply comes as cumulative deltas: each frame holds the whole text so
// far, and the chat reads only the last of the frames that reach it between two
// drawings. Parsed whole, every frame of a long reply costs the page a read of
// every character (a megabyte's text at two hundred frames a second is more
// than the page's own work). A long frame with few values is read here in its
// structure only: a long string in an object is read when it is first used.

/** Frames shorter than this are parsed whole: the gain would not be worth the walk. */
export const LAZY_FRAME_CHARS = 64 * 1024;
/** A string in an object at least this long is read on its first use. */
export const LAZY_STRING_CHARS = 4096;
/** A frame with more values than this (a history) is parsed whole. */
const MOST_VALUES = 256;

class TooMany extends Error {}

/** How many backslashes stand right before `index` in `text`, looking no further back than `floor`. */
function backslashesBefore(text: string, index: number, floor = 0): number {
  let count = 0;
  for (let i = index - 1; i >= floor && text.charCodeAt(i) === 0x5c; i--) count++;
  return count;
}

/** Where the string that starts (with its quote) at `start` ends: the index of its closing quote. */
function stringEnd(text: string, start: number): number {
  let at = start + 1;
  for (;;) {
    const quote = text.indexOf('"', at);
    if (quote < 0) throw new SyntaxError("unterminated string");
    if (backslashesBefore(text, quote) % 2 === 0) return quote;
    at = quote + 1;
  }
}

const isSpace = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

class Walk {
  at = 0;
  values = 0;
  constructor(private readonly text: string) {}

  private space(): void {
    while (isSpace(this.text.charCodeAt(this.at))) this.at++;
  }

  private expect(c: number): void {
    this.space();
    if (this.text.charCodeAt(this.at) !== c) throw new SyntaxError(`unexpected character at ${this.at}`);
    this.at++;
  }

  /** The literal from the current place to `end` (exclusive), parsed. */
  private literal(end: number): unknown {
    const value: unknown = JSON.parse(this.text.slice(this.at, end));
    this.at = end;
    return value;
  }

  value(): unknown {
    if (++this.values > MOST_VALUES) throw new TooMany();
    this.space();
    const c = this.text.charCodeAt(this.at);
    if (c === 0x7b) return this.object();
    if (c === 0x5b) return this.array();
    if (c === 0x22) return this.literal(stringEnd(this.text, this.at) + 1);
    let end = this.at;
    while (end < this.text.length && /[-+.\w]/.test(this.text[end])) end++;
    if (end === this.at) throw new SyntaxError(`unexpected character at ${this.at}`);
    return this.literal(end);
  }

  private array(): unknown[] {
    this.at++;
    const out: unknown[] = [];
    this.space();
    if (this.text.charCodeAt(this.at) === 0x5d) {
      this.at++;
      return out;
    }
    for (;;) {
      out.push(this.value());
      this.space();
      const c = this.text.charCodeAt(this.at++);
      if (c === 0x5d) return out;
      if (c !== 0x2c) throw new SyntaxError(`unexpected character at ${this.at - 1}`);
    }
  }

  private object(): Record<string, unknown> {
    this.at++;
    const out: Record<string, unknown> = {};
    this.space();
    if (this.text.charCodeAt(this.at) === 0x7d) {
      this.at++;
      return out;
    }
    for (;;) {
      this.space();
      if (this.text.charCodeAt(this.at) !== 0x22) throw new SyntaxError(`unexpected character at ${this.at}`);
      const key = this.literal(stringEnd(this.text, this.at) + 1) as string;
      this.expect(0x3a);
      this.space();
      // Defined, not assigned: a key "__proto__" is a property of its own, as JSON.parse makes it.
      if (this.text.charCodeAt(this.at) === 0x22 && this.lazyString(out, key)) {
        // Read on first use.
      } else {
        Object.defineProperty(out, key, { value: this.value(), writable: true, enumerable: true, configurable: true });
      }
      this.space();
      const c = this.text.charCodeAt(this.at++);
      if (c === 0x7d) return out;
      if (c !== 0x2c) throw new SyntaxError(`unexpected character at ${this.at - 1}`);
    }
  }

  /** Defines a long string as read on its first use; false for a short one, left to `value`. */
  private lazyString(into: Record<string, unknown>, key: string): boolean {
    const start = this.at;
    const end = stringEnd(this.text, start) + 1;
    if (end - start < LAZY_STRING_CHARS) return false;
    if (++this.values > MOST_VALUES) throw new TooMany();
    this.at = end;
    const text = this.text;
    const settle = (value: unknown) => {
      Object.defineProperty(into, key, { value, writable: true, enumerable: true, configurable: true });
      return value;
    };
    Object.defineProperty(into, key, {
      get: () => settle(readString(text, start, end)),
      set: settle,
      enumerable: true,
      configurable: true,
    });
    return true;
  }
}

/**
 * The long string read last, as it stood in its frame and as read. A reply
 * streams in as cumulative deltas, each repeating the text of the one before
 * and adding to it, and its final and the history loaded after it repeat the
 * last delta word for word: a literal that goes on from this one has only
 * its new end read, and the same literal again costs a comparison, instead
 * of a read of megabytes. One at a time. A literal without escapes is its
 * value between two quotes, and only the value is kept: the literal is a
 * slice of its frame, and kept, it would keep the whole frame (a history of
 * megabytes) beside the text read from it.
 */
let lastRead: { literal: string | null; value: string; remembered?: true } | null = null;

/**
 * A long text the page has from elsewhere (a reply relayed by the backend)
 * that a frame may repeat: the history loaded after the reply reuses it
 * instead of reading a second copy of megabytes.
 */
export function rememberRead(value: string): void {
  if (value.length >= LAZY_STRING_CHARS) lastRead = { literal: null, value, remembered: true };
}

/** How much of a literal is read at a time when it is compared with a text. */
const STRETCH_CHARS = 64 * 1024;

/** Where a stretch of `literal` from `at` may end at `cut` or before: not within an escape (the longest, \uXXXX, is six characters). */
function stretchEnd(literal: string, at: number, cut: number): number {
  for (let i = cut - 1; i >= Math.max(at, cut - 6); i--) {
    if (literal.charCodeAt(i) !== 0x5c) continue;
    // Of a run of backslashes, every other one starts an escape; the last
    // one of an even run is an escaped backslash, whose escape ends with it.
    return backslashesBefore(literal, i + 1, at) % 2 === 1 ? i : cut;
  }
  return cut;
}

/**
 * Whether the string literal `literal` reads as `value`, read a stretch at a
 * time: a text with escapes is compared without a copy of it being made.
 */
function readsAs(literal: string, value: string): boolean {
  const close = literal.length - 1;
  let read = 0;
  try {
    for (let at = 1; at < close; ) {
      const cut = at + STRETCH_CHARS < close ? stretchEnd(literal, at, at + STRETCH_CHARS) : close;
      const stretch = JSON.parse(`"${literal.slice(at, cut)}"`) as string;
      if (!value.startsWith(stretch, read)) return false;
      read += stretch.length;
      at = cut;
    }
  } catch {
    return false;
  }
  return read === value.length;
}

/** The value of `literal` if it is the last one read, or goes on from it; else null. */
function goneOn(literal: string): string | null {
  // A remembered text may need escapes: its literal is not known here.
  if (lastRead === null || lastRead.remembered) return null;
  const { value } = lastRead;
  // Without its closing quote, the earlier literal ends between two escapes:
  // the characters after it read the same on their own.
  let known: number;
  if (lastRead.literal === null) {
    known = value.length + 1;
    if (literal.length <= known || literal.charCodeAt(0) !== 0x22 || literal.slice(1, known) !== value) return null;
  } else {
    known = lastRead.literal.length - 1;
    if (literal.length <= known || !literal.startsWith(lastRead.literal.slice(0, known))) return null;
  }
  return literal.length === known + 1 ? value : value + (JSON.parse(`"${literal.slice(known)}`) as string);
}

/**
 * The string literal between `start` and `end`. One that is not valid JSON
 * (a control character or a bad escape in it) reads as no text: the frame
 * around it was valid, and its other values were used already.
 */
function readString(text: string, start: number, end: number): string {
  const literal = text.slice(start, end);
  // The remembered text stays the text read last: this literal is a slice
  // of its frame, and kept, it would keep the frame alive.
  if (lastRead?.remembered && literal.length >= lastRead.value.length + 2 && readsAs(literal, lastRead.value)) {
    return lastRead.value;
  }
  let value: string;
  try {
    value = goneOn(literal) ?? (JSON.parse(literal) as string);
  } catch {
    return "";
  }
  lastRead = { literal: literal.length === value.length + 2 ? null : literal, value };
  return value;
}

/**
 * The frame parsed, as JSON.parse would, except that in a long frame with few
 * values the long strings of objects are read on first use. Throws for
 * anything that is not JSON, as JSON.parse does.
 */
export function parseLazily(text: string): unknown {
  if (text.length < LAZY_FRAME_CHARS) return JSON.parse(text);
  const walk = new Walk(text);
  let value: unknown;
  try {
    value = walk.value();
    while (isSpace(text.charCodeAt(walk.at))) walk.at++;
    if (walk.at !== text.length) throw new SyntaxError(`unexpected character at ${walk.at}`);
  } catch (error) {
    // Many values, or a fault this walk reads otherwise than JSON.parse: it decides.
    if (error instanceof TooMany || error instanceof SyntaxError) return JSON.parse(text);
    throw error;
  }
  return value;
}
