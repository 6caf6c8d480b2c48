import { describe, expect, it } from "vitest";
import { appendPiece, NO_PIECES, piecesLength, TextView, type Chars } from "./text-pieces";
import { growRuns, linePieces, runInLine, textRuns, UNBROKEN_MOST, UNBROKEN_PIECE, type RunSize } from "./text-runs";

/** A line of `chars` characters in words. */
const words = (chars: number) => `${"w".repeat(99)} `.repeat(Math.ceil(chars / 100)).slice(0, chars);
const lines = (count: number, width: number) => Array.from({ length: count }, (_, i) => `${i}`.padEnd(width, "x")).join("\n");
/** The lengths of `count` whole pieces of a cut stretch, and whether each of `count` runs is drawn within its line. */
const pieces = (count: number) => Array<number>(count).fill(UNBROKEN_PIECE);
const within = (count: number) => Array<boolean>(count).fill(true);

describe("text runs", () => {
  it.each([
    ["short lines", lines(2_000, 30)],
    ["lines near the run's length", lines(40, 3_990)],
    ["one long line", words(300_000)],
    ["one long line of characters outside the basic plane", "\u{1F600} ".repeat(20_000)],
    ["long lines among short ones", `${lines(300, 40)}\n${"{\"k\":1}".repeat(4_000)}\n${lines(300, 40)}\n${words(52_000)}\nend`],
    ["a line end at each edge of a look for it", [20_382, 20_383, 20_384, 36_767].map(words).join("\n")],
    ["empty lines where a run would end", `${lines(200, 30)}\n${"\n".repeat(30_000)}${lines(200, 30)}\n\n\n`],
    ["a text shorter than a run", "just a little"],
  ])("%s: join to the text, each run but the last ends a line with text on it, about a run long", (_, text) => {
    const runs = textRuns(text, 4_000);
    expect(runs.join("")).toBe(text);
    runs.slice(0, -1).forEach((run) => {
      // Drawn as blocks, one under the other: a run ends only where a line ends.
      expect(run.endsWith("\n")).toBe(true);
      expect(run.endsWith("\n\n")).toBe(false);
      // Longer than a run only to end its last line, or the empty lines before it.
      expect(run.slice(0, -1).replace(/\n*[^\n]*$/, "").length).toBeLessThan(4_000);
      expect(run.length).toBeGreaterThanOrEqual(4_000);
    });
    // Every line of the text is whole in one run.
    expect(runs.flatMap((run) => run.split("\n").slice(0, -1))).toEqual(text.split("\n").slice(0, -1));
  });

  it.each([
    ["of one kind", "b".repeat(3 * UNBROKEN_MOST + 5), [...pieces(24), 5], [...within(24), true]],
    ["after words", `${words(10_000)} ${"b".repeat(2 * UNBROKEN_MOST)}\nend`, [10_001 + UNBROKEN_PIECE, ...pieces(14), UNBROKEN_PIECE + 1, 3], [...within(16), false]],
    ["of characters outside the basic plane", "\u{1F600}".repeat(UNBROKEN_MOST), pieces(16), within(16)],
    ["among short lines", `${lines(200, 30)}\n${"b".repeat(UNBROKEN_MOST + 10)}\n${lines(200, 30)}`, [4_030, 2_170 + UNBROKEN_PIECE, ...pieces(7), 11, 4_030, 2_169], [false, ...within(9), false, false]],
    // One under the most is a line as any other, drawn whole and wrapped.
    ["as long as the most", `${lines(200, 30)}\n${"b".repeat(UNBROKEN_MOST)}\n${lines(200, 30)}`, [4_030, 2_171 + UNBROKEN_MOST, 4_030, 2_169], [false, false, false, false]],
    // A cut stretch that ends goes on as its line does: a later stretch is cut only where it is too long.
    ["then words", `${"b".repeat(UNBROKEN_MOST + 100)} ${words(5_000)} ${"c".repeat(UNBROKEN_MOST + 1)}`, [...pieces(8), 100 + 1 + 5_000 + 1 + UNBROKEN_PIECE, ...pieces(7), 1], within(17)],
  ])("a stretch with no blank longer than a block may hold, %s, is cut into pieces drawn within its line", (_, text, lengths, inLine) => {
    const runs = textRuns(text, 4_000);
    expect(runs.join("")).toBe(text);
    expect(runs.map((run) => run.length)).toEqual(lengths);
    expect(runs.map((_, i) => runInLine(runs, i))).toEqual(inLine);
  });

  it.each([
    ["one line longer than a run", "0123456789abcdefghij", ["0123456789abcdefghij"]],
    ["a long line after a short one", `ab\n${"x".repeat(30)}\ncd`, [`ab\n${"x".repeat(30)}\n`, "cd"]],
    ["lines of a few characters", "aaaa\nbbbb\ncccc\ndddd\n", ["aaaa\nbbbb\ncccc\n", "dddd\n"]],
    ["empty lines where the run would end", "aaaaaaaaa\n\n\nbb\ncc", ["aaaaaaaaa\n\n\nbb\n", "cc"]],
    ["characters outside the basic plane", `${"\u{1F600}".repeat(10)}\n\u{1F600}`, [`${"\u{1F600}".repeat(10)}\n`, "\u{1F600}"]],
  ])("%s: cut where the line ends", (_, text, runs) => {
    expect(textRuns(text, 10)).toEqual(runs);
  });

  const sizes: [string, RunSize][] = [
    ["of one size", 4_000],
    ["growing with where they start", (start: number) => Math.max(1_000, Math.floor(start / 10))],
  ];
  it.each(
    sizes.flatMap(([name, size]) => [
      [name, "as one string", size],
      [name, "read through the pieces it came in", size],
    ]) as [string, string, RunSize][],
  )("%s, of a text growing at its end %s, are those of the whole text, the runs kept the same strings", (_, how, size) => {
    // Runs cut from a growing text are copies: every character comes through, a lone half of one included.
    const text = `${lines(3_000, 25)}\n${"z".repeat(12_000)}\u0000"\\\ud800\n${lines(3_000, 70)}`;
    let pieces = NO_PIECES;
    const grown = (end: number): Chars => {
      if (how === "as one string") return text.slice(0, end);
      pieces = appendPiece(pieces, text.slice(piecesLength(pieces), end));
      return new TextView(pieces);
    };
    let runs = growRuns<Chars>("", undefined, size);
    for (let end = 1; end <= text.length; end += 997) {
      const before = runs;
      runs = growRuns(grown(end), runs, size);
      expect(runs.runs).toEqual(textRuns(text.slice(0, end), size));
      // All but the last two are kept as they were.
      before.runs.slice(0, -2).forEach((run, i) => expect(runs.runs[i]).toBe(run));
    }
  });

  it.each([
    ["a line of letters", "x".repeat(30_001)],
    ["characters outside the basic plane", "a" + "\u{1F600}".repeat(20_000)],
    ["letters with combining marks", "e\u0301\u0302".repeat(10_000)],
    ["skin tones and joined emoji", "\u{1F44B}\u{1F3FD}\u{1F468}\u200d\u{1F469}\u200d\u{1F467}".repeat(3_000)],
  ])("of a long line of %s: drawn as pieces that join to it, never cut within a character, the same as it grows", (_, line) => {
    const pieces = linePieces(line, 4_000);
    expect(pieces.join("")).toBe(line);
    expect(pieces.length).toBeGreaterThan(2);
    pieces.slice(1).forEach((piece) => {
      expect(piece).not.toMatch(/^[\p{M}\u200d\ufe0f\udc00-\udfff\u{1F3FB}-\u{1F3FF}]/u);
    });
    pieces.slice(0, -1).forEach((piece) => expect(piece).not.toMatch(/\u200d$/));
    for (let end = 4_000; end < line.length; end += 7_919) {
      const grown = linePieces(line.slice(0, end), 4_000);
      expect(grown.slice(0, -2)).toEqual(pieces.slice(0, Math.max(0, grown.length - 2)));
    }
  });
});
