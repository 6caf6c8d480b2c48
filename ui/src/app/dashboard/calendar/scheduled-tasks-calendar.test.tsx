import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { pinTimeZoneAndLocale } from "../fixed-clock";
import type { CronJob, CronRunEntry } from "./cron-types";
import { ScheduledTasksCalendar, type ScheduledTasksCalendarProps } from "./scheduled-tasks-calendar";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  // Wednesday 2026-03-18, 10:00 in New York.
  vi.setSystemTime(new Date("2026-03-18T14:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
  window.innerWidth = 1024;
});

const daily = (id: string, hour: number, extra: Partial<CronJob> = {}): CronJob => ({
  id,
  name: id,
  enabled: true,
  schedule: { kind: "cron", expr: `0 ${hour} * * *` },
  payload: { kind: "agentTurn", message: `  do ${id}  ` },
  ...extra,
});

function show(overrides: Partial<ScheduledTasksCalendarProps> = {}) {
  const props: ScheduledTasksCalendarProps = {
    status: { enabled: true },
    jobs: [],
    runs: [],
    loading: false,
    error: null,
    onRefresh: vi.fn(async () => {}),
    highlightJobId: null,
    onHighlightConsumed: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<ScheduledTasksCalendar {...props} />) };
}

describe("scheduled tasks calendar", () => {
  test("opens on the week of today with its range, auto-run state and error banner", () => {
    show({ status: { enabled: false }, error: "Couldn't load scheduled tasks: boom" });
    expect(screen.getByRole("heading", { name: "March 2026" })).toBeTruthy();
    expect(screen.getByText("Mar 15, 2026 – Mar 21, 2026")).toBeTruthy();
    expect(screen.getByText("Auto-run Off")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load scheduled tasks: boom");
    for (const name of ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]) expect(screen.getByText(name)).toBeTruthy();
    fireEvent.click(screen.getByText("Next"));
    expect(screen.getByText("Mar 22, 2026 – Mar 28, 2026")).toBeTruthy();
    fireEvent.click(screen.getByText("Today"));
    expect(screen.getByText("Mar 15, 2026 – Mar 21, 2026")).toBeTruthy();
  });

  test("week view places timed jobs on the hour grid with the label and time as hover text", () => {
    show({ jobs: [daily("Standup", 9)] });
    const chips = screen.getAllByTitle("Standup · 9:00 AM");
    expect(chips).toHaveLength(7);
    const block = chips[0].parentElement as HTMLElement;
    expect(block.style.top).toBe("864px");
    expect(block.style.height).toBe("48px");
    expect((screen.getByTestId("hour-grid") as HTMLElement).scrollTop).toBe(652);
  });

  test("a month cell shows four chips and the rest as a link that opens the day", () => {
    const jobs = [6, 7, 8, 9, 10, 11].map((h) => daily(`Job ${h}`, h));
    show({ jobs });
    fireEvent.keyDown(screen.getByRole("combobox", { name: "View" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("option", { name: "Month view" }));
    const cell = document.querySelector('[data-day="2026-03-18"]') as HTMLElement;
    expect(within(cell).getAllByRole("button", { name: /Job/ })).toHaveLength(4);
    fireEvent.click(within(cell).getByText("2 more…"));
    expect(screen.getByRole("heading", { name: "Wednesday, March 18, 2026" })).toBeTruthy();
    expect(screen.getByText("All day")).toBeTruthy();
  });

  test("the details dialog shows the day's latest run, then the task", () => {
    const job = daily("Digest", 9, { state: { nextRunAtMs: new Date(2026, 2, 19, 9).getTime() } });
    const runs: CronRunEntry[] = [
      { jobId: "Digest", ts: new Date(2026, 2, 17, 9).getTime(), status: "ok", durationMs: 1500, model: "m1", summary: "early" },
      {
        jobId: "Digest",
        ts: new Date(2026, 2, 17, 21).getTime(),
        runAtMs: new Date(2026, 2, 17, 21).getTime(),
        status: "error",
        durationMs: 2340,
        error: "quota exceeded",
      },
    ];
    show({ jobs: [job], runs });
    const tuesday = screen.getAllByTitle("Digest · 9:00 AM")[2];
    expect(within(tuesday).getByLabelText("Run error")).toBeTruthy();
    fireEvent.click(tuesday);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Daily at 9:00 AM")).toBeTruthy();
    expect(within(dialog).getByText("Tuesday, March 17, 2026")).toBeTruthy();
    expect(within(dialog).getByText("Failed")).toBeTruthy();
    expect(within(dialog).getByText("2.3s")).toBeTruthy();
    expect(within(dialog).getByText("3/17/2026, 9:00:00 PM")).toBeTruthy();
    expect(within(dialog).getByText("quota exceeded")).toBeTruthy();
    expect(within(dialog).queryByText("early")).toBeNull();
    fireEvent.click(within(dialog).getByRole("tab", { name: "Task" }));
    expect(within(dialog).getByText("Enabled")).toBeTruthy();
    expect(within(dialog).getByText("do Digest")).toBeTruthy();
  });

  test("a past day without a run and a future day say so", () => {
    const job = daily("Digest", 9, { state: { nextRunAtMs: new Date(2026, 2, 19, 9).getTime() } });
    show({ jobs: [job] });
    fireEvent.click(screen.getAllByTitle("Digest · 9:00 AM")[1]);
    expect(screen.getByText("No run data available for this date.")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    fireEvent.click(screen.getAllByTitle("Digest · 9:00 AM")[5]);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Scheduled")).toBeTruthy();
    expect(within(dialog).getByText("9:00 AM")).toBeTruthy();
    expect(within(dialog).getByText("3/19/2026, 9:00:00 AM")).toBeTruthy();
  });

  test("a highlighted job opens for today without a time and is consumed", () => {
    const { props } = show({ jobs: [daily("Fresh", 15)], highlightJobId: "Fresh" });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Wednesday, March 18, 2026")).toBeTruthy();
    expect(within(dialog).getByText("Any time")).toBeTruthy();
    expect(props.onHighlightConsumed).toHaveBeenCalledOnce();
  });

  test("the day view's side month shows only on wide windows", () => {
    window.innerWidth = 1400;
    show({ jobs: [daily("Standup", 9)] });
    fireEvent.keyDown(screen.getByRole("combobox", { name: "View" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("option", { name: "Day view" }));
    const month = screen.getByRole("complementary", { name: "Month" });
    for (const head of ["Su", "Mo", "Sa"]) expect(within(month).getByText(head)).toBeTruthy();
    fireEvent.click(within(month).getByRole("button", { name: "Friday, March 20, 2026" }));
    expect(screen.getByRole("heading", { name: "Friday, March 20, 2026" })).toBeTruthy();
    window.innerWidth = 800;
    fireEvent(window, new Event("resize"));
    expect(screen.queryByRole("complementary", { name: "Month" })).toBeNull();
  });

  test("Refresh waits for the reload and is disabled meanwhile", async () => {
    let finish: () => void = () => {};
    const onRefresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    show({ onRefresh });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect((screen.getByRole("button", { name: "Refreshing…" }) as HTMLButtonElement).disabled).toBe(true);
    finish();
    await screen.findByRole("button", { name: "Refresh" });
  });
});
