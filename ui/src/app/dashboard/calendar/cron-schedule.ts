// When a scheduled task runs, told day by day in local time: does a job
// occur on a day, at what time, and its schedule in words. Pure functions of
// (job, day), so they can be checked without rendering.

import type { CronJob } from "./cron-types";

export type FieldList = "any" | number[];

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const PLAIN_NUMBER = /^\d+$/;
const STEP = /^\*\/(\d+)$/;
const RANGE = /^(\d+)-(\d+)$/;

/** The start of the local day holding `date`. */
export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

/** The day `days` calendar days away, at its local start (daylight saving changes included). */
export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/** The last millisecond of the local day. */
export function endOfDay(day: Date): number {
  return addDays(day, 1).getTime() - 1;
}

export function dayKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const onDay = (ms: unknown, day: Date): ms is number =>
  finite(ms) && ms >= startOfDay(day).getTime() && ms <= endOfDay(day);

/**
 * A day-of-month, month or weekday field: "*" or a comma list of numbers and
 * ranges inside the bounds, as sorted distinct values; null when unreadable.
 */
export function readFieldList(field: string, min: number, max: number): FieldList | null {
  if (field === "*") return "any";
  const values = new Set<number>();
  for (const item of field.split(",")) {
    const range = RANGE.exec(item);
    const [from, to] = range ? [Number(range[1]), Number(range[2])] : PLAIN_NUMBER.test(item) ? [Number(item), Number(item)] : [NaN, NaN];
    if (!Number.isInteger(from) || from > to || from < min || to > max) return null;
    for (let v = from; v <= to; v++) values.add(v);
  }
  return [...values].sort((a, b) => a - b);
}

/** Minute and hour fields as the occurrence test takes them: "*", "*\/n" (n > 0) or a list of numbers. */
function acceptsTimeField(field: string, max: number): boolean {
  if (field === "*") return true;
  const step = STEP.exec(field);
  if (step) return Number(step[1]) > 0;
  return field.split(",").every((item) => PLAIN_NUMBER.test(item) && Number(item) <= max);
}

const weekdays = (list: number[]) => [...new Set(list.map((d) => (d === 7 ? 0 : d)))].sort((a, b) => a - b);

interface CronFields {
  minute: string;
  hour: string;
  dom: string;
  month: string;
  dow: string;
}

function cronFields(expr: unknown): CronFields | null {
  if (typeof expr !== "string") return null;
  const parts = expr.trim().split(/\s+/);
  if (parts.length !== 5) return null;
  const [minute, hour, dom, month, dow] = parts;
  return { minute, hour, dom, month, dow };
}

/** true or false when the expression can be read, null when it cannot. */
function cronOccurs(expr: unknown, day: Date): boolean | null {
  const f = cronFields(expr);
  if (!f || !acceptsTimeField(f.minute, 59) || !acceptsTimeField(f.hour, 23)) return null;
  const dom = readFieldList(f.dom, 1, 31);
  const month = readFieldList(f.month, 1, 12);
  const dow = readFieldList(f.dow, 0, 7);
  if (dom === null || month === null || dow === null) return null;
  if (month !== "any" && !month.includes(day.getMonth() + 1)) return false;
  const domMatch = dom !== "any" && dom.includes(day.getDate());
  const dowMatch = dow !== "any" && weekdays(dow).includes(day.getDay());
  if (dom === "any" && dow === "any") return true;
  if (dom === "any") return dowMatch;
  if (dow === "any") return domMatch;
  return domMatch || dowMatch;
}

function intervalAnchor(job: CronJob): number | null {
  const schedule = job.schedule ?? {};
  if (finite(schedule.anchorMs)) return schedule.anchorMs;
  return finite(job.createdAtMs) ? job.createdAtMs : null;
}

/** The first run of an interval job on or after the day's start, or null without an anchor. */
function firstIntervalRun(job: CronJob, day: Date): number | null {
  const everyMs = job.schedule?.everyMs;
  const anchor = intervalAnchor(job);
  if (!finite(everyMs) || everyMs <= 0 || anchor === null) return null;
  const start = startOfDay(day).getTime();
  const k = Math.max(0, Math.ceil((start - anchor) / everyMs));
  return anchor + k * everyMs;
}

const parseAt = (at: unknown): number | null => {
  if (typeof at !== "string" || at.trim() === "") return null;
  const ms = Date.parse(at);
  return Number.isFinite(ms) ? ms : null;
};

export function occursOn(job: CronJob, day: Date): boolean {
  if (finite(job.createdAtMs) && job.createdAtMs > endOfDay(day)) return false;
  const schedule = job.schedule ?? {};
  if (schedule.kind === "at") return onDay(parseAt(schedule.at), day);
  if (schedule.kind === "every") {
    if (!finite(schedule.everyMs) || schedule.everyMs <= 0) return false;
    const anchor = intervalAnchor(job);
    if (anchor === null) return true;
    if (endOfDay(day) < anchor) return false;
    const first = firstIntervalRun(job, day);
    return first !== null && first <= endOfDay(day);
  }
  if (schedule.kind === "cron") {
    const readable = cronOccurs(schedule.expr, day);
    if (readable !== null) return readable;
  }
  return onDay(job.state?.nextRunAtMs, day);
}

export interface TimeOfDay {
  hour: number;
  minute: number;
}

const timeOf = (ms: number): TimeOfDay => {
  const date = new Date(ms);
  return { hour: date.getHours(), minute: date.getMinutes() };
};

/** Minute and hour as lists, for the time of day: ranges count, steps do not. */
function cronTime(expr: unknown): TimeOfDay | null {
  const f = cronFields(expr);
  if (!f) return null;
  const minutes = readFieldList(f.minute, 0, 59);
  const hours = readFieldList(f.hour, 0, 23);
  if (minutes === null || hours === null || (minutes === "any" && hours === "any")) return null;
  return { hour: hours === "any" ? 0 : hours[0], minute: minutes === "any" ? 0 : minutes[0] };
}

/** The time an occurring job runs on the day, or null when it has none. */
export function timeOnDay(job: CronJob, day: Date): TimeOfDay | null {
  const schedule = job.schedule ?? {};
  if (schedule.kind === "at") {
    const at = parseAt(schedule.at);
    if (onDay(at, day)) return timeOf(at);
  } else if (schedule.kind === "every") {
    const first = firstIntervalRun(job, day);
    if (first !== null && onDay(first, day)) return timeOf(first);
  } else if (schedule.kind === "cron") {
    const time = cronTime(schedule.expr);
    if (time) return time;
  }
  if (onDay(job.state?.nextRunAtMs, day)) return timeOf(job.state!.nextRunAtMs!);
  if (onDay(job.state?.lastRunAtMs, day)) return timeOf(job.state!.lastRunAtMs!);
  return null;
}

/** "9:00 AM" in the user's locale, or "Any time". */
export function timeLabel(time: TimeOfDay | null, day: Date = new Date(2000, 0, 1)): string {
  if (!time) return "Any time";
  const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), time.hour, time.minute);
  return at.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTH_NAMES = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

const plural = (n: number, one: string, many: string) => (n === 1 ? `Every ${one}` : `Every ${n} ${many}`);

function intervalText(everyMs: number): string {
  if (everyMs >= 86_400_000) return plural(Math.round(everyMs / 86_400_000), "day", "days");
  if (everyMs >= 3_600_000) return plural(Math.round(everyMs / 3_600_000), "hour", "hours");
  if (everyMs >= 60_000) return plural(Math.round(everyMs / 60_000), "minute", "minutes");
  return plural(Math.round(everyMs / 1_000), "second", "seconds");
}

/**
 * " at 9:00 AM" from the first hour and minute items. A range or a step there
 * is no single time, so it gives no suffix rather than a wrong one.
 */
function timeSuffix(f: CronFields): string {
  if (f.hour === "*") return "";
  const hourItem = f.hour.split(",")[0];
  const minuteItem = f.minute === "*" ? "0" : f.minute.split(",")[0];
  if (!PLAIN_NUMBER.test(hourItem) || !PLAIN_NUMBER.test(minuteItem)) return "";
  const hour = Number(hourItem);
  const shown = hour === 0 ? 12 : hour > 12 ? hour - 12 : hour;
  return ` at ${shown}:${String(Number(minuteItem)).padStart(2, "0")} ${hour < 12 ? "AM" : "PM"}`;
}

/** By the field as written, so a list such as "1,15" reads "1,15th". */
function ordinal(field: string): string {
  if (field === "1" || field === "21" || field === "31") return "st";
  if (field === "2" || field === "22") return "nd";
  if (field === "3" || field === "23") return "rd";
  return "th";
}

function cronText(expr: string): string {
  const f = cronFields(expr);
  if (!f) return expr;
  const any = (field: string) => field === "*";
  const suffix = timeSuffix(f);
  const step = (field: string) => STEP.exec(field)?.[1];
  if (any(f.hour) && any(f.dom) && any(f.month) && any(f.dow)) {
    if (any(f.minute)) return "Every minute";
    if (step(f.minute) !== undefined) return `Every ${step(f.minute)} minutes`;
  }
  if (any(f.dom) && any(f.month) && any(f.dow)) {
    if (step(f.hour) !== undefined && !any(f.minute)) return `Every ${step(f.hour)} hours`;
    if (any(f.hour) && PLAIN_NUMBER.test(f.minute)) return "Every hour";
  }
  if (any(f.dom) && any(f.month) && !any(f.dow)) {
    const list = readFieldList(f.dow, 0, 7);
    if (list !== null && list !== "any") {
      const days = weekdays(list);
      if (days.join() === "1,2,3,4,5") return `Weekdays${suffix}`;
      if (days.join() === "0,6") return `Weekends${suffix}`;
      if (days.length === 1) return `Every ${DAY_NAMES[days[0]]}${suffix}`;
      return `${days.map((d) => DAY_NAMES[d]).join(", ")}${suffix}`;
    }
  }
  if (any(f.dom) && any(f.month) && any(f.dow) && !any(f.hour)) return `Daily${suffix}`;
  if (!any(f.dom) && any(f.month) && any(f.dow)) return `Monthly on the ${f.dom}${ordinal(f.dom)}${suffix}`;
  if (!any(f.dom) && !any(f.month) && any(f.dow)) {
    const month = PLAIN_NUMBER.test(f.month) ? MONTH_NAMES[Number(f.month) - 1] : undefined;
    return `${month ?? f.month} ${f.dom}${suffix}`;
  }
  return expr;
}

/** The schedule in words, for the details dialog. */
export function scheduleText(job: CronJob): string {
  const schedule = job.schedule ?? {};
  if (schedule.kind === "at") {
    const at = parseAt(schedule.at);
    return at === null ? `Once at ${schedule.at ?? ""}` : `Once at ${new Date(at).toLocaleString()}`;
  }
  if (schedule.kind === "every" && finite(schedule.everyMs)) return intervalText(schedule.everyMs);
  if (schedule.kind === "cron" && typeof schedule.expr === "string") return cronText(schedule.expr.trim());
  return "";
}
