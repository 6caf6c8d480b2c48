// The "Background Tasks" tab: the sub-agent runs, active ones first.

import { Fragment } from "react";
import { Badge } from "@/components/ui/badge";
import { cn } from "@/lib/utils";
import { relativeAge } from "./relative-age";

export interface SubagentRun {
  runId?: string;
  childSessionKey?: string;
  requesterSessionKey?: string;
  label?: string;
  taskDescription?: string;
  active?: boolean;
  status?: string;
  outcome?: string;
  startedAt?: number;
  endedAt?: number;
  updatedAt?: number;
}

export type RunKind = "completed" | "failed" | "paused" | "running" | "unknown";

const str = (value: unknown) => (typeof value === "string" ? value : "");
const time = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
const FAILED = ["error", "failed", "aborted", "canceled", "cancelled"];
const SUBAGENT_PREFIX = "agent:main:subagent:";

export function runStatusText(run: SubagentRun): string {
  const outcome = str(run.outcome).trim().toLowerCase();
  if (!run.active && outcome === "ok") return "Completed";
  if (!run.active && FAILED.includes(outcome)) return "Failed";
  const status = (str(run.status).trim() || (run.active ? "running" : "completed")).toLowerCase();
  return status.charAt(0).toUpperCase() + status.slice(1);
}

export function runKind(statusText: string): RunKind {
  const status = statusText.toLowerCase();
  if (["completed", "done", "finished"].includes(status)) return "completed";
  if (FAILED.includes(status)) return "failed";
  if (status === "paused" || status === "waiting") return "paused";
  if (status === "running") return "running";
  return "unknown";
}

const KIND_TONE: Record<RunKind, string> = {
  running: "border-green-300 text-green-700",
  paused: "border-amber-300 text-amber-700",
  failed: "border-red-300 text-red-700",
  completed: "border-zinc-300 text-zinc-600",
  unknown: "border-zinc-300 text-zinc-600",
};

export function runTitle(run: SubagentRun): string {
  const label = str(run.label).trim();
  return label !== "" ? label : str(run.childSessionKey).replace(SUBAGENT_PREFIX, "Sub-agent ");
}

export function runSessionLine(run: SubagentRun): string {
  const key = str(run.childSessionKey);
  return key === "" ? "Unknown session" : key.replace(SUBAGENT_PREFIX, "Subagent ");
}

/** "1h 2m 5s", or null unless both ends are known and in order. */
export function runDuration(run: SubagentRun): string | null {
  const start = time(run.startedAt);
  const end = time(run.endedAt);
  if (start === undefined || end === undefined || end < start) return null;
  const total = Math.floor((end - start) / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const parts: string[] = [];
  if (hours > 0) parts.push(`${hours}h`);
  if (minutes > 0 || hours > 0) parts.push(`${minutes}m`);
  parts.push(`${total % 60}s`);
  return parts.join(" ");
}

const dateTime = (ms: number | undefined) => (ms === undefined ? "Not started" : new Date(ms).toLocaleString());

export interface BackgroundTasksViewProps {
  tasks: SubagentRun[];
  onTaskClick?: (childSessionKey: string) => void;
}

export function BackgroundTasksView({ tasks, onTaskClick }: BackgroundTasksViewProps) {
  const runs = Array.isArray(tasks) ? tasks.filter((t) => t !== null && typeof t === "object") : [];
  const active = runs.filter((run) => run.active === true);
  const past = runs.filter((run) => run.active !== true);
  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-4 p-6">
      <div className="flex items-start justify-between rounded-xl border border-line bg-zinc-50 p-4">
        <div>
          <h1 className="text-lg font-semibold text-ink">Background Tasks</h1>
          <p className="text-sm text-ink-secondary">Native Tidewell subagent run monitoring.</p>
        </div>
        <div className="flex gap-2">
          <Badge variant="outline" className="border-green-300 text-green-700">
            {active.length} running
          </Badge>
          <Badge variant="outline">{past.length} non-running</Badge>
        </div>
      </div>
      <p className="text-sm text-ink-secondary">Sub-agents spawned by Mossling for long-running work.</p>
      {runs.length === 0 ? (
        <p className="rounded-xl border border-dashed border-line-strong p-8 text-center text-sm text-ink-secondary">
          No tasks running right now.
        </p>
      ) : (
        <>
          {[
            { title: "Active", list: active },
            { title: "Past", list: past },
          ]
            .filter((section) => section.list.length > 0)
            .map((section, index) => (
              <Fragment key={section.title}>
                {index > 0 && <hr className="border-line" />}
                <section aria-label={section.title} className="flex flex-col gap-3">
                  <h2 className="text-sm font-semibold text-ink">{section.title}</h2>
                  <ul className="flex flex-col gap-3">
                    {section.list.map((run, i) => (
                      <li key={run.runId || run.childSessionKey || `run-${i}`}>
                        <RunCard run={run} onTaskClick={onTaskClick} />
                      </li>
                    ))}
                  </ul>
                </section>
              </Fragment>
            ))}
        </>
      )}
    </div>
  );
}

// With a click handler the title is the card's button, stretched over the
// whole card; the rest of the card stays plain text that reads as it shows.
function RunCard({ run, onTaskClick }: { run: SubagentRun; onTaskClick?: (key: string) => void }) {
  const status = runStatusText(run);
  const duration = runDuration(run);
  const updatedAt = time(run.updatedAt);
  const key = str(run.childSessionKey);
  const clickable = onTaskClick !== undefined;
  const title = clickable ? (
    <button type="button" onClick={() => onTaskClick(key)} className="stretched-button truncate text-left font-semibold text-ink after:rounded-xl">
      {runTitle(run)}
    </button>
  ) : (
    <span className="truncate font-semibold text-ink">{runTitle(run)}</span>
  );
  return (
    <article
      className={cn(
        "relative rounded-xl border border-line bg-white p-4 text-sm",
        clickable && "cursor-pointer hover:border-accent/50 hover:shadow-sm",
      )}
    >
      <div className="flex gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            {title}
            <Badge variant="outline" className={KIND_TONE[runKind(status)]}>
              {status}
            </Badge>
          </div>
          <p className="truncate font-mono text-xs text-ink-tertiary">{runSessionLine(run)}</p>
          {str(run.taskDescription) !== "" && <p className="mt-2 text-ink-secondary">{run.taskDescription}</p>}
        </div>
        <dl className="shrink-0 text-right text-xs text-ink-secondary">
          <div>
            <dt className="inline">Run:</dt> <dd className="inline font-mono">{str(run.runId) || "—"}</dd>
          </div>
          <div>
            <dt className="inline">Started:</dt> <dd className="inline">{dateTime(time(run.startedAt))}</dd>
          </div>
          <div>
            <dt className="inline">Updated:</dt>{" "}
            <dd className="inline">
              {dateTime(updatedAt)} ({updatedAt === undefined ? "Never" : relativeAge(updatedAt)})
            </dd>
          </div>
          {duration && (
            <div>
              <dt className="inline">Duration:</dt> <dd className="inline">{duration}</dd>
            </div>
          )}
        </dl>
      </div>
      <div className="mt-3 flex flex-wrap gap-x-4 gap-y-1 border-t border-line pt-2 font-mono text-[11px] text-ink-tertiary">
        <span>Requester session: {str(run.requesterSessionKey) || "—"}</span>
        <span>Session key: {key}</span>
      </div>
    </article>
  );
}
