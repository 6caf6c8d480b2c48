import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { pinTimeZoneAndLocale } from "../fixed-clock";
import { endOfDay, occursOn, scheduleText, startOfDay, timeLabel, timeOnDay } from "./cron-schedule";
import type { CronJob } from "./cron-types";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());

// 2026-03-02 is a Monday.
const day = (d: number, month = 3, year = 2026) => new Date(year, month - 1, d);
const cron = (expr: string, extra: Partial<CronJob> = {}): CronJob => ({ id: expr, schedule: { kind: "cron", expr }, ...extra });
const daysOfWeek = (job: CronJob) => [1, 2, 3, 4, 5, 6, 7].filter((d) => occursOn(job, day(d))).map((d) => day(d).getDay());
const shownTime = (job: CronJob, on: Date) => timeLabel(timeOnDay(job, on), on);

describe("cron schedules", () => {
  test.each([
    ["0 9 * * 1-5", "Weekdays at 9:00 AM", [1, 2, 3, 4, 5], "9:00 AM"],
    ["30 18 * * 0,6", "Weekends at 6:30 PM", [6, 0], "6:30 PM"],
    ["0 0 * * 7", "Every Sunday at 12:00 AM", [0], "12:00 AM"],
    ["0 0 * * 0,7", "Every Sunday at 12:00 AM", [0], "12:00 AM"],
    ["0 9 * * 6,7", "Weekends at 9:00 AM", [6, 0], "9:00 AM"],
    ["0 10 * * 1,3", "Monday, Wednesday at 10:00 AM", [1, 3], "10:00 AM"],
    ["*/15 * * * *", "Every 15 minutes", [1, 2, 3, 4, 5, 6, 0], "Any time"],
    ["*/1 * * * *", "Every 1 minutes", [1, 2, 3, 4, 5, 6, 0], "Any time"],
    ["* * * * *", "Every minute", [1, 2, 3, 4, 5, 6, 0], "Any time"],
    ["0 */2 * * *", "Every 2 hours", [1, 2, 3, 4, 5, 6, 0], "Any time"],
    ["5 * * * *", "Every hour", [1, 2, 3, 4, 5, 6, 0], "12:05 AM"],
    ["0 9 * * *", "Daily at 9:00 AM", [1, 2, 3, 4, 5, 6, 0], "9:00 AM"],
    ["15 13 * * *", "Daily at 1:15 PM", [1, 2, 3, 4, 5, 6, 0], "1:15 PM"],
    ["0 12 * * *", "Daily at 12:00 PM", [1, 2, 3, 4, 5, 6, 0], "12:00 PM"],
  ])("%s reads %j and occurs on weekdays %j at %s", (expr, text, weekdays, time) => {
    const job = cron(expr);
    expect(scheduleText(job)).toBe(text);
    expect(daysOfWeek(job).sort()).toEqual([...weekdays].sort());
    expect(shownTime(job, day(2))).toBe(time);
  });

  test.each([
    // A range or step as the first hour or minute item is no single time.
    ["0 9-17 * * *", "Daily"],
    ["*/5 9 * * *", "Daily"],
    ["0 9,17 * * *", "Daily at 9:00 AM"],
    ["0 8 1 * *", "Monthly on the 1st at 8:00 AM"],
    ["0 8 22 * *", "Monthly on the 22nd at 8:00 AM"],
    ["0 8 23 * *", "Monthly on the 23rd at 8:00 AM"],
    ["0 8 12 * *", "Monthly on the 12th at 8:00 AM"],
    ["0 8 1,15 * *", "Monthly on the 1,15th at 8:00 AM"],
    ["0 8 25 12 *", "December 25 at 8:00 AM"],
    ["0 8 25 13 *", "13 25 at 8:00 AM"],
    ["0 8 1 1 1", "0 8 1 1 1"],
    ["not a cron", "not a cron"],
  ])("%s reads %j", (expr, text) => {
    expect(scheduleText(cron(expr))).toBe(text);
  });

  test("a range in the hour is no step for the time of day: placed on its next-run day at the range's start", () => {
    const next = new Date(2026, 2, 4, 9).getTime();
    const job = cron("0 9-17 * * *", { state: { nextRunAtMs: next } });
    expect([1, 2, 3, 4, 5].filter((d) => occursOn(job, day(d)))).toEqual([4]);
    expect(shownTime(job, day(4))).toBe("9:00 AM");
  });

  test("day of month and weekday both restricted: either one matches", () => {
    const job = cron("0 9 1 * 1");
    const march = Array.from({ length: 31 }, (_, i) => i + 1).filter((d) => occursOn(job, day(d)));
    expect(march).toEqual([1, 2, 9, 16, 23, 30]);
  });

  test("a month list that lacks the day's month means no", () => {
    expect(occursOn(cron("0 8 25 12 *"), day(25, 12))).toBe(true);
    expect(occursOn(cron("0 8 25 12 *"), day(25, 11))).toBe(false);
  });

  test("a step in day of month, month or weekday falls back to the next run's day", () => {
    const job = cron("0 9 */2 * *", { state: { nextRunAtMs: new Date(2026, 2, 3, 9).getTime() } });
    expect([1, 2, 3, 4].filter((d) => occursOn(job, day(d)))).toEqual([3]);
  });

  test("*/15 * * * * takes its time from the next or last run that falls on the day", () => {
    const job = cron("*/15 * * * *", {
      state: { nextRunAtMs: new Date(2026, 2, 2, 14, 45).getTime(), lastRunAtMs: new Date(2026, 2, 1, 23, 30).getTime() },
    });
    expect(shownTime(job, day(2))).toBe("2:45 PM");
    expect(shownTime(job, day(1))).toBe("11:30 PM");
    expect(shownTime(job, day(3))).toBe("Any time");
  });

  test("a job created after the day's end does not occur; one created during the day does", () => {
    const created = new Date(2026, 2, 3, 10).getTime();
    expect(occursOn(cron("0 9 * * *", { createdAtMs: created }), day(2))).toBe(false);
    expect(occursOn(cron("0 9 * * *", { createdAtMs: created }), day(3))).toBe(true);
  });
});

describe("interval and one-off jobs", () => {
  const every = (everyMs: number, extra: Partial<CronJob> = {}): CronJob => ({ id: "e", schedule: { kind: "every", everyMs }, ...extra });

  test("90 minutes anchored at 23:00 runs next at 00:30 the following day", () => {
    const job = every(90 * 60_000, { schedule: { kind: "every", everyMs: 90 * 60_000, anchorMs: new Date(2026, 2, 1, 23).getTime() } });
    expect(occursOn(job, day(28, 2))).toBe(false);
    expect(shownTime(job, day(1))).toBe("11:00 PM");
    expect(shownTime(job, day(2))).toBe("12:30 AM");
  });

  test("the anchor is createdAtMs when anchorMs is missing; without either, every day with no time", () => {
    const created = every(3_600_000, { createdAtMs: new Date(2026, 2, 2, 10, 20).getTime() });
    expect(occursOn(created, day(1))).toBe(false);
    expect(shownTime(created, day(2))).toBe("10:20 AM");
    expect(shownTime(created, day(3))).toBe("12:20 AM");
    const floating = every(3_600_000);
    expect(occursOn(floating, day(1))).toBe(true);
    expect(shownTime(floating, day(1))).toBe("Any time");
  });

  test("an interval job created tomorrow does not occur today", () => {
    expect(occursOn(every(60_000, { createdAtMs: day(3).getTime() + 1 }), day(2))).toBe(false);
  });

  test.each([
    [86_400_000, "Every day"],
    [3 * 86_400_000, "Every 3 days"],
    [3_600_000, "Every hour"],
    [5_400_000, "Every 2 hours"],
    [60_000, "Every minute"],
    [900_000, "Every 15 minutes"],
    [1_000, "Every second"],
    [30_000, "Every 30 seconds"],
  ])("every %i ms reads %j", (everyMs, text) => {
    expect(scheduleText(every(everyMs))).toBe(text);
  });

  test("a one-off job occurs on its day at its time", () => {
    const job: CronJob = { id: "a", schedule: { kind: "at", at: "2026-03-05T14:30:00-05:00" } };
    expect([4, 5, 6].filter((d) => occursOn(job, day(d)))).toEqual([5]);
    expect(shownTime(job, day(5))).toBe("2:30 PM");
    expect(scheduleText(job)).toBe("Once at 3/5/2026, 2:30:00 PM");
  });
});

test("the day of the spring daylight-saving change is 23 hours long and keeps its own date", () => {
  const change = day(8);
  expect(endOfDay(change) - startOfDay(change).getTime() + 1).toBe(23 * 3_600_000);
  const job: CronJob = { id: "late", schedule: { kind: "at", at: "2026-03-08T23:30:00-04:00" } };
  expect(occursOn(job, change)).toBe(true);
  expect(occursOn(job, day(9))).toBe(false);
  expect(shownTime(job, change)).toBe("11:30 PM");
});
