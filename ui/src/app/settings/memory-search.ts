// The memory search test: running one search with the configured back-end,
// finding the JSON in the search program's noisy output, and turning each
// back-end's hits into one result shape.

import { callBackend, errorText, type CommandResult } from "@/lib/backend";
import { isFields, listOf, numberOf, textOf } from "@/lib/shape";
import type { ClaudeModel, MemoryBackend, QmdSearchMode } from "./memory-config";

export const SEARCH_MAX_RESULTS = 10;
export const NO_JSON = "No JSON found in search output";

export interface MemorySearchResult {
  score: number;
  path: string;
  title: string;
  startLine: number;
  endLine: number;
  snippet: string;
}

const startsJson = (line: string) => /^\s*[[{]/.test(line);

/**
 * The first JSON value in the output: from each line that starts with "{" or
 * "[", that line alone and then with each following line added, until one
 * parses. Log lines before and after the JSON are skipped.
 */
export function extractJson(output: string): unknown {
  const lines = output.split("\n");
  for (let start = 0; start < lines.length; start++) {
    if (!startsJson(lines[start])) continue;
    let joined = "";
    for (let end = start; end < lines.length; end++) {
      joined = end === start ? lines[start] : `${joined}\n${lines[end]}`;
      try {
        return JSON.parse(joined);
      } catch {
        // Not complete yet; take the next line too.
      }
    }
  }
  throw NO_JSON;
}

const HUNK = /^@@ -(\d+),(\d+) @@[^\n]*(?:\n|$)/;
const QMD_FILE = /^qmd:\/\/([^/]*)\//;

/** One hit of QMD's JSON list. */
export function normaliseQmdHit(hit: Record<string, unknown>): MemorySearchResult {
  let snippet = typeof hit.snippet === "string" ? hit.snippet : "";
  let startLine = 0;
  let endLine = 0;
  const hunk = HUNK.exec(snippet);
  if (hunk) {
    startLine = Number(hunk[1]);
    endLine = startLine + Number(hunk[2]);
    snippet = snippet.slice(hunk[0].length);
  }
  const file = typeof hit.file === "string" ? hit.file : "";
  const collection = QMD_FILE.exec(file)?.[1] ?? "";
  let path = file.replace(QMD_FILE, "");
  if (path === "") path = typeof hit.docid === "string" ? hit.docid : String(hit.docid ?? "");
  let title = typeof hit.title === "string" ? hit.title : "";
  if (collection.startsWith("sessions") && title !== "") {
    title = title.replace(/^Session /, "Session: ").slice(0, 50);
  }
  return { score: typeof hit.score === "number" ? hit.score : 0, path, title, startLine, endLine, snippet: snippet.trim() };
}

/**
 * The hits of either back-end. The built-in back-end's list comes from the
 * gateway as it is: entries that are not objects are left out, and every
 * field of the others is read with its type (a missing path is empty).
 */
export function normaliseResults(parsed: unknown): MemorySearchResult[] {
  if (Array.isArray(parsed)) {
    return parsed.map((hit) => normaliseQmdHit(isFields(hit) ? hit : {}));
  }
  const results = isFields(parsed) ? parsed.results : undefined;
  return listOf(results, (hit) => {
    const startLine = Math.max(0, numberOf(hit.startLine));
    return {
      score: numberOf(hit.score),
      path: textOf(hit.path),
      title: textOf(hit.title),
      startLine,
      endLine: startLine > 0 ? numberOf(hit.endLine) : 0,
      snippet: textOf(hit.snippet),
    };
  });
}

export interface SearchOutcome {
  results: MemorySearchResult[] | null;
  error: string | null;
  elapsedMs: number;
}

export async function runMemorySearch(query: string, backend: MemoryBackend, model: ClaudeModel): Promise<SearchOutcome> {
  const started = performance.now();
  const args: Record<string, unknown> = { query: query.trim(), maxResults: SEARCH_MAX_RESULTS };
  if (backend === "claude") args.model = model;
  let results: MemorySearchResult[] | null = null;
  let error: string | null = null;
  try {
    const result = await callBackend<CommandResult>("test_memory_search", args);
    if (result.exit_code !== 0) error = result.output || "Search failed";
    else results = normaliseResults(extractJson(result.output));
  } catch (failure) {
    error = errorText(failure);
  }
  return { results, error, elapsedMs: Math.round(performance.now() - started) };
}

/** 0.42 as "42%", 2 as "2.00"; no score is shown for 0. */
export function formatScore(score: number): string {
  return score >= 1 ? score.toFixed(2) : `${Math.round(score * 100)}%`;
}

export function formatElapsed(ms: number): string {
  // Rounded on the tenths themselves: 1450 ms is 1.5s, not the float's 1.4.
  return ms >= 1000 ? `${(Math.round(ms / 100) / 10).toFixed(1)}s` : `${ms}ms`;
}

/** The hit's file under the gateway's state folder written from "~/.tidewell/". */
export function displayPath(result: MemorySearchResult): string {
  const marker = "/.tidewell/";
  const at = result.path.lastIndexOf(marker);
  const path = at >= 0 ? `~/.tidewell/${result.path.slice(at + marker.length)}` : result.path;
  return result.startLine > 0 ? `${path}:${result.startLine}-${result.endLine}` : path;
}

/** The command line the back-end runs, with the query single-quoted as a shell would need it. */
export function searchCommandPreview(query: string, backend: MemoryBackend, mode: QmdSearchMode): string {
  const quoted = query.trim().replace(/'/g, "'\\''");
  if (backend === "claude") return `claude -p 'Search for: ${quoted}' --output-format stream-json`;
  if (backend === "qmd") return `qmd ${mode} '${quoted}' --json -n ${SEARCH_MAX_RESULTS}`;
  return `tidewell memory search '${quoted}' --json --max-results ${SEARCH_MAX_RESULTS}`;
}
