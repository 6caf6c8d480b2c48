import { afterAll, beforeAll, expect, test } from "vitest";
import { pinTimeZoneAndLocale } from "../fixed-clock";
import { eventOf, eventsByDay, jobColours, layoutTimedEvents, moveFocus, runKey, runMap, visibleDays } from "./calendar-model";
import { dayKey } from "./cron-schedule";
import type { CronJob } from "./cron-types";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());

const at = (id: string, hour: number, minute: number): CronJob => ({
  id,
  name: id,
  schedule: { kind: "cron", expr: `${minute} ${hour} * * *` },
});
// Built after the zone is pinned.
let monday: Date;
beforeAll(() => {
  monday = new Date(2026, 2, 2);
});

test("overlapping events share a cluster's columns; a later one starts a new full-width cluster", () => {
  const events = [at("a", 9, 0), at("b", 9, 10), at("c", 9, 35), at("d", 10, 5)].map((job) => eventOf(job, monday));
  const placed = Object.fromEntries(layoutTimedEvents(events).map((p) => [p.event.job.id, p]));
  expect(placed.a).toMatchObject({ column: 0, columns: 2, leftPercent: 0, widthPercent: 50, top: 864, height: 48 });
  expect(placed.b).toMatchObject({ column: 1, columns: 2, leftPercent: 50, widthPercent: 50 });
  expect(placed.c).toMatchObject({ column: 0, columns: 2 });
  expect(placed.c.top).toBeCloseTo((9 + 35 / 60) * 96);
  expect(placed.d).toMatchObject({ column: 0, columns: 1, leftPercent: 0, widthPercent: 100 });
});

test("the latest run of a job on a day wins; runs without a job id or a finite time are skipped", () => {
  const morning = new Date(2026, 2, 2, 9).getTime();
  const evening = new Date(2026, 2, 2, 21).getTime();
  const map = runMap([
    { jobId: "j", ts: evening, status: "error" },
    { jobId: "j", ts: morning, status: "ok" },
    { jobId: "j", ts: Number.NaN, status: "ok" },
    { ts: evening + 1, status: "ok" },
  ]);
  expect(map.size).toBe(1);
  expect(map.get(runKey("j", monday))?.status).toBe("error");
  // 23:30 in New York is already the next day in UTC; the key keeps the local day.
  const late = runMap([{ jobId: "j", ts: new Date(2026, 2, 2, 23, 30).getTime() }]);
  expect([...late.keys()]).toEqual(["j:2026-03-02"]);
});

test("colours cycle gray, blue, pink, orange by creation time", () => {
  const jobs = [5, 1, 3, 2, 4].map((t) => ({ id: `j${t}`, createdAtMs: t }) as CronJob);
  const colours = jobColours(jobs);
  expect(["j1", "j2", "j3", "j4", "j5"].map((id) => colours.get(id))).toEqual(["gray", "blue", "pink", "orange", "gray"]);
});

test("events of a day: enabled jobs first by label, then by time and label; days without events are left out", () => {
  const jobs: CronJob[] = [
    { ...at("Zeta", 8, 0), enabled: true },
    { ...at("alpha", 8, 0), enabled: true },
    { ...at("Beta", 7, 0), enabled: false },
    { id: "untimed", name: "Anytime", schedule: { kind: "every", everyMs: 3_600_000 } },
    { id: "once", name: "Once", schedule: { kind: "at", at: "2026-03-03T10:00:00-05:00" } },
  ];
  const byDay = eventsByDay(jobs, [monday, new Date(2026, 2, 3)]);
  expect(byDay.get("2026-03-02")?.map((e) => e.job.id)).toEqual(["Beta", "alpha", "Zeta", "untimed"]);
  expect(byDay.get("2026-03-03")?.map((e) => e.job.id)).toContain("once");
  expect(eventsByDay([jobs[4]], [monday]).size).toBe(0);
});

test("visible days and navigation of each view", () => {
  const focus = new Date(2026, 2, 18);
  const month = visibleDays("month", focus);
  expect([dayKey(month[0]), dayKey(month[month.length - 1]), month.length]).toEqual(["2026-03-01", "2026-04-04", 35]);
  const week = visibleDays("week", focus);
  expect([dayKey(week[0]), dayKey(week[6])]).toEqual(["2026-03-15", "2026-03-21"]);
  // The week holding the spring change still has seven distinct days.
  expect(new Set(visibleDays("week", new Date(2026, 2, 8)).map(dayKey)).size).toBe(7);
  expect(dayKey(moveFocus("month", focus, 1))).toBe("2026-04-01");
  expect(dayKey(moveFocus("week", focus, -1))).toBe("2026-03-11");
  expect(dayKey(moveFocus("day", new Date(2026, 2, 8), 1))).toBe("2026-03-09");
});
