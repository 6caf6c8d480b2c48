// A reply that streams in is kept as well in pieces of a bounded size, so
// that drawing it reads only the pieces it draws. The window's engine keeps
// a string grown by many appends as a tree of the appended parts, and the
// first read of any character of it copies the whole text into one new
// string: read at every drawing, a reply of 20 MB cost a fresh 20 MB copy
// and about 50 ms each time, and their garbage much of the page's memory.

/** How long a piece grows before the next one starts. */
export const PIECE_CHARS = 65_536;

export const NO_PIECES: readonly string[] = Object.freeze([]);

/**
 * Makes `text` one string in memory (its first read does). A string grown by
 * appends is held as every part appended, each an object of its own: a fast
 * reply comes in hundreds of thousands of them.
 */
export function flatten(text: string): string {
  text.charCodeAt(0);
  return text;
}

/**
 * `text` as a string of its own. A slice shares the memory of the string it
 * was cut from and keeps all of it alive: a tail cut from a delta that holds
 * the whole reply so far, or a run cut from a text that grows, would keep
 * that whole text for as long as the slice lives. Going through JSON is the
 * one way to get a fresh string that the window's engine does not turn back
 * into a slice of the one it came from (it did so with a space put in front
 * and sliced off again); it gives back every string exactly, lone halves of
 * a character included.
 */
export const ownString = (text: string): string => JSON.parse(JSON.stringify(text)) as string;

/** For pieces made by appendPiece: the text before their last piece, made of those same pieces. */
const closedTexts = new WeakMap<readonly string[], string>();

/** The text before the last of `pieces`. */
const closedText = (pieces: readonly string[]) =>
  closedTexts.get(pieces) ?? pieces.slice(0, -1).reduce((text, piece) => text + piece, "");

/**
 * The last appends to each pieces: the store runs its reducer twice for each
 * action (once for its own reads, once in React), and each run would grow
 * the last piece as a string of its own. The engine copies a grown string
 * when it is first read, and only the copy React draws is ever read: the
 * other run kept every delta alive beside it, a second copy of the reply.
 * Given the same pieces and the same delta, both runs get the same result.
 * Several appends are kept for one pieces: the streams of all chats start
 * from the same empty pieces.
 *
 * A result is held weakly, and strongly only among the last few made within
 * about a second: held by its pieces, every pieces would keep the next ones
 * alive, and the empty pieces, which never go, the whole stream's. The last
 * few stay for React's run, which may come after several appends of the
 * other; let go soon, they do not keep a stream that ended, megabytes of it.
 */
const appended = new WeakMap<readonly string[], { delta: string; out: WeakRef<readonly string[]> }[]>();
const APPENDS_KEPT = 8;
const RECENT_KEPT = 64;
const RECENT_MS = 1_000;
const recent: (readonly string[])[] = [];
let letGo: ReturnType<typeof setTimeout> | null = null;

/**
 * Holds `out` among the recent results for about a second. The appends to
 * the empty pieces go then too: those pieces never go, and would keep the
 * first deltas of the last streams (a whole first text, for a gateway that
 * sends the text so far) for as long as the page lives.
 */
function keepRecent(out: readonly string[]) {
  if (recent.push(out) > RECENT_KEPT) recent.shift();
  letGo ??= setTimeout(() => {
    recent.length = 0;
    appended.delete(NO_PIECES);
    letGo = null;
  }, RECENT_MS);
}

/** `pieces` with `delta` at the end: only the last piece grows, the others are the same strings. */
export function appendPiece(pieces: readonly string[], delta: string): readonly string[] {
  if (delta === "") return pieces;
  const known = appended.get(pieces) ?? [];
  for (const entry of known) {
    const same = entry.delta === delta ? entry.out.deref() : undefined;
    if (same) return same;
  }
  const last = pieces.length - 1;
  let out: string[];
  let closed = closedText(pieces);
  if (last < 0 || pieces[last].length >= PIECE_CHARS) {
    if (last >= 0) closed += pieces[last];
    out = [...pieces, delta];
  } else {
    out = pieces.slice();
    out[last] = pieces[last] + delta;
  }
  closedTexts.set(out, closed);
  appended.set(pieces, [{ delta, out: new WeakRef(out) }, ...known.filter((entry) => entry.out.deref()).slice(0, APPENDS_KEPT - 1)]);
  keepRecent(out);
  return out;
}

/**
 * The text that `pieces` hold, made of the pieces themselves: no character
 * is copied until it is read, and a piece once read (made one string) is
 * that one string in the text too. Kept beside its pieces, the streamed text
 * is then held once, not a second time as the deltas it came in.
 */
export function piecesText(pieces: readonly string[]): string {
  return pieces.length === 0 ? "" : closedText(pieces) + pieces[pieces.length - 1];
}

/** The number of characters in `pieces`; reads no character. */
export const piecesLength = (pieces: readonly string[]) => pieces.reduce((sum, piece) => sum + piece.length, 0);

/** What the run cutting reads of a text: a string or a TextView. */
export interface Chars {
  readonly length: number;
  slice(start: number, end?: number): string;
  charCodeAt(index: number): number;
}

/**
 * Characters `from` to `to` of the text that `pieces` hold, read a piece at a
 * time: a slice or a character costs the pieces it lies in.
 */
export class TextView implements Chars {
  /** Where each piece starts in the whole text. */
  private readonly at: number[];
  /** A string found equal to this whole view (views and strings never change). */
  private wholly: string | undefined;

  constructor(
    readonly pieces: readonly string[],
    readonly from = 0,
    readonly to = piecesLength(pieces),
    at?: number[],
  ) {
    if (at) this.at = at;
    else {
      this.at = [];
      let sum = 0;
      for (const piece of pieces) {
        this.at.push(sum);
        sum += piece.length;
      }
    }
  }

  get length(): number {
    return this.to - this.from;
  }

  /** The index of the piece that holds character `index` of the whole text. */
  private pieceAt(index: number): number {
    let low = 0;
    let high = this.at.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.at[mid] <= index) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  charCodeAt(index: number): number {
    if (index < 0 || index >= this.length) return NaN;
    const whole = this.from + index;
    const i = this.pieceAt(whole);
    return this.pieces[i].charCodeAt(whole - this.at[i]);
  }

  slice(start = 0, end = this.length): string {
    const a = this.from + Math.max(0, Math.min(start, this.length));
    const b = this.from + Math.max(0, Math.min(end, this.length));
    if (a >= b) return "";
    let out = "";
    for (let i = this.pieceAt(a); i < this.pieces.length && this.at[i] < b; i += 1) {
      out += this.pieces[i].slice(Math.max(0, a - this.at[i]), b - this.at[i]);
    }
    return out;
  }

  /** The view from `start` to `end` of this one. */
  view(start: number, end = this.length): TextView {
    const a = this.from + Math.max(0, Math.min(start, this.length));
    const b = Math.max(a, this.from + Math.max(0, Math.min(end, this.length)));
    return new TextView(this.pieces, a, b, this.at);
  }

  /**
   * This view without white space at either end, as String.prototype.trim
   * takes it; a piece at a time, so a reply of nothing but white space costs
   * the engine's own trimming, not a step per character.
   */
  trim(): TextView {
    let start = this.from;
    for (let i = this.pieceAt(start); i < this.pieces.length && start < this.to; i += 1) {
      const rest = this.pieces[i].slice(start - this.at[i], this.to - this.at[i]);
      const kept = rest.trimStart();
      start += rest.length - kept.length;
      if (kept !== "") break;
    }
    let end = this.to;
    for (let i = this.pieceAt(end - 1); i >= 0 && end > start; i -= 1) {
      const rest = this.pieces[i].slice(Math.max(0, start - this.at[i]), end - this.at[i]);
      const kept = rest.trimEnd();
      end -= rest.length - kept.length;
      if (kept !== "") break;
    }
    return start === this.from && end === this.to ? this : new TextView(this.pieces, start, end, this.at);
  }

  startsWith(text: string): boolean {
    return text.length <= this.length && this.slice(0, text.length) === text;
  }

  /**
   * Whether the first `count` characters are those of `earlier`. Pieces that
   * are the same strings are not read: a later view of a text that grows
   * reads only the piece that grew.
   */
  sharesStart(earlier: TextView, count: number): boolean {
    if (count > this.length || count > earlier.length) return false;
    if (count === 0) return true;
    if (this.from !== earlier.from) return this.slice(0, count) === earlier.slice(0, count);
    const end = this.from + count;
    for (let i = 0; i < this.pieces.length && this.at[i] < end; i += 1) {
      if (this.pieces[i] === earlier.pieces[i] && this.at[i] === earlier.at[i]) continue;
      const a = Math.max(this.from, this.at[i]);
      return this.slice(a - this.from, count) === earlier.slice(a - this.from, count);
    }
    return true;
  }

  /**
   * How many characters, up to `most`, this view and `text` have in common
   * at their start; compares piece by piece and builds no string of them.
   */
  commonStart(text: string, most = Infinity): number {
    // A reply that lands is compared with the view it streamed in, first to
    // know what is drawn and then to keep the parts: the second time is free.
    if (this.wholly !== undefined && this.wholly === text) return Math.max(0, Math.min(most, this.length));
    const end = this.from + Math.min(most, this.length, text.length);
    for (let i = this.pieceAt(this.from); i < this.pieces.length && this.at[i] < end; i += 1) {
      const a = Math.max(this.from, this.at[i]);
      const b = Math.min(end, this.at[i] + this.pieces[i].length);
      const mine = this.pieces[i].slice(a - this.at[i], b - this.at[i]);
      const theirs = text.slice(a - this.from, b - this.from);
      if (mine === theirs) continue;
      let same = 0;
      while (mine.charCodeAt(same) === theirs.charCodeAt(same)) same += 1;
      return a - this.from + same;
    }
    if (end - this.from === this.length && this.length === text.length) this.wholly = text;
    return Math.max(0, end - this.from);
  }

  /** Whether the first `count` characters are those of `text`. */
  matches(text: string, count: number): boolean {
    return count <= this.length && count <= text.length && this.commonStart(text, count) === count;
  }

  toString(): string {
    return this.slice();
  }
}
