// Long text drawn as runs of lines, back to back, each an element of its
// own: text added at the end lays out its own runs, not the whole text
// again, and runs out of view need not be laid out at all. Each run is drawn
// as a block under the one before it, so a run ends only where a line ends:
// a block cut within a line would draw that line as two, and a copy of it
// would hold the break too. Only a stretch with no blank too long to lay out
// in one go is cut within its line, into pieces drawn within it (runInLine).

import { ownString, TextView, type Chars } from "./text-pieces";

/** About how long a run is. */
export const RUN_CHARS = 4_000;

/** Whether a UTF-16 unit is the first half of a character outside the basic plane. */
export const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

/** How much of a long line one look for its end reads: a line of megabytes is read a piece at a time, not copied whole. */
const LOOK_CHARS = 16_384;
const LINE_END = 10;

/**
 * Where the run of `text` that starts at `start` ends: after the first line
 * end `size` or more characters on that closes a line with text on it, or at
 * the end of the text. A line longer than a run is one run, and so is a text
 * of one line. A run never ends in an empty line: drawn as a block, it shows
 * all but its last line end (see drawnEnd), and a line end left last in a
 * block draws nothing. A stretch with no blank longer than UNBROKEN_MOST is
 * cut into runs of UNBROKEN_PIECE, unless `wholeLines` (a run that must be a
 * block whatever it holds). Text added at the end moves the end of the last
 * two runs at most.
 */
export function runEnd(text: Chars, start: number, size = RUN_CHARS, wholeLines = false): number {
  // A run that goes on with a line cut before it ends with that line: the
  // pieces of a cut line are drawn side by side, and a line after them would
  // start where the last piece starts.
  const withinLine = start > 0 && text.charCodeAt(start - 1) !== LINE_END;
  const end = lineRunEnd(text, start, withinLine ? 1 : size);
  return wholeLines ? end : (unbrokenCut(text, start, end, withinLine) ?? end);
}

function lineRunEnd(text: Chars, start: number, size: number): number {
  for (let at = Math.min(text.length, start + size); at < text.length; at += LOOK_CHARS) {
    // From the character before, to tell the end of an empty line from the end of one with text.
    const look = text.slice(at - 1, at + LOOK_CHARS);
    for (let i = look.indexOf("\n", 1); i >= 0; i = look.indexOf("\n", i + 1)) {
      if (look.charCodeAt(i - 1) !== LINE_END) return at + i;
    }
  }
  return text.length;
}

/**
 * The longest stretch of a line with no blank that is drawn in one block. A
 * line is wrapped where it has blanks; a stretch with none is broken
 * wherever a row is full, and the window's engine finds those places again
 * character by character at each layout, the whole stretch: about a second
 * a megabyte, so that a reply of one such line megabytes long (a flood of
 * characters, a blob of base64) held the page for seconds at each drawing.
 * A longer stretch is cut into runs of UNBROKEN_PIECE, each laid out on its
 * own but drawn within its line, not as a block (see runInLine): nothing
 * shows or is copied at the cut.
 */
export const UNBROKEN_MOST = 32_768;

/**
 * How long a run of a stretch longer than UNBROKEN_MOST is. Short: the
 * engine's work on a run grows faster than its length, and each drawing of
 * such a stretch streaming in lays out its new runs and its last one again.
 * In runs of 32,768 characters, the drawings of a megabyte of base64
 * streaming in held the page for up to 180 ms each; in runs of 4,096, for
 * about 60.
 */
export const UNBROKEN_PIECE = 4_096;

const BLANK = /[ \t\n]/;

/** Where a run of a stretch longer than UNBROKEN_MOST that starts at `start` ends, never between the halves of a character. */
const pieceEnd = (text: Chars, start: number) => {
  const at = start + UNBROKEN_PIECE;
  return isHighSurrogate(text.charCodeAt(at - 1)) ? at + 1 : at;
};

/**
 * Where the run of `text` from `start` to the end of its line at `end` is
 * cut within the line, if it is: UNBROKEN_PIECE into the first stretch with
 * no blank longer than UNBROKEN_MOST. A run that starts at a cut
 * (`afterCut`) goes on with the stretch that was cut, which is cut again
 * UNBROKEN_PIECE on while it goes on further: its runs are the same whether
 * the text grew or came whole.
 */
function unbrokenCut(text: Chars, start: number, end: number, afterCut: boolean): number | undefined {
  let from = start;
  if (afterCut) {
    const blank = text.slice(start, start + UNBROKEN_PIECE + 1).search(BLANK);
    if (blank < 0) return end - start > UNBROKEN_PIECE ? pieceEnd(text, start) : undefined;
    from = start + blank + 1;
  }
  // A look of one more than the most from where a stretch starts: a blank in it starts the next.
  while (end - from > UNBROKEN_MOST) {
    const look = text.slice(from, from + UNBROKEN_MOST + 1);
    const blank = Math.max(look.lastIndexOf(" "), look.lastIndexOf("\t"), look.lastIndexOf("\n"));
    if (blank < 0) return pieceEnd(text, from);
    from += blank + 1;
  }
  return undefined;
}

const endsLine = (run: string) => run.charCodeAt(run.length - 1) === LINE_END;

/**
 * Whether run `i` of `runs` is a piece of a line cut where it has no blank
 * (see UNBROKEN_MOST): such pieces are boxes of their own within the line,
 * not blocks, for a block's end draws and copies as a line end. Every other
 * run is a block.
 */
export const runInLine = (runs: readonly string[], i: number): boolean =>
  (i < runs.length - 1 && !endsLine(runs[i])) || (i > 0 && !endsLine(runs[i - 1]));

/**
 * Where what a run draws ends: before the line end it closes with. Drawn as
 * a block, the block's own end is that line end, and drawn too, it would show
 * and be copied as a second one; the last line end of a text draws nothing.
 * Left out whether or not more is drawn under the run, it is never taken
 * back from a line drawn before (see RunText).
 */
export const drawnEnd = (run: string): number => (run.charCodeAt(run.length - 1) === LINE_END ? run.length - 1 : run.length);

/** A character drawn with the one before it: a combining mark, a joiner, a variation selector, the second half of a pair. */
const JOINS_BEFORE = /^[\p{M}\u200c\u200d\ufe00-\ufe0f\udc00-\udfff\u{1f3fb}-\u{1f3ff}]/u;

/**
 * A long line drawn as pieces of about `size` characters back to back, each
 * a text of its own in the same block: nothing shows or is copied between
 * them, and a line that grows at its end makes the engine measure its new
 * pieces, not the whole line again (a megabyte line measured again at each
 * drawing held the window's engine for 300 ms). A piece ends where it is
 * full, never before a character drawn with the one before it; cut so, the
 * pieces before the last two stay the same as the line grows.
 */
export function linePieces(text: string, size = RUN_CHARS): string[] {
  if (text.length <= size) return [text];
  const pieces: string[] = [];
  for (let start = 0; start < text.length; ) {
    let end = Math.min(text.length, start + size);
    // Never far: the rest of a cluster is a few characters at most.
    for (let moved = 0; end < text.length && moved < 32 && (JOINS_BEFORE.test(text.slice(end, end + 2)) || text.charCodeAt(end - 1) === 0x200d); moved += 1) end += 1;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

/** About how long a run is: always the same, or as given for the place it starts at. */
export type RunSize = number | ((start: number) => number);

const sizeAt = (size: RunSize, start: number) => (typeof size === "number" ? size : size(start));

/**
 * The size of a run that starts at `start`, for text whose runs are each laid
 * out only in view: RUN_CHARS; past a hundred such runs a hundredth of where
 * it starts, up to IN_VIEW_RUN_NEAR; and further on a four-hundredth of where
 * it starts, up to IN_VIEW_RUN_MOST. A run that comes into view is laid out
 * whole the first time, about a microsecond a character of short lines, and
 * a text that grows lays out its last runs again at each drawing: with runs
 * of 32,000 characters, 5 MB streaming in held the page for over 100 ms at a
 * drawing. But every run laid out only in view also costs the engine a little
 * at each drawing, in view or not: 20 MB in runs of 8,000 characters (2,500
 * of them) held it for 400 to 700 ms and drew its end a minute late. The
 * size depends only on where a run starts, so a text is cut the same whether
 * it grew or came whole, and the runs before the last two stay as they are.
 */
const IN_VIEW_RUN_NEAR = 8_000;
export const IN_VIEW_RUN_MOST = 32_000;
export const inViewRunSize = (start: number) =>
  Math.min(IN_VIEW_RUN_MOST, Math.max(RUN_CHARS, Math.min(IN_VIEW_RUN_NEAR, Math.floor(start / 100)), Math.floor(start / 400)));

/** Where each run of `text` starts, going on from `starts` (the runs of a text it goes on from, all but the last two kept). */
export function runStarts(text: Chars, starts: readonly number[] = [], size: RunSize = RUN_CHARS, wholeLines = false): number[] {
  const kept = starts.slice(0, Math.max(0, starts.length - 2));
  const out = [...kept];
  for (let start = kept.length > 0 ? starts[kept.length] : 0; start < text.length; start = runEnd(text, start, sizeAt(size, start), wholeLines)) {
    out.push(start);
  }
  return out;
}

/** The runs of `text`; a short text is one run. */
export function textRuns(text: string, size: RunSize = RUN_CHARS): string[] {
  if (text.length <= sizeAt(size, 0)) return [text];
  const starts = runStarts(text, [], size);
  return starts.map((start, i) => text.slice(start, starts[i + 1] ?? text.length));
}

/** A text cut into runs, kept to go on from. */
export interface TextRuns<T extends Chars = string> {
  text: T;
  starts: number[];
  runs: string[];
}

/** The characters of `text` from `start` to `end` in a string of their own (see ownString). */
const ownCopy = (text: Chars, start: number, end: number): string => ownString(text.slice(start, end));

/** Whether the first `count` characters of `text` are those of `earlier`. */
function sameStart(text: Chars, earlier: Chars, count: number): boolean {
  if (text instanceof TextView) return earlier instanceof TextView ? text.sharesStart(earlier, count) : text.matches(String(earlier), count);
  if (earlier instanceof TextView) return earlier.matches(String(text), count);
  return String(text).startsWith(String(earlier).slice(0, count));
}

/**
 * The runs of `text`, going on from the runs of an earlier text where this
 * one goes on from it: the runs kept are the same strings as before, so
 * whoever draws them sees at once that they did not change. Runs cut from a
 * text that grows are strings of their own (see ownCopy); a text cut once
 * shares its memory with its runs.
 */
export function growRuns<T extends Chars>(text: T, earlier?: TextRuns<T>, size: RunSize = RUN_CHARS, wholeLines = false): TextRuns<T> {
  const kept = earlier ? Math.max(0, earlier.starts.length - 2) : 0;
  const goesOn = earlier !== undefined && sameStart(text, earlier.text, earlier.starts[kept] ?? 0);
  const starts = runStarts(text, goesOn ? earlier.starts : [], size, wholeLines);
  const cut = (start: number, end: number) => (earlier ? ownCopy(text, start, end) : text.slice(start, end));
  const runs = starts.map((start, i) => (goesOn && i < kept ? earlier.runs[i] : cut(start, starts[i + 1] ?? text.length)));
  return { text, starts, runs };
}
