// A job on one day: that day's run, or when it runs next, and the task itself.

import { useEffect, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { PALETTES, type CalendarEvent, type PaletteName } from "./calendar-model";
import { endOfDay, scheduleText, startOfDay } from "./cron-schedule";
import { jobLabel, type CronJob, type CronRunEntry } from "./cron-types";

export interface JobDetailsDialogProps {
  event: CalendarEvent | null;
  run: CronRunEntry | undefined;
  colour: PaletteName;
  today: Date;
  onClose: () => void;
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const longDay = (day: Date) =>
  day.toLocaleDateString(undefined, { weekday: "long", year: "numeric", month: "long", day: "numeric" });

/** The text the job sends: a system event's text, else its message. */
export function payloadText(job: CronJob): string {
  const payload = job.payload ?? {};
  const text = payload.kind === "systemEvent" ? payload.text : payload.message;
  const trimmed = typeof text === "string" ? text.trim() : "";
  return trimmed === "" ? "—" : trimmed;
}

export function JobDetailsDialog({ event, run, colour, today, onClose }: JobDetailsDialogProps) {
  const [tab, setTab] = useState<"run" | "task">("run");
  useEffect(() => {
    if (event) setTab("run");
  }, [event]);
  if (!event) return null;
  const label = jobLabel(event.job);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent>
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <span aria-hidden className="h-2.5 w-2.5 rounded-full" style={{ backgroundColor: PALETTES[colour].dot }} />
            {label || "Scheduled task"}
          </DialogTitle>
          <DialogDescription>{scheduleText(event.job)}</DialogDescription>
        </DialogHeader>
        <div role="tablist" className="flex gap-1 rounded-lg bg-zinc-100 p-1">
          {(["run", "task"] as const).map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => setTab(id)}
              className={cn(
                "flex-1 rounded-md px-3 py-1 text-sm font-medium",
                tab === id ? "bg-white text-ink shadow-sm" : "text-ink-secondary",
              )}
            >
              {id === "run" ? "Run" : "Task"}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="flex flex-col gap-3 text-sm">
          {tab === "run" ? <RunTab event={event} run={run} today={today} /> : <TaskTab job={event.job} />}
        </div>
      </DialogContent>
    </Dialog>
  );
}

const RUN_BADGE: Record<string, { text: string; tone: string }> = {
  ok: { text: "Success", tone: "bg-green-100 text-green-700" },
  error: { text: "Failed", tone: "bg-red-100 text-red-700" },
};

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex justify-between gap-4">
      <span className="text-ink-secondary">{label}</span>
      <span className="text-right text-ink">{children}</span>
    </div>
  );
}

function RunTab({ event, run, today }: { event: CalendarEvent; run: CronRunEntry | undefined; today: Date }) {
  const day = startOfDay(event.day);
  const heading = <p className="font-medium text-ink">{longDay(day)}</p>;
  if (run) {
    const badge = RUN_BADGE[run.status ?? ""] ?? { text: "Skipped", tone: "bg-zinc-100 text-zinc-600" };
    const ranAt = finite(run.runAtMs) ? run.runAtMs : finite(run.ts) ? run.ts : null;
    return (
      <>
        {heading}
        <div className="flex items-center gap-2">
          <Badge variant="secondary" className={badge.tone}>
            {badge.text}
          </Badge>
          {finite(run.durationMs) && <span className="text-ink-secondary">{(run.durationMs / 1000).toFixed(1)}s</span>}
        </div>
        <Row label="Ran at">{ranAt === null ? "—" : new Date(ranAt).toLocaleString()}</Row>
        {typeof run.model === "string" && run.model !== "" && <Row label="Model">{run.model}</Row>}
        {typeof run.summary === "string" && run.summary !== "" && (
          <p className="whitespace-pre-wrap text-ink">{run.summary}</p>
        )}
        {typeof run.error === "string" && run.error !== "" && (
          <p className="rounded-md border border-red-200 bg-red-50 p-2 whitespace-pre-wrap text-red-700">{run.error}</p>
        )}
      </>
    );
  }
  if (endOfDay(day) < today.getTime()) {
    return (
      <>
        {heading}
        <p className="text-ink-secondary">No run data available for this date.</p>
      </>
    );
  }
  const next = event.job.state?.nextRunAtMs;
  return (
    <>
      {heading}
      <Row label="Scheduled">{event.timeLabel}</Row>
      {finite(next) && <Row label="Next run">{new Date(next).toLocaleString()}</Row>}
    </>
  );
}

function TaskTab({ job }: { job: CronJob }) {
  const enabled = job.enabled !== false;
  return (
    <>
      <div>
        <Badge variant="secondary" className={enabled ? "bg-green-100 text-green-700" : "bg-zinc-100 text-zinc-600"}>
          {enabled ? "Enabled" : "Disabled"}
        </Badge>
      </div>
      <p className="rounded-md bg-zinc-50 p-3 whitespace-pre-wrap text-ink">{payloadText(job)}</p>
    </>
  );
}
