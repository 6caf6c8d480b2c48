import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { MemoryStats } from "@/lib/backend";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { SETTLE_MS } from "./memory-fields";
import { MemorySettingsSection } from "./memory-settings";

const ok = (output = "") => ({ value: { command: "", output, exit_code: 0 } });

const STATS: MemoryStats = {
  workspacePath: "/Users/ann/.tidewell/workspace",
  memoryMdExists: false,
  memoryMdLines: 0,
  memoryMdBytes: 0,
  dailyFiles: 1,
  totalLines: 12345,
  totalBytes: 2048,
  sessionCount: 2,
  sessionBytes: 0,
  sqliteBytes: 1536,
  otherFiles: 1,
  oldestDate: "2026-01-01",
  newestDate: null,
};

const QMD_CONFIG = {
  memory: { backend: "qmd", qmd: { sessions: { enabled: true, retentionDays: 30 } } },
  agents: { defaults: { memorySearch: { enabled: true } } },
};

function show(answers: Record<string, FakeAnswerScript> = {}) {
  const fake = withFakeBridge({
    answers: {
      read_tidewell_config_raw: ok(JSON.stringify(QMD_CONFIG)),
      get_memory_stats: ok(JSON.stringify(STATS)),
      check_claude_cli: ok("1.0"),
      check_qmd_available: ok(),
      list_custom_skills: { value: [{ name: "tidewell-checkpoint", dir_name: "checkpoint", install_status: "installed", description: "", metadata: { version: "1.2" } }] },
      run_tidewell_config_set: ok(),
      ensure_gateway_running: ok(),
      ...answers,
    },
  });
  render(<MemorySettingsSection />);
  return fake;
}

const field = (id: string) => document.getElementById(id) as HTMLInputElement;

afterEach(() => vi.useRealTimers());

describe("MemorySettingsSection", () => {
  it("shows the loading line, then the summary, statistics, QMD status and checkpoint card", async () => {
    show();
    expect(screen.getByText("Loading memory configuration…")).toBeTruthy();
    await screen.findByText("Your Memory System");
    expect(screen.getByText(/Memory search uses QMD/)).toBeTruthy();
    const memories = screen.getByRole("region", { name: "Your Memories" }).textContent!;
    for (const text of ["~/.tidewell/workspace", "—", "no MEMORY.md", "1daily note", "12,345", "2session transcripts", "1 reference file", "Earliest: 2026-01-01", "Memory files: 2.0 KB", "Search index: 1.5 KB"]) {
      expect(memories).toContain(text);
    }
    expect(memories).not.toContain("Latest:");
    expect(memories).not.toContain("Transcripts:");
    expect(await screen.findByText("QMD is available and will be used for memory search.")).toBeTruthy();
    const checkpoint = screen.getByRole("region", { name: "Checkpoint (Backup & Restore)" }).textContent!;
    expect(checkpoint).toContain("Installed");
    expect(checkpoint).toContain("v1.2");
    expect(checkpoint).toContain("Backup and restore Tidewell workspace state across machines using git.");
  });

  it("saves Max Results only for values it takes, and a cleared retention as the empty text, once typing settles", async () => {
    const fake = show();
    await screen.findByText("Your Memory System");
    vi.useFakeTimers();
    fireEvent.change(field("memory-qmd-max-results"), { target: { value: "51" } });
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([]);
    fireEvent.change(field("memory-qmd-max-results"), { target: { value: "7" } });
    fireEvent.change(field("memory-qmd-retention"), { target: { value: "" } });
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([
      { key: "memory.qmd.limits.maxResults", value: "7" },
      { key: "memory.qmd.sessions.retentionDays", value: "" },
    ]);
  });

  it("saves the reset hour when the field is left, with the last value it took", async () => {
    const fake = show({ read_tidewell_config_raw: ok("{}") });
    await screen.findByText("Your Memory System");
    fireEvent.change(field("memory-reset-hour"), { target: { value: "9" } });
    fireEvent.change(field("memory-reset-hour"), { target: { value: "99" } });
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([]);
    expect(screen.getByText(/Sessions reset daily at 9:00 AM\./)).toBeTruthy();
    fireEvent.blur(field("memory-reset-hour"));
    await act(async () => {});
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([{ key: "session.reset.atHour", value: "9" }]);
    expect(field("memory-reset-hour").value).toBe("9");
  });

  // Each field shows its default in place of a value it cannot show; tabbing
  // through it must not write that default over the user's value.
  it.each([
    ["memory-reset-hour", { session: { reset: { mode: "daily", atHour: "6" } } }],
    ["memory-idle-minutes", { session: { reset: { mode: "idle", idleMinutes: [30] } } }],
    ["memory-compaction-model", { agents: { defaults: { compaction: { model: { primary: "openai/gpt-5" } } } } }],
  ])("leaves the user's value alone when %s is entered and left without typing", async (id, config) => {
    const fake = show({ read_tidewell_config_raw: ok(JSON.stringify(config)) });
    await screen.findByText("Your Memory System");
    fireEvent.focus(field(id));
    fireEvent.blur(field(id));
    await act(async () => {});
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([]);
    fireEvent.change(field(id), { target: { value: "7" } });
    fireEvent.blur(field(id));
    await act(async () => {});
    expect(fake.callsOf("run_tidewell_config_set")).toHaveLength(1);
    fireEvent.blur(field(id));
    await act(async () => {});
    expect(fake.callsOf("run_tidewell_config_set")).toHaveLength(1);
  });

  it("saves the update interval once typing settles, not per keystroke", async () => {
    const fake = show();
    await screen.findByText("Your Memory System");
    vi.useFakeTimers();
    for (const text of ["1", "10", "10m"]) fireEvent.change(field("memory-qmd-interval"), { target: { value: text } });
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS - 1));
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([{ key: "memory.qmd.update.interval", value: "10m" }]);
    fireEvent.change(field("memory-qmd-interval"), { target: { value: "  " } });
    fireEvent.blur(field("memory-qmd-interval"));
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS));
    expect(fake.callsOf("run_tidewell_config_set")).toHaveLength(1);
    expect(field("memory-qmd-interval").value).toBe("10m");
  });

  it("shows QMD as missing with the install button, and reloads without asking for Claude again", async () => {
    const fake = show({ check_qmd_available: { value: { command: "", output: "", exit_code: 1 } } });
    expect(await screen.findByText("QMD not found")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Install QMD" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reload Config" }));
    await screen.findByText("Your Memory System");
    await act(async () => {});
    expect(fake.callsOf("read_tidewell_config_raw")).toHaveLength(2);
    expect(fake.callsOf("list_custom_skills")).toHaveLength(2);
    expect(fake.callsOf("get_memory_stats")).toHaveLength(2);
    expect(fake.callsOf("check_claude_cli")).toHaveLength(1);
  });

  it("brings a new error into sight: the box sits far above the button that caused it", async () => {
    const scrolled: Element[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    show({ check_qmd_available: { value: { command: "", output: "", exit_code: 1 } }, ensure_qmd_installed: ok() });
    fireEvent.click(await screen.findByRole("button", { name: "Install QMD" }));
    const alert = await screen.findByText(/QMD was installed but is not on PATH/);
    // Brought into sight by an effect after the box is drawn, not with it.
    await waitFor(() => expect(scrolled).toEqual([alert]));
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });

  it("shows the load error and keeps the defaults", async () => {
    show({ read_tidewell_config_raw: { error: "HOME not set" }, get_memory_stats: { error: "HOME not set" }, list_custom_skills: { error: "x" } });
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to load memory configuration");
    expect(screen.queryByRole("region", { name: "Your Memories" })).toBeNull();
    expect(screen.getByText("Not Installed")).toBeTruthy();
    expect(screen.getByText(/Semantic memory search is enabled for recalling past notes/)).toBeTruthy();
  });
});

/** Types like a user: one key at a time, `gapMs` apart, with the field focused all along. */
async function typeKeys(id: string, keys: string[], gapMs = 150) {
  const input = field(id);
  input.focus();
  for (const key of keys) {
    expect(input.disabled).toBe(false);
    expect(document.activeElement).toBe(input);
    const next = key === "{clear}" ? "" : input.value + key;
    fireEvent.change(input, { target: { value: next } });
    await act(() => vi.advanceTimersByTimeAsync(gapMs));
  }
}

const SLOW_MS = 400;
const saved = (fake: ReturnType<typeof show>) => fake.callsOf("run_tidewell_config_set").map((call) => `${call.key}=${call.value}`);

describe("typed settings with a slow backend", () => {
  it.each<[string, string, string[], string]>([
    ["Max Injected Chars, 6000 over 4000", "memory-qmd-max-chars", ["{clear}", "6", "0", "0", "0"], "memory.qmd.limits.maxInjectedChars=6000"],
    ["Max Results, 12 over 6", "memory-qmd-max-results", ["{clear}", "1", "2"], "memory.qmd.limits.maxResults=12"],
    ["Session Retention, cleared and 45 typed", "memory-qmd-retention", ["{clear}", "4", "5"], "memory.qmd.sessions.retentionDays=45"],
    ["Update Interval, 10m over 5m", "memory-qmd-interval", ["{clear}", "1", "0", "m"], "memory.qmd.update.interval=10m"],
  ])("%s: saves the whole value once, keeping focus throughout", async (_, id, keys, expected) => {
    const fake = show({ run_tidewell_config_set: { ...ok(), delayMs: SLOW_MS } });
    await screen.findByText("Your Memory System");
    vi.useFakeTimers();
    await typeKeys(id, keys);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS + SLOW_MS));
    expect(saved(fake)).toEqual([expected]);
    expect(document.activeElement).toBe(field(id));
    expect(field(id).value).toBe(expected.split("=")[1]);
  });

  it("keeps typing done during a save and saves it after, the newest value winning", async () => {
    const fake = show({ run_tidewell_config_set: { ...ok(), delayMs: 3 * SETTLE_MS } });
    await screen.findByText("Your Memory System");
    vi.useFakeTimers();
    await typeKeys("memory-qmd-max-chars", ["{clear}", "6", "0", "0"]);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS)); // "600" settles and its save starts
    expect(saved(fake)).toEqual(["memory.qmd.limits.maxInjectedChars=600"]);
    await typeKeys("memory-qmd-max-chars", ["0"]);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS)); // "6000" settles while "600" is still saving
    await typeKeys("memory-qmd-max-chars", ["0"]);
    fireEvent.blur(field("memory-qmd-max-chars")); // "60000" is out of range: not taken
    await typeKeys("memory-qmd-max-chars", ["{clear}", "8", "0", "0", "0"]);
    fireEvent.blur(field("memory-qmd-max-chars"));
    expect(saved(fake)).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(6 * SETTLE_MS));
    expect(saved(fake)).toEqual(["memory.qmd.limits.maxInjectedChars=600", "memory.qmd.limits.maxInjectedChars=8000"]);
    expect(field("memory-qmd-max-chars").value).toBe("8000");
  });

  it("shows a failed save beside the field and keeps what was typed", async () => {
    show({ run_tidewell_config_set: { value: { command: "", output: "config locked", exit_code: 1 }, delayMs: SLOW_MS } });
    await screen.findByText("Your Memory System");
    vi.useFakeTimers();
    await typeKeys("memory-qmd-interval", ["{clear}", "1", "h"]);
    await act(() => vi.advanceTimersByTimeAsync(SETTLE_MS + SLOW_MS));
    const input = field("memory-qmd-interval");
    expect(input.value).toBe("1h");
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)!.textContent).toBe("Failed to save qmdUpdateInterval: config locked");
    fireEvent.blur(input);
    expect(field("memory-qmd-interval").value).toBe("1h");
  });
});
