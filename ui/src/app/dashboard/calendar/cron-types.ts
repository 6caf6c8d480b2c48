// The gateway's scheduled-task records as the calendar reads them. Every field
// may be missing: the records come from the gateway as they are.

export interface CronSchedule {
  kind?: string;
  at?: string;
  everyMs?: number;
  anchorMs?: number;
  expr?: string;
  tz?: string;
}

export interface CronJob {
  id: string;
  name?: string;
  enabled?: boolean;
  agentId?: string;
  createdAtMs?: number;
  schedule?: CronSchedule;
  payload?: { kind?: string; text?: string; message?: string };
  state?: { nextRunAtMs?: number; lastRunAtMs?: number };
}

export interface CronRunEntry {
  jobId?: string;
  ts?: number;
  runAtMs?: number;
  status?: string;
  durationMs?: number;
  model?: string;
  summary?: string;
  error?: string;
}

export interface CronStatus {
  enabled?: boolean;
}

/** A job's label: its name, or its id when the name is empty. */
export function jobLabel(job: CronJob): string {
  return typeof job.name === "string" && job.name.trim() !== "" ? job.name : String(job.id ?? "");
}
