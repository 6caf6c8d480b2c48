// The explanatory blocks of the memory settings: what each search back-end
// does, the checkpoint (backup) skill, and how the memory pieces fit together.

import { Archive, Layers } from "lucide-react";
import type { ReactNode } from "react";
import { Badge } from "@/components/ui/badge";
import type { MemorySettings } from "./memory-config";
import type { CheckpointSkill } from "./memory-settings-controller";
import { Code, Feature, SettingsCard } from "./memory-card";

const BLUE = "#007aff";
const GREEN = "#34c759";
const ORANGE = "#ff9500";
const PURPLE = "#af52de";
const RED = "#ff3b30";
const LIGHT_BLUE = "#5ac8fa";
const GREY = "#8e8e93";

function LifecycleBox({ title, rows }: { title: string; rows: [string, ReactNode][] }) {
  return (
    <div className="rounded-lg bg-zinc-50 p-3 text-xs text-ink-secondary">
      <p className="mb-1.5 font-semibold text-ink">{title}</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1">
        {rows.map(([name, text]) => (
          <div key={name} className="contents">
            <dt className="font-medium text-ink">{name}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}

export function QmdExplainer() {
  return (
    <div className="flex flex-col gap-3">
      <ul className="flex flex-col gap-1.5">
        <Feature color={BLUE} name="Hybrid retrieval">— BM25 keyword matching + vector similarity + reranking in a single query</Feature>
        <Feature color={GREEN} name="Fully local">— runs via Bun + node-llama-cpp, auto-downloads GGUF models on first use</Feature>
        <Feature color={ORANGE} name="Extra paths">
          — index Markdown files beyond the default workspace via <Code>memory.qmd.paths</Code>
        </Feature>
        <Feature color={PURPLE} name="Session indexing">— optionally index session transcripts so memory_search can recall past conversations</Feature>
        <Feature color={RED} name="Automatic fallback">— if QMD fails or the binary is missing, Tidewell falls back to the builtin SQLite provider</Feature>
      </ul>
      <LifecycleBox
        title="QMD lifecycle"
        rows={[
          ["Boot", <>Collections created from workspace memory and configured paths, then <Code>qmd update</Code> and <Code>qmd embed</Code> run</>],
          ["Periodic", <>Refresh every 5 min (configurable via <Code>memory.qmd.update.interval</Code>)</>],
          ["Search", <>memory_search queries go through <Code>qmd search</Code>, or <Code>vsearch</Code> / <Code>query</Code></>],
          ["State", <>Index lives at <Code>~/.tidewell/agents/&lt;id&gt;/qmd/</Code> — isolated per agent</>],
        ]}
      />
    </div>
  );
}

export function BuiltinExplainer({ provider }: { provider: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-lg bg-zinc-50 p-3 text-xs text-ink-secondary">
      <p>The builtin backend indexes MEMORY.md and memory/*.md into a per-agent SQLite database.</p>
      {provider && <p>Using {provider} for embeddings.</p>}
      <p>Supports optional hybrid mode (BM25 + vectors), MMR diversity re-ranking, and temporal decay for recency boost.</p>
    </div>
  );
}

export function ClaudeExplainer() {
  return (
    <div className="flex flex-col gap-3">
      <p className="flex items-center gap-2 text-xs text-ink-secondary">
        <Badge className="bg-purple-100 text-purple-700">LLM Search</Badge>
        Memory search is handled by Claude CLI.
      </p>
      <ul className="flex flex-col gap-1.5">
        <Feature color={PURPLE} name="Natural language search">— understands meaning, not just keywords</Feature>
        <Feature color={GREEN} name="No index needed">— reads files directly, no embeddings required</Feature>
        <Feature color={RED} name="Automatic fallback">— if Claude CLI fails, falls back to QMD or Builtin</Feature>
        <Feature color={BLUE} name="Session persistence">— search results are saved as session transcripts for future recall</Feature>
      </ul>
      <LifecycleBox
        title="How it works"
        rows={[
          ["Search", <>Each search runs <Code>claude -p</Code> with the query</>],
          ["Read", "Claude reads session transcripts and memory files directly using its built-in tools (Read, Grep, Glob)"],
          ["Save", "The search session is saved to the agent's sessions directory so future searches can reference prior results"],
        ]}
      />
    </div>
  );
}

/** The block under the back-end controls, by back-end. */
export function BackendExplainer({ settings }: { settings: MemorySettings }) {
  if (settings.memoryBackend === "qmd") return <QmdExplainer />;
  if (settings.memoryBackend === "claude") return <ClaudeExplainer />;
  return settings.memorySearchEnabled ? <BuiltinExplainer provider={settings.memorySearchProvider} /> : null;
}

const BACKED_UP: [string, string, string][] = [
  ["Identity", "SOUL.md, IDENTITY.md, USER.md", BLUE],
  ["Memory", "MEMORY.md, memory/*.md", GREEN],
  ["Cron Jobs", "Scheduled tasks & automations", ORANGE],
  ["Configuration", "TOOLS.md, AGENTS.md, HEARTBEAT.md", PURPLE],
  ["Scripts", "Custom tools you've built", RED],
  ["Agents", "All agent folders", LIGHT_BLUE],
];

const CHECKPOINT_COMMANDS: [string, string][] = [
  ["checkpoint-setup", "Interactive first-time onboarding"],
  ["checkpoint-backup", "Save current state to remote repo"],
  ["checkpoint-restore", "Restore from a specific checkpoint"],
  ["checkpoint-restore --latest", "Restore the most recent backup"],
  ["checkpoint-schedule hourly", "Auto-backup every hour (15min, daily, etc.)"],
  ["checkpoint-status", "Show backup status and last checkpoint"],
];

export function CheckpointCard({ loading, skill }: { loading: boolean; skill: CheckpointSkill | null }) {
  const version = skill?.metadata?.version;
  return (
    <SettingsCard
      icon={Archive}
      title="Checkpoint (Backup & Restore)"
      subtitle="Back up and restore your entire Tidewell workspace — identity, memory, agents, and cron jobs — to a private git repository."
    >
      {loading ? (
        <p className="text-xs text-ink-secondary">Checking checkpoint skill…</p>
      ) : (
        <div className="flex flex-col gap-1 rounded-lg border border-line p-3">
          <div className="flex items-center gap-2">
            {skill ? (
              <Badge className={skill.install_status === "installed" ? "bg-green-100 text-green-700" : "bg-zinc-100 text-zinc-700"}>
                {skill.install_status === "installed" ? "Installed" : "Available"}
              </Badge>
            ) : (
              <Badge className="bg-zinc-100 text-zinc-700">Not Installed</Badge>
            )}
            <span className="font-mono text-sm font-medium text-ink">tidewell-checkpoint</span>
            {version && <span className="text-xs text-ink-secondary">v{version}</span>}
          </div>
          <p className="text-xs text-ink-secondary">
            {skill
              ? skill.description || "Backup and restore Tidewell workspace state across machines using git."
              : "Backup and restore your Tidewell workspace state across machines using git. Syncs SOUL.md, MEMORY.md, memory files, cron jobs, agents, and configuration to a remote repository."}
          </p>
        </div>
      )}
      <ul className="grid grid-cols-2 gap-2">
        {BACKED_UP.map(([name, text, color]) => (
          <Feature key={name} color={color} name={name}>
            {text}
          </Feature>
        ))}
      </ul>
      <div className="rounded-lg bg-zinc-50 p-3 text-xs text-ink-secondary">
        <p className="mb-1.5 font-semibold text-ink">Commands</p>
        <ul className="flex flex-col gap-1">
          {CHECKPOINT_COMMANDS.map(([command, text]) => (
            <li key={command}>
              <Code>{command}</Code> {text}
            </li>
          ))}
        </ul>
        <p className="mt-2">API keys and credentials are intentionally excluded for security.</p>
      </div>
    </SettingsCard>
  );
}

export function HowItFitsCard() {
  return (
    <SettingsCard icon={Layers} title="How It All Fits Together">
      <ul className="flex flex-col gap-2">
        <Feature color={BLUE} name="/compact">Compacts older messages into a summary after an optional memory flush.</Feature>
        <Feature color={ORANGE} name="/new · /reset">Starts a completely fresh session without a summary.</Feature>
        <Feature color={PURPLE} name="Daily Reset">Automatic reset at the configured hour, like /new.</Feature>
        <Feature color={LIGHT_BLUE} name="Auto-Compaction">Runs automatically when the context window fills up.</Feature>
        <Feature color={GREEN} name="Memory Files">
          MEMORY.md and the daily logs memory/YYYY-MM-DD.md survive all resets and compactions; today's and yesterday's logs load at session start.
        </Feature>
        <Feature color={GREY} name="QMD">The optional local search sidecar, with fallback to the built-in SQLite search.</Feature>
        <Feature color={RED} name="Checkpoint">
          Git-based backup of the workspace, restored with <Code>checkpoint-restore</Code>.
        </Feature>
      </ul>
    </SettingsCard>
  );
}
