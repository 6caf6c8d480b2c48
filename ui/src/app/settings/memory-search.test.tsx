import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import {
  NO_JSON,
  displayPath,
  extractJson,
  formatElapsed,
  formatScore,
  normaliseQmdHit,
  normaliseResults,
  searchCommandPreview,
  type MemorySearchResult,
} from "./memory-search";
import { MemorySearchTest, indexStatusText, type MemorySearchTestProps } from "./memory-search-test";

describe("finding the JSON in search output", () => {
  it("skips a progress line and a trailing log line around a list spread over three lines", () => {
    const output = ['Searching collection "memory"... 42%', "[", '  {"file": "qmd://memory/a.md", "score": 0.5}', "]", "done in 12ms"].join("\n");
    expect(extractJson(output)).toEqual([{ file: "qmd://memory/a.md", score: 0.5 }]);
  });

  it("moves on from a brace line that never parses", () => {
    expect(extractJson('{ not json\n{"results": []}\n')).toEqual({ results: [] });
  });

  it.each(["", "no json here\nat all", "{ broken"])("refuses %j", (output) => {
    expect(() => extractJson(output)).toThrow(NO_JSON);
  });
});

describe("normalising hits", () => {
  it("reads a session hit of QMD: path after the collection, Session: title, hunk lines", () => {
    const hit = normaliseQmdHit({
      file: "qmd://sessions-main/2026-01-05.md",
      title: "Session 2026-01-05 with a long tail that goes on and on and on",
      snippet: "@@ -12,4 @@ context\nremembered the keys\n",
      score: 0.375,
    });
    expect(hit).toEqual({
      path: "2026-01-05.md",
      title: "Session: 2026-01-05 with a long tail that goes on ",
      startLine: 12,
      endLine: 16,
      snippet: "remembered the keys",
      score: 0.375,
    });
    expect(hit.title).toHaveLength(50);
  });

  it("falls back to the docid, keeps titles outside session collections and scores only numbers", () => {
    expect(normaliseQmdHit({ file: "qmd://memory/", docid: "#abc", title: "Session 1", snippet: "plain", score: "0.9" })).toEqual({
      path: "#abc",
      title: "Session 1",
      startLine: 0,
      endLine: 0,
      snippet: "plain",
      score: 0,
    });
  });

  it("takes the other back-ends' results as they are, titles defaulting to empty", () => {
    const result = { path: "/Users/a/.tidewell/workspace/MEMORY.md", startLine: 3, endLine: 9, score: 2, snippet: "x" };
    expect(normaliseResults({ results: [result] })).toEqual([{ ...result, title: "" }]);
    expect(normaliseResults({})).toEqual([]);
  });

  it.each<[string, unknown, Partial<MemorySearchResult>[]]>([
    ["a null entry and a number are left out", { results: [null, 7, { path: "a.md" }] }, [{ path: "a.md" }]],
    ["a hit without path reads as an empty path", { results: [{ score: 0.5, snippet: "x" }] }, [{ path: "", score: 0.5, title: "", startLine: 0, endLine: 0 }]],
    [
      "wrong types read as their defaults",
      { results: [{ path: 7, title: null, score: "0.9", startLine: "3", endLine: 9, snippet: { text: "x" } }] },
      [{ path: "", title: "", score: 0, startLine: 0, endLine: 0, snippet: "" }],
    ],
    ["results that are not a list", { results: { path: "a.md" } }, []],
    ["a QMD list with a null entry", [null], [{ path: "", title: "", score: 0 }]],
  ])("hits from outside: %s", (_, parsed, expected) => {
    const results = normaliseResults(parsed);
    expect(results).toHaveLength(expected.length);
    expected.forEach((hit, i) => expect(results[i]).toMatchObject(hit));
    for (const result of results) expect(() => displayPath(result)).not.toThrow();
  });

  it.each<[string, unknown, string]>([
    ["a status text", { output: "3 collections", exit_code: 0 }, "3 collections"],
    ["a failed status", { output: "no index", exit_code: 1 }, "Error: no index"],
    ["null", null, "Failed to load index status"],
    ["an output that is not text", { output: { collections: 3 }, exit_code: 0 }, "Failed to load index status"],
    ["no output", { exit_code: 0 }, "Failed to load index status"],
  ])("index status from %s", (_, answer, text) => expect(indexStatusText(answer)).toBe(text));

  it.each([
    [0.375, "38%"],
    [0.42, "42%"],
    [1, "1.00"],
    [2, "2.00"],
  ])("score %d shows %s", (score, text) => expect(formatScore(score)).toBe(text));

  it.each([
    [999, "999ms"],
    [1000, "1.0s"],
    [1450, "1.5s"],
    [12, "12ms"],
  ])("%i ms shows %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it("shows paths under the state folder from ~/.tidewell/ with their lines", () => {
    const hit = { score: 0, title: "", snippet: "", path: "/Users/a/.tidewell/workspace/memory/x.md", startLine: 3, endLine: 9 };
    expect(displayPath(hit)).toBe("~/.tidewell/workspace/memory/x.md:3-9");
    expect(displayPath({ ...hit, path: "notes.md", startLine: 0 })).toBe("notes.md");
  });

  it.each([
    ["claude", "claude -p 'Search for: it'\\''s' --output-format stream-json"],
    ["qmd", "qmd vsearch 'it'\\''s' --json -n 10"],
    ["builtin", "tidewell memory search 'it'\\''s' --json --max-results 10"],
  ] as const)("previews the %s command", (backend, preview) => {
    expect(searchCommandPreview(" it's ", backend, "vsearch")).toBe(preview);
  });
});

const props = (changes: Partial<MemorySearchTestProps> = {}): MemorySearchTestProps => ({
  backend: "builtin",
  qmdSearchMode: "search",
  claudeModel: "sonnet",
  onClaudeModelChange: () => {},
  ...changes,
});

function search(query: string) {
  fireEvent.change(screen.getByTestId("memory-search-input"), { target: { value: query } });
  fireEvent.keyDown(screen.getByTestId("memory-search-input"), { key: "Enter" });
}

describe("MemorySearchTest", () => {
  it("searches with the trimmed query and the Claude model, and lists the results", async () => {
    const output = `progress\n{"results":[{"path":"/h/.tidewell/workspace/MEMORY.md","startLine":2,"endLine":4,"score":0.42,"snippet":"keys","title":"Keys"}]}`;
    const fake = withFakeBridge({ answers: { test_memory_search: { value: { command: "", output, exit_code: 0 } } } });
    render(<MemorySearchTest {...props({ backend: "claude" })} />);
    expect(screen.getByTestId("memory-search-button")).toHaveProperty("disabled", true);
    search("  where are the keys ");
    const results = await screen.findByTestId("memory-search-results");
    expect(fake.callsOf("test_memory_search")).toEqual([{ query: "where are the keys", maxResults: 10, model: "sonnet" }]);
    expect(results.textContent).toContain("1 result");
    expect(results.textContent).toContain("~/.tidewell/workspace/MEMORY.md:2-4");
    expect(results.textContent).toContain("42%");
    expect(screen.getByText(/^\$ claude -p 'Search for: where are the keys'/)).toBeTruthy();
    expect(screen.getByText("Claude")).toBeTruthy();
  });

  it.each([
    ["a failed search program", { value: { command: "", output: "index locked", exit_code: 1 } }, "memory-search-error", "index locked"],
    ["a failure without output", { value: { command: "", output: "", exit_code: 2 } }, "memory-search-error", "Search failed"],
    ["output without JSON", { value: { command: "", output: "nothing", exit_code: 0 } }, "memory-search-error", NO_JSON],
    ["a rejection", { error: "Command test_memory_search not found" }, "memory-search-error", "Command test_memory_search not found"],
    ["no hits", { value: { command: "", output: "[]", exit_code: 0 } }, "memory-search-empty", "No results found."],
  ])("shows %s", async (_, answer, testId, text) => {
    const fake = withFakeBridge({ answers: { test_memory_search: answer } });
    render(<MemorySearchTest {...props()} />);
    search("keys");
    expect((await screen.findByTestId(testId)).textContent).toContain(text);
    expect(fake.callsOf("test_memory_search")[0]).not.toHaveProperty("model");
  });

  it("draws built-in hits without a path or with null entries instead of failing", async () => {
    const output = '{"results":[null,{"score":0.5,"snippet":"pathless"},{"path":null,"startLine":"x"}]}';
    withFakeBridge({ answers: { test_memory_search: { value: { command: "", output, exit_code: 0 } } } });
    render(<MemorySearchTest {...props()} />);
    search("keys");
    const results = await screen.findByTestId("memory-search-results");
    expect(results.textContent).toContain("2 results");
    expect(results.textContent).toContain("pathless");
  });

  it("shows QMD's index status on demand", async () => {
    withFakeBridge({ answers: { get_qmd_index_status: [{ value: { command: "", output: "3 collections", exit_code: 0 } }, { value: { command: "", output: "no index", exit_code: 1 } }] } });
    render(<MemorySearchTest {...props({ backend: "qmd" })} />);
    fireEvent.click(screen.getByText("Show Index Info"));
    expect(await screen.findByText("3 collections")).toBeTruthy();
    fireEvent.click(screen.getByText("Hide Index Info"));
    expect(screen.queryByText("3 collections")).toBeNull();
    fireEvent.click(screen.getByText("Show Index Info"));
    expect(await screen.findByText("Error: no index")).toBeTruthy();
  });
});
