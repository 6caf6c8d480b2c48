import { describe, expect, it } from "vitest";
import {
  defaultMemorySettings,
  formatBytes,
  homeRelative,
  hourLabel,
  memorySystemSummary,
  preservationSteps,
  readClaudeModel,
  readMemorySettings,
  sessionStartSteps,
  valueAt,
} from "./memory-config";

describe("reading the memory settings", () => {
  it("keeps every default for an empty configuration", () => {
    expect(readMemorySettings({})).toEqual(defaultMemorySettings());
    expect(readMemorySettings(null)).toEqual(defaultMemorySettings());
  });

  it.each<[string, unknown, Partial<ReturnType<typeof defaultMemorySettings>>]>([
    ["hour 24 keeps 4", { session: { reset: { atHour: 24 } } }, { resetAtHour: 4 }],
    ["hour as text keeps 4", { session: { reset: { atHour: "4" } } }, { resetAtHour: 4 }],
    ["hour 0 is taken", { session: { reset: { atHour: 0, mode: "idle", idleMinutes: 30 } } }, { resetAtHour: 0, resetMode: "idle", idleMinutes: 30 }],
    ["idle minutes 0 and an unknown mode keep the defaults", { session: { reset: { idleMinutes: 0, mode: "weekly" } } }, { idleMinutes: 120, resetMode: "daily" }],
    ["flush as the text false", { agents: { defaults: { compaction: { memoryFlush: { enabled: "false" } } } } }, { memoryFlushEnabled: false }],
    ["flush as a number keeps on", { agents: { defaults: { compaction: { memoryFlush: { enabled: 0 } } } } }, { memoryFlushEnabled: true }],
    ["search switch as text keeps on", { agents: { defaults: { memorySearch: { enabled: "false", provider: "openai" } } } }, { memorySearchEnabled: true, memorySearchProvider: "openai" }],
    ["unknown back-end is builtin", { memory: { backend: "sqlite" } }, { memoryBackend: "builtin" }],
    ["claude back-end", { memory: { backend: "claude", citations: "off" } }, { memoryBackend: "claude", memoryCitations: "off" }],
    [
      "qmd settings",
      { memory: { backend: "qmd", qmd: { searchMode: "query", limits: { maxResults: 9, maxInjectedChars: -1 }, sessions: { enabled: true, retentionDays: 30 }, update: { interval: "  ", onBoot: false } } } },
      { memoryBackend: "qmd", qmdSearchMode: "query", qmdMaxResults: 9, qmdMaxInjectedChars: 4000, qmdSessionsEnabled: true, qmdSessionsRetentionDays: "30", qmdUpdateInterval: "5m", qmdUpdateOnBoot: false },
    ],
    ["a step through a list yields nothing", { memory: ["qmd"], session: "daily" }, { memoryBackend: "builtin", resetMode: "daily" }],
  ])("%s", (_, config, expected) => {
    expect(readMemorySettings(config)).toMatchObject(expected);
  });

  it("reads the Claude model only when it is one of the three", () => {
    expect(readClaudeModel({ memory: { claude: { model: "opus" } } })).toBe("opus");
    expect(readClaudeModel({ memory: { claude: { model: "gpt" } } })).toBeNull();
    expect(valueAt({ a: { b: 1 } }, "a.b.c")).toBeUndefined();
  });
});

describe("formats", () => {
  it.each([
    [0, "12:00 AM"],
    [4, "4:00 AM"],
    [11, "11:00 AM"],
    [12, "12:00 PM"],
    [13, "1:00 PM"],
    [23, "11:00 PM"],
  ])("hour %i is %s", (hour, label) => expect(hourLabel(hour)).toBe(label));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [1073741824 * 2.5, "2.5 GB"],
  ])("%i bytes is %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it("writes the home folder as ~", () => {
    expect(homeRelative("/Users/ann/.tidewell/workspace")).toBe("~/.tidewell/workspace");
    expect(homeRelative("/home/bob/.tidewell/workspace")).toBe("~/.tidewell/workspace");
    expect(homeRelative("/srv/home/x")).toBe("/srv/home/x");
  });
});

describe("texts built from the settings", () => {
  const base = defaultMemorySettings();

  it("summarises reset, flush and search", () => {
    expect(memorySystemSummary(base)).toBe(
      "Sessions reset daily at 4:00 AM. Before compaction, the agent writes durable notes to memory/ so nothing important is lost. Semantic memory search is enabled for recalling past notes.",
    );
    expect(memorySystemSummary({ ...base, resetMode: "idle", idleMinutes: 45, memoryFlushEnabled: false, memorySearchEnabled: false })).toBe(
      "Sessions reset after 45 minutes of inactivity. Pre-compaction memory flush is disabled — the agent won't automatically save notes before compaction. Memory search is disabled.",
    );
    expect(memorySystemSummary({ ...base, memorySearchProvider: "openai" })).toContain("enabled (openai) for");
  });

  it("numbers the lifecycle steps the settings call for", () => {
    const labels = (steps: { label: string }[]) => steps.map((s) => s.label);
    expect(labels(sessionStartSteps({ ...base, memoryBackend: "qmd" }))).toEqual([
      "Load workspace files",
      "Load MEMORY.md",
      "Load daily memory logs",
      "QMD index refresh",
      "Index memory for search",
      "Restore session transcript",
      "Check daily reset boundary",
    ]);
    expect(labels(sessionStartSteps({ ...base, resetMode: "manual", memorySearchEnabled: false }))).toHaveLength(4);
    expect(sessionStartSteps({ ...base, memorySearchProvider: "voyage" })[3].detail).toBe(
      "Memory files are indexed for semantic search via voyage. The agent can recall past notes with memory_search.",
    );
    expect(labels(preservationSteps({ ...base, memoryFlushEnabled: false, resetMode: "idle", idleMinutes: 30 }))).toEqual([
      "Auto-compaction",
      "Transcript persistence",
      "Session store update",
      "Idle reset after 30 min",
    ]);
  });
});
