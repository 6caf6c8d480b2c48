import { describe, expect, it } from "vitest";
import { appendPiece, NO_PIECES, piecesLength, TextView, type Chars } from "./text-pieces";
import { growRuns, textRuns, type RunSize } from "./text-runs";

const lines = (count: number, width: number) => Array.from({ length: count }, (_, i) => `${i}`.padEnd(width, "x")).join("\n");

describe("text runs", () => {
  it.each([
    ["short lines", lines(2_000, 30)],
    ["lines near the run's length", lines(40, 3_990)],
    ["one long line", "y".repeat(30_000)],
    ["one long line of characters outside the basic plane", "\u{1F600}".repeat(20_000)],
    ["a text shorter than a run", "just a little"],
  ])("%s: join to the text, end after a line where one ends near, never between the halves of a character", (_, text) => {
    const runs = textRuns(text, 4_000);
    expect(runs.join("")).toBe(text);
    runs.slice(0, -1).forEach((run, i) => {
      expect(run.length).toBeLessThanOrEqual(8_001);
      expect(/[\ud800-\udbff]$/.test(run)).toBe(false);
      // The last line may have no line end to cut after.
      if (text.includes("\n") && i < runs.length - 2) expect(run.endsWith("\n")).toBe(true);
    });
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
});
