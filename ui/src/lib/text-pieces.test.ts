import { describe, expect, it } from "vitest";
import { appendPiece, NO_PIECES, PIECE_CHARS, piecesText, TextView } from "./text-pieces";

// Deltas of many sizes, white space at both ends, and lone halves of a
// character, some of them where a piece ends.
const deltas = [
  " \n",
  ...Array.from({ length: 300 }, (_, i) => `${i}\u{1F600} `.repeat(i % 7 === 0 ? 1_500 : 40) + (i % 40 === 0 ? "\ud83d" : "")),
  "\t \n",
];
const text = deltas.join("");
const piecesOf = (parts: string[]) => parts.reduce<readonly string[]>((pieces, delta) => appendPiece(pieces, delta), NO_PIECES);
const pieces = piecesOf(deltas);
const view = new TextView(pieces);
// Places inside pieces, at their bounds and at both ends.
const bounds = pieces.reduce<number[]>((at, piece) => [...at, at[at.length - 1] + piece.length], [0]);
const places = [...new Set([0, 1, text.length - 1, text.length, ...bounds.flatMap((b) => [b - 1, b, b + 1])])].filter(
  (at) => at >= 0 && at <= text.length,
);

describe("a text kept in pieces", () => {
  it("holds the text; every piece but the last has grown to the bound", () => {
    expect(pieces.join("")).toBe(text);
    expect(piecesText(pieces)).toBe(text);
    expect(pieces.length).toBeGreaterThan(3);
    for (const piece of pieces.slice(0, -1)) expect(piece.length).toBeGreaterThanOrEqual(PIECE_CHARS);
    // Appending keeps every piece but the last the same string.
    const more = appendPiece(pieces, "tail");
    pieces.slice(0, -1).forEach((piece, i) => expect(more[i]).toBe(piece));
    expect(piecesText(more)).toBe(text + "tail");
    // Pieces made elsewhere read the same.
    expect(piecesText([...pieces])).toBe(text);
    expect(piecesText(appendPiece([...pieces], "tail"))).toBe(text + "tail");
    expect(piecesText(NO_PIECES)).toBe("");
  });

  it("grows once for the store's two runs of each append: the same deltas give the very same pieces", () => {
    // Each run made its own growing strings, the reply's second copy.
    const again = piecesOf(deltas);
    expect(again).toBe(pieces);
    expect(appendPiece(pieces, "x")).toBe(appendPiece(pieces, "x"));
    // Another delta after the same pieces is its own append.
    expect(piecesText(appendPiece(pieces, "y"))).toBe(text + "y");
    expect(piecesText(appendPiece(pieces, "x"))).toBe(text + "x");
    // Two chats stream at once, both from the empty pieces; React's run comes after both.
    const run = (chat: string) => [appendPiece(NO_PIECES, `${chat}1`), appendPiece(appendPiece(NO_PIECES, `${chat}1`), `${chat}2`)];
    const own = [run("a"), run("b")];
    expect([run("a"), run("b")]).toEqual(own);
    run("a").forEach((p, i) => expect(p).toBe(own[0][i]));
    run("b").forEach((p, i) => expect(p).toBe(own[1][i]));
  });

  it("reads as the string does, across the bounds of its pieces", () => {
    expect(view.length).toBe(text.length);
    for (const a of places) {
      expect(view.charCodeAt(a)).toEqual(text.charCodeAt(a));
      for (const b of [a, a + 3, a + 70_000, text.length]) expect(view.slice(a, b)).toBe(text.slice(a, b));
      expect(String(view.view(a).trim())).toBe(text.slice(a).trim());
      expect(view.view(0, a).startsWith(text.slice(0, a))).toBe(true);
    }
    expect(String(view.trim())).toBe(text.trim());
  });

  it.each([
    ["white space over several pieces at both ends", `${" ".repeat(140_000)}x y${"\n\t".repeat(70_000)}`],
    ["nothing but white space", " \n".repeat(100_000)],
    ["no white space", "z".repeat(150_000)],
  ])("trims %s as the string does", (_, whole) => {
    const parts = Array.from({ length: Math.ceil(whole.length / 30_000) }, (_, i) => whole.slice(i * 30_000, (i + 1) * 30_000));
    expect(String(new TextView(piecesOf(parts)).trim())).toBe(whole.trim());
  });

  it("finds where a string parts from it, and whether a later view goes on from an earlier one", () => {
    // Found equal to the whole text first: a string as long that differs is still told apart.
    expect(view.commonStart(text)).toBe(text.length);
    expect(view.matches(text, text.length)).toBe(true);
    for (const at of places.filter((p) => p < text.length)) {
      const changed = `${text.slice(0, at)}#${text.slice(at + 1)}`;
      expect(view.commonStart(changed)).toBe(text[at] === "#" ? text.length : at);
      expect(view.matches(changed, at)).toBe(true);
      expect(view.matches(changed, at + 1)).toBe(false);
    }
    expect(view.commonStart(text.slice(0, 1_000))).toBe(1_000);
    const half = piecesOf(deltas.slice(0, 150));
    const earlier = new TextView(half);
    expect(view.sharesStart(earlier, earlier.length)).toBe(true);
    // The same text but for one character of the last delta the earlier one holds.
    const other = new TextView(piecesOf([...deltas.slice(0, 149), `!${deltas[149].slice(1)}`, ...deltas.slice(150)]));
    const changedAt = earlier.length - deltas[149].length;
    expect(other.sharesStart(earlier, earlier.length)).toBe(false);
    expect(other.sharesStart(earlier, changedAt)).toBe(true);
    expect(other.sharesStart(earlier, changedAt + 1)).toBe(false);
  });
});

describe("a view found equal to a string once", () => {
  // It remembers that string: its answers must stay those of a view that never met it.
  const pieces = ["ab\uD800", "cd", "", "ef\uDC00g"];
  it.each([
    ["whole", () => new TextView(pieces)],
    ["from 2", () => new TextView(pieces, 2)],
    ["from 2 to 6", () => new TextView(pieces, 2, 6)],
    ["empty at 3", () => new TextView(pieces, 3, 3)],
    ["of no pieces", () => new TextView([])],
    ["a view of a view", () => new TextView(pieces).view(1, 7)],
  ])("%s answers as a fresh one", (_, make) => {
    const content = make().toString();
    const others = [content, content + "x", content.slice(0, -1), "#" + content.slice(1), content.slice(0, -1) + "\uDBFF", "", pieces.join("")];
    const mosts = [Infinity, content.length, content.length + 1, content.length - 1, 0, 1, -1];
    const met = make();
    met.commonStart(content);
    for (const other of others) {
      for (const most of mosts) {
        expect([other, most, met.commonStart(other, most)]).toEqual([other, most, make().commonStart(other, most)]);
        expect([other, most, met.matches(other, most)]).toEqual([other, most, make().matches(other, most)]);
      }
    }
  });
});
