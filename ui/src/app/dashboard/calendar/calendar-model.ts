// The calendar's derived tables: job colours, the run of each job and day,
// the events of the visible days, the columns of overlapping events, and the
// days each view shows.

import { addDays, dayKey, occursOn, startOfDay, timeLabel, timeOnDay } from "./cron-schedule";
import { jobLabel, type CronJob, type CronRunEntry } from "./cron-types";

export type PaletteName = "gray" | "blue" | "pink" | "orange";
export type ViewMode = "month" | "week" | "day";

export interface Palette {
  background: string;
  hover: string;
  ring: string;
  title: string;
  time: string;
  dot: string;
}

export const PALETTES: Record<PaletteName, Palette> = {
  gray: { background: "#f9fafb", hover: "#f2f4f7", ring: "#eaecf0", title: "#344054", time: "#475467", dot: "#667085" },
  blue: { background: "#eff8ff", hover: "#d1e9ff", ring: "#b2ddff", title: "#175cd3", time: "#1570ef", dot: "#2e90fa" },
  pink: { background: "#fdf2fa", hover: "#fce7f6", ring: "#fcceee", title: "#c11574", time: "#dd2590", dot: "#ee46bc" },
  orange: { background: "#fff6ed", hover: "#ffead5", ring: "#fddcab", title: "#b93815", time: "#e04f16", dot: "#ef6820" },
};
export const THEME = { accent: "#1570ef", grid: "#eaecf0", shade: "#f9fafb" } as const;
/**
 * Faded text (a disabled job's chip, days outside the month): lighter than
 * the rest yet still 4.5:1 on white and the shade, where opacity would not be.
 */
export const FADED_TEXT = PALETTES.gray.dot;

const CYCLE: PaletteName[] = ["gray", "blue", "pink", "orange"];
export const HOUR_HEIGHT = 96;
export const EVENT_MINUTES = 30;
export const INITIAL_SCROLL = 652;

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** Oldest job first: gray, blue, pink, orange, gray, … */
export function jobColours(jobs: CronJob[]): Map<string, PaletteName> {
  const created = (job: CronJob) => (finite(job.createdAtMs) ? job.createdAtMs : 0);
  const ordered = [...jobs].sort((a, b) => created(a) - created(b));
  return new Map(ordered.map((job, index) => [job.id, CYCLE[index % CYCLE.length]]));
}

export const runKey = (jobId: string, day: Date) => `${jobId}:${dayKey(day)}`;

/** The latest run of each job on each local day. */
export function runMap(runs: CronRunEntry[]): Map<string, CronRunEntry> {
  const latest = new Map<string, CronRunEntry>();
  for (const run of runs) {
    if (typeof run?.jobId !== "string" || run.jobId === "" || !finite(run.ts)) continue;
    const key = runKey(run.jobId, new Date(run.ts));
    const known = latest.get(key);
    if (!known || run.ts > (known.ts as number)) latest.set(key, run);
  }
  return latest;
}

export interface CalendarEvent {
  day: Date;
  job: CronJob;
  /** Minutes after midnight, or Infinity without a time. */
  sortKey: number;
  timeLabel: string;
  hour: number | null;
  minute: number | null;
}

const lowerLabel = (job: CronJob) => jobLabel(job).toLowerCase();

export function eventOf(job: CronJob, day: Date): CalendarEvent {
  const time = timeOnDay(job, day);
  return {
    day,
    job,
    sortKey: time ? time.hour * 60 + time.minute : Infinity,
    timeLabel: timeLabel(time, day),
    hour: time?.hour ?? null,
    minute: time?.minute ?? null,
  };
}

/** The events of each day that has any, keyed "YYYY-MM-DD". */
export function eventsByDay(jobs: CronJob[], days: Date[]): Map<string, CalendarEvent[]> {
  const ordered = [...jobs].sort((a, b) => {
    const enabled = Number(b.enabled !== false) - Number(a.enabled !== false);
    return enabled !== 0 ? enabled : lowerLabel(a).localeCompare(lowerLabel(b));
  });
  const result = new Map<string, CalendarEvent[]>();
  for (const day of days) {
    const events = ordered
      .filter((job) => occursOn(job, day))
      .map((job) => eventOf(job, day))
      .sort((a, b) => a.sortKey - b.sortKey || lowerLabel(a.job).localeCompare(lowerLabel(b.job)));
    if (events.length > 0) result.set(dayKey(day), events);
  }
  return result;
}

export interface PlacedEvent {
  event: CalendarEvent;
  column: number;
  columns: number;
  top: number;
  height: number;
  leftPercent: number;
  widthPercent: number;
}

/** Overlapping timed events share a cluster; each takes the first free column of it. */
export function layoutTimedEvents(events: CalendarEvent[]): PlacedEvent[] {
  const timed = events
    .filter((e) => Number.isFinite(e.sortKey))
    .sort((a, b) => a.sortKey - b.sortKey || lowerLabel(a.job).localeCompare(lowerLabel(b.job)));
  const placed: PlacedEvent[] = [];
  let cluster: { event: CalendarEvent; column: number }[] = [];
  let columnEnds: number[] = [];
  let clusterEnd = -Infinity;
  const flush = () => {
    const count = columnEnds.length;
    for (const { event, column } of cluster) {
      placed.push({
        event,
        column,
        columns: count,
        top: (event.sortKey / 60) * HOUR_HEIGHT,
        height: HOUR_HEIGHT / 2,
        leftPercent: (column * 100) / count,
        widthPercent: 100 / count,
      });
    }
    cluster = [];
    columnEnds = [];
  };
  for (const event of timed) {
    const start = event.sortKey;
    const end = start + EVENT_MINUTES;
    if (cluster.length > 0 && start >= clusterEnd) flush();
    let column = columnEnds.findIndex((lastEnd) => lastEnd <= start);
    if (column === -1) {
      column = columnEnds.length;
      columnEnds.push(end);
    } else {
      columnEnds[column] = end;
    }
    cluster.push({ event, column });
    clusterEnd = cluster.length === 1 ? end : Math.max(clusterEnd, end);
  }
  if (cluster.length > 0) flush();
  return placed;
}

/** The days a view shows around the focus date. */
export function visibleDays(mode: ViewMode, focus: Date): Date[] {
  const day = startOfDay(focus);
  if (mode === "day") return [day];
  if (mode === "week") {
    const sunday = addDays(day, -day.getDay());
    return Array.from({ length: 7 }, (_, i) => addDays(sunday, i));
  }
  const first = new Date(day.getFullYear(), day.getMonth(), 1);
  const last = new Date(day.getFullYear(), day.getMonth() + 1, 0);
  const start = addDays(first, -first.getDay());
  const end = addDays(last, 6 - last.getDay());
  const days: Date[] = [];
  for (let d = start; d <= end; d = addDays(d, 1)) days.push(d);
  return days;
}

/** Previous (-1) or next (+1): a month (to its first day), seven days or a day. */
export function moveFocus(mode: ViewMode, focus: Date, step: -1 | 1): Date {
  if (mode === "month") return new Date(focus.getFullYear(), focus.getMonth() + step, 1);
  return addDays(focus, mode === "week" ? 7 * step : step);
}
