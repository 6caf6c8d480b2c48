// The install checklist: nine rows with their state, and, when it helps, the
// status line and the command log.

import { Check, Loader2 } from "lucide-react";
import { useAppStore } from "@/state";
import type { AppState, ChecklistStatus } from "@/state/app-state";
import { cn } from "@/lib/utils";

export const INSTALL_ROWS: readonly { label: string; status: (s: AppState) => ChecklistStatus }[] = [
  { label: "Node.js", status: (s) => s.installChecklist.npm },
  { label: "Bun", status: (s) => s.installChecklist.bun },
  { label: "Git", status: (s) => s.installChecklist.git },
  { label: "Tidewell", status: (s) => s.installChecklist.tidewell },
  { label: "Initialize workspace", status: (s) => s.installChecklist.workspace },
  { label: "Local mode", status: (s) => s.finishChecklist.gatewayMode },
  { label: "Security", status: (s) => s.finishChecklist.gatewayToken },
  { label: "Live chat", status: (s) => s.finishChecklist.responsesEnabled },
  { label: "Smart features", status: (s) => s.finishChecklist.hooks },
];

/** How a screen reader hears a row's state, after its label. */
const STATUS_TEXT: Record<ChecklistStatus, string> = {
  done: "done",
  failed: "failed",
  running: "in progress",
  idle: "not started",
};

// The mark is only drawn; the row says its state in words (visually hidden).
function StatusMark({ status }: { status: ChecklistStatus }) {
  if (status === "done") return <Check aria-hidden className="h-4 w-4 text-green-600" />;
  if (status === "failed") {
    return (
      <span aria-hidden className="flex h-4 w-4 items-center justify-center text-sm font-bold text-red-600">
        !
      </span>
    );
  }
  if (status === "running") return <Loader2 aria-hidden className="h-4 w-4 animate-spin text-accent" />;
  return <span aria-hidden className="h-4 w-4 rounded-full border-2 border-line-strong" />;
}

export function InstallProgress({ compact = false }: { compact?: boolean }) {
  const { state } = useAppStore();
  const showDetails = state.debug || state.setupFailed;
  return (
    <section aria-label="Install progress" className="flex flex-col gap-3 text-left">
      {compact ? null : (
        <div className="flex items-baseline justify-between">
          <h3 className="text-base font-semibold">Install Tidewell</h3>
          {state.installDone ? (
            <span className="text-sm font-medium text-green-700">Installed</span>
          ) : (
            <span className="text-sm text-ink-secondary">Not installed yet</span>
          )}
        </div>
      )}
      {!compact && state.status !== "" && showDetails ? (
        <p className={cn("text-sm", state.setupFailed ? "text-red-600" : "text-ink-secondary")}>{state.status}</p>
      ) : null}
      <ul className="flex flex-col gap-1.5">
        {INSTALL_ROWS.map(({ label, status }) => {
          const value = status(state);
          return (
            <li key={label} data-status={value} className="flex items-center gap-2.5 text-sm">
              <StatusMark status={value} />
              <span className={value === "done" ? "text-green-700" : "text-ink"}>{label}</span>
              <span className="sr-only">: {STATUS_TEXT[value]}</span>
            </li>
          );
        })}
      </ul>
      {state.log !== "" && showDetails ? (
        // A tab stop of its own: the keyboard scrolls to the error at its end.
        <pre
          tabIndex={0}
          aria-label="Setup log"
          className="max-h-[300px] overflow-auto rounded-lg bg-zinc-950 p-3 font-mono text-xs whitespace-pre text-zinc-100"
        >
          {state.log}
        </pre>
      ) : null}
    </section>
  );
}
