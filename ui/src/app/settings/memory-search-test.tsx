// "Test Search": one memory search run exactly as the agent would run it,
// with the configured back-end, and for QMD the index status.

import { Loader2, Search } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { callBackend } from "@/lib/backend";
import { isFields } from "@/lib/shape";
import type { ClaudeModel, MemoryBackend, QmdSearchMode } from "./memory-config";
import {
  displayPath,
  formatElapsed,
  formatScore,
  runMemorySearch,
  searchCommandPreview,
  type MemorySearchResult,
} from "./memory-search";

export interface MemorySearchTestProps {
  backend: MemoryBackend;
  qmdSearchMode: QmdSearchMode;
  claudeModel: ClaudeModel;
  onClaudeModelChange: (model: ClaudeModel) => void;
}

const BACKEND_BADGE: Record<MemoryBackend, string> = { claude: "Claude", qmd: "QMD", builtin: "Builtin" };

export function MemorySearchTest({ backend, qmdSearchMode, claudeModel, onClaudeModelChange }: MemorySearchTestProps) {
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const [results, setResults] = useState<MemorySearchResult[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState<number | null>(null);

  const blank = query.trim() === "";
  const search = async () => {
    if (blank || searching) return;
    setSearching(true);
    setResults(null);
    setError(null);
    setElapsed(null);
    const outcome = await runMemorySearch(query, backend, claudeModel);
    setResults(outcome.results);
    setError(outcome.error);
    setElapsed(outcome.elapsedMs);
    setSearching(false);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") void search();
  };
  const showPreview = !blank && (searching || results !== null || error !== null);

  return (
    <div className="flex flex-col gap-3 rounded-lg border border-line bg-zinc-50/60 p-3">
      <div className="flex items-center gap-2">
        <h4 className="text-sm font-semibold text-ink">Test Search</h4>
        <Badge variant="secondary">{BACKEND_BADGE[backend]}</Badge>
      </div>
      <div className="flex items-center gap-2">
        <Input
          data-testid="memory-search-input"
          aria-label="Search your memory files"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder="Search your memory files…"
          disabled={searching}
          className="flex-1"
        />
        {backend === "claude" && (
          <Select value={claudeModel} onValueChange={(v) => onClaudeModelChange(v as ClaudeModel)}>
            <SelectTrigger aria-label="Claude model" className="w-28">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="haiku">Haiku</SelectItem>
              <SelectItem value="sonnet">Sonnet</SelectItem>
              <SelectItem value="opus">Opus</SelectItem>
            </SelectContent>
          </Select>
        )}
        <Button
          data-testid="memory-search-button"
          size="sm"
          className="bg-accent text-white hover:bg-accent/90"
          onClick={() => void search()}
          disabled={searching || blank}
        >
          {searching ? <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden /> : <Search className="h-3.5 w-3.5" aria-hidden />}
          {searching ? "Searching…" : "Search"}
        </Button>
      </div>
      {showPreview && (
        <p className="overflow-x-auto rounded-md bg-zinc-900 px-3 py-2 font-mono text-xs whitespace-pre text-zinc-100">
          $ {searchCommandPreview(query, backend, qmdSearchMode)}
        </p>
      )}
      <SearchResults results={results} error={error} elapsed={elapsed} />
      {backend === "qmd" && <QmdIndexStatus />}
    </div>
  );
}

function SearchResults({ results, error, elapsed }: { results: MemorySearchResult[] | null; error: string | null; elapsed: number | null }) {
  const time = elapsed === null ? "" : formatElapsed(elapsed);
  if (error) {
    return (
      <div data-testid="memory-search-error" role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm break-words text-red-700">
        {error}
      </div>
    );
  }
  if (!results) return null;
  if (results.length === 0) {
    return (
      <p data-testid="memory-search-empty" className="text-sm text-ink-secondary">
        No results found. ({time})
      </p>
    );
  }
  return (
    <div data-testid="memory-search-results" className="flex flex-col gap-2">
      <p className="text-xs text-ink-secondary">
        {results.length} {results.length === 1 ? "result" : "results"} · {time}
      </p>
      {results.map((result, i) => (
        <article key={i} className="flex flex-col gap-1 rounded-md border border-line bg-white p-2.5">
          <div className="flex items-start justify-between gap-2">
            <div className="min-w-0">
              {result.title && <p className="truncate text-sm font-medium text-ink">{result.title}</p>}
              <p className="truncate font-mono text-xs text-ink-secondary">{displayPath(result)}</p>
            </div>
            {result.score > 0 && <span className="shrink-0 text-xs font-medium text-accent">{formatScore(result.score)}</span>}
          </div>
          <pre className="max-h-24 overflow-auto rounded bg-zinc-50 p-2 font-mono text-xs whitespace-pre-wrap text-ink">{result.snippet}</pre>
        </article>
      ))}
    </div>
  );
}

/** The status text of `get_qmd_index_status`; an answer of another shape reads as a failure. */
export function indexStatusText(result: unknown): string {
  if (!isFields(result) || typeof result.output !== "string") return "Failed to load index status";
  return result.exit_code === 0 ? result.output : `Error: ${result.output}`;
}

function QmdIndexStatus() {
  const [shown, setShown] = useState(false);
  const [loading, setLoading] = useState(false);
  const [text, setText] = useState("");

  const toggle = async () => {
    if (shown) return setShown(false);
    setShown(true);
    setLoading(true);
    try {
      const result = await callBackend<unknown>("get_qmd_index_status");
      setText(indexStatusText(result));
    } catch {
      setText("Failed to load index status");
    }
    setLoading(false);
  };

  return (
    <div className="flex flex-col gap-2">
      <button type="button" className="self-start text-xs font-medium text-accent hover:underline" onClick={() => void toggle()}>
        {shown ? "Hide Index Info" : "Show Index Info"}
      </button>
      {shown && (
        <pre className="max-h-64 overflow-auto rounded-md bg-zinc-900 p-3 font-mono text-xs whitespace-pre-wrap text-zinc-100">
          {loading ? "Loading index status…" : text}
        </pre>
      )}
    </div>
  );
}
