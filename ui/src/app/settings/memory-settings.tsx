// The "Memory" section of the settings: session resets, compaction, the
// memory flush, the search back-end with its test search, what the agent has
// stored, and how it all fits together.

import { Brain, Database, Loader2, RefreshCw, RotateCcw, Search, Shrink, Timer } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import type { MemoryStats } from "@/lib/backend";
import {
  formatBytes,
  homeRelative,
  memorySystemSummary,
  plural,
  preservationSteps,
  sessionStartSteps,
  type LifecycleStep,
  type MemorySettings,
} from "./memory-config";
import { BackendExplainer, CheckpointCard, HowItFitsCard } from "./memory-explainers";
import { ChoiceField, NumberField, OnOffField, SettlingField, wholeNumberIn } from "./memory-fields";
import { Code, SettingRow, SettingsCard } from "./memory-card";
import { MemorySearchTest } from "./memory-search-test";
import { MemorySettingsController, type MemoryViewState } from "./memory-settings-controller";

/** One controller per display of the section; it loads everything on first display. */
export function useMemorySettings(): [MemoryViewState, MemorySettingsController] {
  const [state, setState] = useState<MemoryViewState | null>(null);
  const [controller] = useState(() => new MemorySettingsController((next) => setState(next)));
  useEffect(() => {
    controller.open();
    return () => controller.dispose();
  }, [controller]);
  return [state ?? controller.current, controller];
}

export function MemorySettingsSection() {
  const [view, controller] = useMemorySettings();
  return (
    <section aria-label="Memory" className="flex flex-col gap-4">
      <h2 className="text-base font-semibold text-ink">Memory</h2>
      {view.loading ? (
        <div className="flex items-center gap-2 py-6 text-sm text-ink-secondary">
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
          Loading memory configuration…
        </div>
      ) : (
        <MemorySettingsBody view={view} controller={controller} />
      )}
    </section>
  );
}

function MemorySettingsBody({ view, controller }: CardProps) {
  const s = view.settings;
  // The box sits at the top of a long section, usually far above the button
  // that caused it: bring it into sight whenever a new message appears.
  const errorBox = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (view.error) errorBox.current?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [view.error]);
  return (
    <>
      {view.error && (
        <div ref={errorBox} role="alert" className="scroll-mt-4 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm break-words text-red-700">
          {view.error}
        </div>
      )}
      <div className="rounded-xl border border-accent/20 bg-accent/5 p-4">
        <h3 className="mb-1 text-sm font-semibold text-ink">Your Memory System</h3>
        <p className="text-sm text-ink-secondary">{memorySystemSummary(s)}</p>
      </div>
      {view.stats && <MemoryStatsCard stats={view.stats} />}
      <SessionLifecycleCard settings={s} />
      <SessionResetCard view={view} controller={controller} />
      <CompactionCard view={view} controller={controller} />
      <SettingsCard
        icon={Database}
        title="Memory Flush"
        subtitle="Before compaction, the agent can write durable notes to disk so important context survives. Notes go to memory/YYYY-MM-DD.md and MEMORY.md."
      >
        <SwitchSetting view={view} controller={controller} field="memoryFlushEnabled" label="Pre-Compaction Memory Flush" hint="Run a silent turn before compaction to store durable memories" />
      </SettingsCard>
      <MemorySearchCard view={view} controller={controller} />
      <CheckpointCard loading={view.checkpointLoading} skill={view.checkpoint} />
      <HowItFitsCard />
      <div>
        <Button variant="outline" size="sm" onClick={() => controller.reload()}>
          <RefreshCw className="h-3.5 w-3.5" aria-hidden />
          Reload Config
        </Button>
      </div>
    </>
  );
}

interface CardProps {
  view: MemoryViewState;
  controller: MemorySettingsController;
}

type SwitchField = "memoryFlushEnabled" | "qmdIncludeDefaultMemory" | "qmdSessionsEnabled" | "qmdUpdateOnBoot";

/** An on/off setting that saves at once and goes back to its old value when the save fails. */
function SwitchSetting({ view, controller, field, label, hint }: CardProps & { field: SwitchField; label: string; hint: string }) {
  const id = `memory-${field}`;
  return (
    <SettingRow label={label} hint={hint} htmlFor={id}>
      <OnOffField
        id={id}
        checked={view.settings[field]}
        disabled={view.saving === field}
        onChange={(on) => void controller.save(field, on, true)}
      />
    </SettingRow>
  );
}

const RESET_HINTS = {
  daily: "Sessions reset daily at a fixed time",
  manual: "Sessions only reset via /new or /reset",
  idle: "Sessions reset after a period of inactivity",
};

function SessionResetCard({ view, controller }: CardProps) {
  const s = view.settings;
  return (
    <SettingsCard
      icon={RotateCcw}
      title="Session Reset"
      subtitle="Controls when conversation sessions are cleared and fresh context starts."
      footer={
        <>
          Chat commands: <Code>/new</Code> or <Code>/reset</Code> — start a fresh session. <Code>/new model-name</Code> — reset and switch model.
        </>
      }
    >
      <SettingRow label="Reset Mode" hint={RESET_HINTS[s.resetMode]} htmlFor="memory-reset-mode">
        <ChoiceField
          id="memory-reset-mode"
          value={s.resetMode}
          options={[["daily", "Daily"], ["manual", "Manual"], ["idle", "Idle"]]}
          disabled={view.saving === "resetMode"}
          onChange={(mode) => void controller.save("resetMode", mode, true)}
        />
      </SettingRow>
      {s.resetMode === "daily" && (
        <SettingRow label="Reset Hour" hint="Hour of day (0–23) when the daily reset occurs" htmlFor="memory-reset-hour">
          <NumberField
            id="memory-reset-hour"
            value={s.resetAtHour}
            min={0}
            max={23}
            accept={wholeNumberIn(0, 23)}
            onAccept={(n) => controller.edit("resetAtHour", Number(n))}
            onCommit={(n) => void controller.save("resetAtHour", Number(n), false)}
          />
        </SettingRow>
      )}
      {s.resetMode === "idle" && (
        <SettingRow label="Idle Timeout (minutes)" hint="Reset session after this many minutes of inactivity" htmlFor="memory-idle-minutes">
          <NumberField
            id="memory-idle-minutes"
            value={s.idleMinutes}
            min={1}
            accept={wholeNumberIn(1)}
            onAccept={(n) => controller.edit("idleMinutes", Number(n))}
            onCommit={(n) => void controller.save("idleMinutes", Number(n), false)}
          />
        </SettingRow>
      )}
    </SettingsCard>
  );
}

function CompactionCard({ view, controller }: CardProps) {
  const s = view.settings;
  const typed = useRef(false);
  return (
    <SettingsCard
      icon={Shrink}
      title="Context Compaction"
      subtitle="When a session nears the model's context window limit, older messages are summarized to free up space."
      footer={
        <>
          Chat command: <Code>/compact</Code> — manually trigger compaction. <Code>/compact Focus on decisions</Code> — compact with specific instructions.
        </>
      }
    >
      <SettingRow label="Compaction Model" hint="Override the model used for summarization (blank = use primary model)" htmlFor="memory-compaction-model">
        <Input
          id="memory-compaction-model"
          value={s.compactionModel}
          placeholder="e.g. anthropic/claude-sonnet-4-5"
          onChange={(e) => {
            typed.current = true;
            controller.edit("compactionModel", e.target.value);
          }}
          onBlur={(e) => {
            // Only what was typed is saved: a model given as an object shows as blank here.
            if (!typed.current) return;
            typed.current = false;
            void controller.save("compactionModel", e.target.value, false);
          }}
        />
      </SettingRow>
      <SettingRow label="Identifier Policy" hint="How opaque identifiers (IDs, tokens) are handled during compaction" htmlFor="memory-identifier-policy">
        <ChoiceField
          id="memory-identifier-policy"
          value={s.identifierPolicy}
          options={[["strict", "Strict"], ["off", "Off"], ["custom", "Custom"]]}
          disabled={view.saving === "identifierPolicy"}
          onChange={(policy) => void controller.save("identifierPolicy", policy, true)}
        />
      </SettingRow>
    </SettingsCard>
  );
}

const BACKEND_HINTS = {
  claude: "Claude: LLM-powered search via the Claude CLI — reads files directly with natural language comprehension",
  qmd: "QMD: local hybrid search (BM25 + vectors + reranking) via the qmd CLI sidecar",
  builtin: "Builtin: SQLite-based vector search with optional BM25 hybrid mode",
};

const SEARCH_MODE_HINTS = {
  query: "Hybrid: BM25 + vector + LLM query expansion + reranking. Best recall but slow (60s+ on CPU).",
  vsearch: "Vector-only: semantic search via embeddings. Requires qmd embed to have run.",
  search: "BM25: keyword search only. Fastest mode (~0.1s), no embeddings needed.",
};

function MemorySearchCard({ view, controller }: CardProps) {
  const s = view.settings;
  const backends: [MemorySettings["memoryBackend"], string][] = [["builtin", "Builtin"], ["qmd", "QMD"]];
  // A configured Claude back-end stays nameable while the command line is being looked up.
  if (view.claudeAvailable || s.memoryBackend === "claude") backends.push(["claude", "Claude (LLM)"]);
  return (
    <SettingsCard
      icon={Search}
      title="Memory Search"
      subtitle="The agent uses memory_search to recall past notes semantically. QMD is an optional local-first backend that replaces the default SQLite indexer."
    >
      <SettingRow label="Search Backend" hint={BACKEND_HINTS[s.memoryBackend]} htmlFor="memory-backend">
        <ChoiceField
          id="memory-backend"
          value={s.memoryBackend}
          options={backends}
          disabled={view.saving === "memoryBackend"}
          onChange={(backend) => void controller.setBackend(backend)}
        />
      </SettingRow>
      {s.memoryBackend === "qmd" && <QmdStatusLine view={view} controller={controller} />}
      {s.memoryBackend === "qmd" && <QmdControls view={view} controller={controller} />}
      <SettingRow label="Citations" hint="Whether search results include file path citations in the agent's response" htmlFor="memory-citations">
        <ChoiceField
          id="memory-citations"
          value={s.memoryCitations}
          options={[["auto", "Auto"], ["on", "On"], ["off", "Off"]]}
          disabled={view.saving === "memoryCitations"}
          onChange={(citations) => void controller.save("memoryCitations", citations, true)}
        />
      </SettingRow>
      <BackendExplainer settings={s} />
      <MemorySearchTest
        backend={s.memoryBackend}
        qmdSearchMode={s.qmdSearchMode}
        claudeModel={view.claudeModel}
        onClaudeModelChange={(model) => controller.setClaudeModel(model)}
      />
    </SettingsCard>
  );
}

function QmdStatusLine({ view, controller }: CardProps) {
  if (view.qmdAvailable === null) return null;
  if (view.qmdAvailable) {
    return (
      <p className="flex items-center gap-2 text-xs text-ink-secondary">
        <Badge className="bg-green-100 text-green-700">Installed</Badge>
        QMD is available and will be used for memory search.
      </p>
    );
  }
  return (
    <div className="flex items-center justify-between gap-3 rounded-lg border border-amber-200 bg-amber-50 p-3">
      <div className="text-xs text-amber-800">
        <p className="font-semibold">QMD not found</p>
        <p>
          The <Code>qmd</Code> binary is not on PATH. Tidewell is falling back to the builtin SQLite search.
        </p>
      </div>
      <Button size="sm" variant="outline" disabled={view.installingQmd} onClick={() => void controller.installQmd()}>
        {view.installingQmd ? "Installing…" : "Install QMD"}
      </Button>
    </div>
  );
}

/** A blank field keeps sessions forever; otherwise 1 to 365 days, kept as text. */
const retentionDays = (text: string): string | null => {
  if (text.trim() === "") return "";
  const days = wholeNumberIn(1, 365)(text);
  return days === null ? null : String(days);
};

function QmdControls({ view, controller }: CardProps) {
  const s = view.settings;
  const saving = (field: keyof MemorySettings) => view.saving === field;
  return (
    <>
      <SettingRow label="Search Mode" hint={SEARCH_MODE_HINTS[s.qmdSearchMode]} htmlFor="memory-qmd-mode">
        <ChoiceField
          id="memory-qmd-mode"
          value={s.qmdSearchMode}
          options={[["search", "BM25"], ["vsearch", "Vector"], ["query", "Hybrid"]]}
          disabled={saving("qmdSearchMode")}
          onChange={(mode) => void controller.save("qmdSearchMode", mode, true)}
        />
      </SettingRow>
      <SettingRow label="Max Results" hint="Maximum number of results returned per memory search query" htmlFor="memory-qmd-max-results">
        <SettlingField
          id="memory-qmd-max-results"
          type="number"
          value={s.qmdMaxResults}
          min={1}
          max={50}
          error={view.fieldErrors.qmdMaxResults}
          accept={wholeNumberIn(1, 50)}
          onSettled={(n) => controller.saveTyped("qmdMaxResults", n)}
        />
      </SettingRow>
      <SettingRow label="Max Injected Chars" hint="Total characters from search results injected into agent context" htmlFor="memory-qmd-max-chars">
        <SettlingField
          id="memory-qmd-max-chars"
          type="number"
          value={s.qmdMaxInjectedChars}
          min={500}
          max={20000}
          step={500}
          error={view.fieldErrors.qmdMaxInjectedChars}
          accept={wholeNumberIn(500, 20000)}
          onSettled={(n) => controller.saveTyped("qmdMaxInjectedChars", n)}
        />
      </SettingRow>
      <SwitchSetting view={view} controller={controller} field="qmdIncludeDefaultMemory" label="Index Default Memory" hint="Automatically index MEMORY.md and memory/*.md from the workspace" />
      <SwitchSetting view={view} controller={controller} field="qmdSessionsEnabled" label="Session Indexing" hint="Index past session transcripts so memory_search can recall old conversations" />
      {s.qmdSessionsEnabled && (
        <SettingRow label="Session Retention" hint="Auto-delete exported session files after this many days (blank = keep forever)" htmlFor="memory-qmd-retention">
          <SettlingField
            id="memory-qmd-retention"
            type="number"
            value={s.qmdSessionsRetentionDays}
            min={1}
            max={365}
            placeholder="∞"
            error={view.fieldErrors.qmdSessionsRetentionDays}
            accept={retentionDays}
            onSettled={(days) => controller.saveTyped("qmdSessionsRetentionDays", days)}
          />
        </SettingRow>
      )}
      <SettingRow label="Update Interval" hint="How often QMD re-indexes memory files (e.g. 5m, 10m, 1h)" htmlFor="memory-qmd-interval">
        <SettlingField
          id="memory-qmd-interval"
          value={s.qmdUpdateInterval}
          error={view.fieldErrors.qmdUpdateInterval}
          accept={(text) => (text.trim() === "" ? null : text)}
          onSettled={(text) => controller.saveTyped("qmdUpdateInterval", text)}
        />
      </SettingRow>
      <SwitchSetting view={view} controller={controller} field="qmdUpdateOnBoot" label="Index on Boot" hint="Run qmd update when the gateway starts" />
    </>
  );
}

function MemoryStatsCard({ stats }: { stats: MemoryStats }) {
  const figures: [string, string][] = [
    stats.memoryMdExists ? [String(stats.memoryMdLines), "lines in MEMORY.md"] : ["—", "no MEMORY.md"],
    [String(stats.dailyFiles), plural(stats.dailyFiles, "daily note")],
    [stats.totalLines.toLocaleString(), "lines in memory/"],
    [String(stats.sessionCount), plural(stats.sessionCount, "session transcript")],
  ];
  const footer: string[] = [];
  if (stats.otherFiles > 0) footer.push(`${stats.otherFiles} ${plural(stats.otherFiles, "reference file")}`);
  if (stats.oldestDate) footer.push(`Earliest: ${stats.oldestDate}`);
  if (stats.newestDate) footer.push(`Latest: ${stats.newestDate}`);
  footer.push(`Memory files: ${formatBytes(stats.totalBytes + stats.memoryMdBytes)}`);
  if (stats.sessionBytes > 0) footer.push(`Transcripts: ${formatBytes(stats.sessionBytes)}`);
  if (stats.sqliteBytes > 0) footer.push(`Search index: ${formatBytes(stats.sqliteBytes)}`);
  return (
    <SettingsCard
      icon={Brain}
      title="Your Memories"
      subtitle={
        <>
          What the agent has stored in <Code>{homeRelative(stats.workspacePath)}</Code>
        </>
      }
      footer={footer.join(" · ")}
    >
      <dl className="grid grid-cols-2 gap-2 @md:grid-cols-4">
        {figures.map(([figure, label]) => (
          <div key={label} className="min-w-0 rounded-lg bg-zinc-50 p-2.5 text-center">
            <dt className="text-lg font-semibold break-words text-ink">{figure}</dt>
            <dd className="text-xs break-words text-ink-secondary">{label}</dd>
          </div>
        ))}
      </dl>
    </SettingsCard>
  );
}

function StepList({ title, steps }: { title: string; steps: LifecycleStep[] }) {
  return (
    <div>
      <h4 className="mb-1.5 text-xs font-semibold text-ink">{title}</h4>
      <ol className="flex flex-col gap-1.5">
        {steps.map((step, i) => (
          <li key={step.label} className="flex gap-2 text-xs">
            <span className="flex h-4 w-4 shrink-0 items-center justify-center rounded-full bg-accent/10 text-[10px] font-semibold text-accent">
              {i + 1}
            </span>
            <span className="text-ink-secondary">
              <span className="font-medium text-ink">{step.label}</span> — {step.detail}
            </span>
          </li>
        ))}
      </ol>
    </div>
  );
}

function SessionLifecycleCard({ settings }: { settings: MemorySettings }) {
  return (
    <SettingsCard icon={Timer} title="Session Lifecycle" subtitle="What happens when a session starts and when context is preserved.">
      <StepList title="Session Start (Boot)" steps={sessionStartSteps(settings)} />
      <StepList title="Context Preservation (Shutdown)" steps={preservationSteps(settings)} />
    </SettingsCard>
  );
}
