// The memory settings as the gateway configuration holds them: which keys
// they live under, what counts as a valid value when reading, and the texts
// the view builds from them.

export type ResetMode = "daily" | "manual" | "idle";
export type MemoryBackend = "builtin" | "qmd" | "claude";
export type QmdSearchMode = "search" | "vsearch" | "query";
export type ClaudeModel = "haiku" | "sonnet" | "opus";

export interface MemorySettings {
  resetMode: ResetMode;
  resetAtHour: number;
  idleMinutes: number;
  compactionModel: string;
  memoryFlushEnabled: boolean;
  identifierPolicy: "strict" | "off" | "custom";
  memorySearchEnabled: boolean;
  memorySearchProvider: string;
  memoryBackend: MemoryBackend;
  qmdSearchMode: QmdSearchMode;
  qmdMaxResults: number;
  qmdMaxInjectedChars: number;
  qmdSessionsEnabled: boolean;
  /** Empty keeps exported sessions forever. */
  qmdSessionsRetentionDays: string;
  qmdUpdateInterval: string;
  qmdUpdateOnBoot: boolean;
  qmdIncludeDefaultMemory: boolean;
  memoryCitations: "auto" | "on" | "off";
}

export type MemoryField = keyof MemorySettings;

export const defaultMemorySettings = (): MemorySettings => ({
  resetMode: "daily",
  resetAtHour: 4,
  idleMinutes: 120,
  compactionModel: "",
  memoryFlushEnabled: true,
  identifierPolicy: "strict",
  memorySearchEnabled: true,
  memorySearchProvider: "",
  memoryBackend: "builtin",
  qmdSearchMode: "search",
  qmdMaxResults: 6,
  qmdMaxInjectedChars: 4000,
  qmdSessionsEnabled: false,
  qmdSessionsRetentionDays: "",
  qmdUpdateInterval: "5m",
  qmdUpdateOnBoot: true,
  qmdIncludeDefaultMemory: true,
  memoryCitations: "auto",
});

// A reader turns the raw value into the field's value, or undefined to keep the default.
type Reader = (value: unknown) => unknown;

const oneOf =
  (...allowed: string[]): Reader =>
  (v) =>
    typeof v === "string" && allowed.includes(v) ? v : undefined;
const numberIn =
  (min: number, max: number): Reader =>
  (v) =>
    typeof v === "number" && Number.isFinite(v) && v >= min && v <= max ? v : undefined;
const positive: Reader = (v) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : undefined);
const anyText: Reader = (v) => (typeof v === "string" ? v : undefined);
const bool: Reader = (v) => (typeof v === "boolean" ? v : undefined);
const boolOrText: Reader = (v) => (typeof v === "boolean" ? v : v === "true" ? true : v === "false" ? false : undefined);

/** Each field's configuration key (also the key its control saves) and its reading rule. */
export const MEMORY_KEYS: Record<MemoryField, [key: string, read: Reader]> = {
  resetMode: ["session.reset.mode", oneOf("daily", "manual", "idle")],
  resetAtHour: ["session.reset.atHour", numberIn(0, 23)],
  idleMinutes: ["session.reset.idleMinutes", positive],
  compactionModel: ["agents.defaults.compaction.model", anyText],
  memoryFlushEnabled: ["agents.defaults.compaction.memoryFlush.enabled", boolOrText],
  identifierPolicy: ["agents.defaults.compaction.identifierPolicy", oneOf("strict", "off", "custom")],
  memorySearchEnabled: ["agents.defaults.memorySearch.enabled", bool],
  memorySearchProvider: ["agents.defaults.memorySearch.provider", anyText],
  memoryBackend: ["memory.backend", oneOf("qmd", "claude")],
  qmdSearchMode: ["memory.qmd.searchMode", oneOf("search", "vsearch", "query")],
  qmdMaxResults: ["memory.qmd.limits.maxResults", positive],
  qmdMaxInjectedChars: ["memory.qmd.limits.maxInjectedChars", positive],
  qmdSessionsEnabled: ["memory.qmd.sessions.enabled", bool],
  qmdSessionsRetentionDays: ["memory.qmd.sessions.retentionDays", (v) => (positive(v) === undefined ? undefined : String(v))],
  qmdUpdateInterval: ["memory.qmd.update.interval", (v) => (typeof v === "string" && v.trim() !== "" ? v : undefined)],
  qmdUpdateOnBoot: ["memory.qmd.update.onBoot", bool],
  qmdIncludeDefaultMemory: ["memory.qmd.includeDefaultMemory", bool],
  memoryCitations: ["memory.citations", oneOf("auto", "on", "off")],
};

export const CLAUDE_MODEL_KEY = "memory.claude.model";

/** The value at a dotted path; a missing step (or a step into a non-object) yields nothing. */
export function valueAt(root: unknown, dotted: string): unknown {
  let node = root;
  for (const step of dotted.split(".")) {
    if (!node || typeof node !== "object" || Array.isArray(node) || !Object.hasOwn(node, step)) return undefined;
    node = (node as Record<string, unknown>)[step];
  }
  return node;
}

export function readMemorySettings(config: unknown): MemorySettings {
  const settings = defaultMemorySettings() as unknown as Record<string, unknown>;
  for (const [field, [key, read]] of Object.entries(MEMORY_KEYS)) {
    const value = read(valueAt(config, key));
    if (value !== undefined) settings[field] = value;
  }
  return settings as unknown as MemorySettings;
}

export function readClaudeModel(config: unknown): ClaudeModel | null {
  const value = valueAt(config, CLAUDE_MODEL_KEY);
  return value === "haiku" || value === "sonnet" || value === "opus" ? value : null;
}

/** "4:00 AM", "12:00 PM": the hour on the 12-hour clock. */
export function hourLabel(hour: number): string {
  const twelve = hour % 12 === 0 ? 12 : hour % 12;
  return `${twelve}:00 ${hour < 12 ? "AM" : "PM"}`;
}

export function formatBytes(bytes: number): string {
  if (bytes === 0) return "0 B";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
}

/** The workspace path with the user's home folder written "~". */
export function homeRelative(path: string): string {
  return path.replace(/^\/(?:Users|home)\/[^/]+/, "~");
}

export const plural = (count: number, word: string) => (count === 1 ? word : `${word}s`);

export function memorySystemSummary(s: MemorySettings): string {
  const reset = {
    daily: `Sessions reset daily at ${hourLabel(s.resetAtHour)}.`,
    manual: "Sessions only reset when you use /new or /reset. Context persists indefinitely until you clear it.",
    idle: `Sessions reset after ${s.idleMinutes} minutes of inactivity.`,
  }[s.resetMode];
  const flush = s.memoryFlushEnabled
    ? "Before compaction, the agent writes durable notes to memory/ so nothing important is lost."
    : "Pre-compaction memory flush is disabled — the agent won't automatically save notes before compaction.";
  let search = "Memory search is disabled.";
  if (s.memorySearchEnabled) {
    search = {
      claude:
        "Memory search uses Claude — an LLM-powered backend that searches session transcripts and memory files using natural language comprehension.",
      qmd: "Memory search uses QMD — a local-first hybrid engine combining BM25 keyword search + vector embeddings + reranking.",
      builtin: `Semantic memory search is enabled${s.memorySearchProvider ? ` (${s.memorySearchProvider})` : ""} for recalling past notes.`,
    }[s.memoryBackend];
  }
  return `${reset} ${flush} ${search}`;
}

export interface LifecycleStep {
  label: string;
  detail: string;
}

export function sessionStartSteps(s: MemorySettings): LifecycleStep[] {
  const steps: LifecycleStep[] = [
    { label: "Load workspace files", detail: "AGENTS.md, SOUL.md, USER.md, IDENTITY.md, and TOOLS.md are injected into the system prompt." },
    { label: "Load MEMORY.md", detail: "Curated long-term memory is loaded into the main session context (skipped for group chats)." },
    { label: "Load daily memory logs", detail: "Today's and yesterday's memory/YYYY-MM-DD.md files are read so recent context is available." },
  ];
  if (s.memorySearchEnabled) steps.push(...searchSteps(s));
  steps.push({
    label: "Restore session transcript",
    detail: "If a session already exists for this key (not expired/reset), the JSONL transcript is loaded and the conversation continues where it left off.",
  });
  if (s.resetMode === "daily") {
    steps.push({
      label: "Check daily reset boundary",
      detail: `If the last activity was before ${hourLabel(s.resetAtHour)}, a new session is created instead of resuming.`,
    });
  }
  return steps;
}

function searchSteps(s: MemorySettings): LifecycleStep[] {
  if (s.memoryBackend === "claude") {
    return [
      {
        label: "Claude search ready",
        detail: "memory_search queries are handled by Claude CLI, which reads session transcripts and memory files directly. No embedding index needed.",
      },
    ];
  }
  if (s.memoryBackend === "qmd") {
    return [
      {
        label: "QMD index refresh",
        detail: "QMD runs update + embed in the background to sync BM25 and vector indexes over memory files, extra paths, and (optionally) session transcripts.",
      },
      {
        label: "Index memory for search",
        detail: "memory_search queries go through QMD (BM25 + vectors + reranking) for hybrid retrieval across all indexed collections.",
      },
    ];
  }
  const via = s.memorySearchProvider ? ` via ${s.memorySearchProvider}` : "";
  return [
    {
      label: "Index memory for search",
      detail: `Memory files are indexed for semantic search${via}. The agent can recall past notes with memory_search.`,
    },
  ];
}

export function preservationSteps(s: MemorySettings): LifecycleStep[] {
  const steps: LifecycleStep[] = [];
  if (s.memoryFlushEnabled) {
    steps.push({
      label: "Pre-compaction memory flush",
      detail: "When the context window fills up, a silent turn runs so the agent can write durable notes to memory/ before compaction.",
    });
  }
  steps.push(
    {
      label: "Auto-compaction",
      detail: "Older messages are summarized into a compact entry. Recent messages and the summary are kept; everything else is discarded from context.",
    },
    {
      label: "Transcript persistence",
      detail: "The full conversation (including compaction summaries) is appended to the session's JSONL transcript on disk.",
    },
    {
      label: "Session store update",
      detail: "Token counters, toggles, and metadata are written to sessions.json so the session can be resumed later.",
    },
  );
  steps.push(
    {
      daily: {
        label: `Daily reset at ${hourLabel(s.resetAtHour)}`,
        detail: "The session is marked stale. Next message creates a fresh session ID. Context not saved to memory files is lost.",
      },
      idle: {
        label: `Idle reset after ${s.idleMinutes} min`,
        detail: "If no messages arrive for the idle window, the next message creates a fresh session. Unsaved context is lost.",
      },
      manual: {
        label: "Manual reset only",
        detail: "Sessions never reset automatically. Use /new or /reset to start a fresh session.",
      },
    }[s.resetMode],
  );
  return steps;
}
