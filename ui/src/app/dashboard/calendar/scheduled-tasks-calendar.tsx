import type { CronJob, CronRunEntry } from "./cron-types";
import { jobLabel } from "./cron-types";

export interface ScheduledTasksCalendarProps {
  status: Record<string, unknown> | null;
  jobs: CronJob[];
  runs: CronRunEntry[];
  loading: boolean;
  error: string | null;
  onRefresh: () => Promise<unknown> | void;
  highlightJobId: string | null;
  onHighlightConsumed: () => void;
}

export function ScheduledTasksCalendar({ status, jobs, loading, error, onRefresh }: ScheduledTasksCalendarProps) {
  return (
    <div className="flex flex-col gap-3 p-6">
      <div className="flex items-center gap-2">
        <h1 className="text-lg font-semibold text-ink">Scheduled Tasks</h1>
        <button type="button" disabled={loading} onClick={() => void onRefresh()} className="ml-auto text-sm">
          {loading ? "Refreshing…" : "Refresh"}
        </button>
        <span>{status?.enabled === true ? "Auto-run On" : "Auto-run Off"}</span>
      </div>
      {error && <p className="rounded-md bg-red-50 p-3 text-sm text-red-700">{error}</p>}
      <ul>
        {jobs.map((job) => (
          <li key={job.id}>{jobLabel(job)}</li>
        ))}
      </ul>
    </div>
  );
}
