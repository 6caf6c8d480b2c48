import { render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import type { UsageSummary } from "@/lib/gateway";
import { pinTimeZoneAndLocale } from "./fixed-clock";
import { barHeight, breakdownRows, chartDays, dayLabel, formatCost, formatTokens } from "./usage-format";
import { UsageView } from "./usage-view";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-03-18T14:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("usage figures", () => {
  test.each([
    [0.004, "$0.0040"],
    [1.5, "$1.50"],
    [0.01, "$0.01"],
    [0, "—"],
    [-2, "—"],
    [null, "—"],
    ["0.5", "—"],
  ])("cost %s shows %s", (cost, shown) => expect(formatCost(cost)).toBe(shown));

  test.each([
    [999, "999"],
    [1_250, "1.3K"],
    [999_949, "999.9K"],
    [2_000_000, "2.0M"],
  ])("%i tokens show %s", (tokens, shown) => expect(formatTokens(tokens)).toBe(shown));

  test("bars: share of the busiest day, never under 2 %", () => {
    expect(barHeight(1, 40)).toBe(2.5);
    expect(barHeight(0, 40)).toBe(2);
    expect(barHeight(0, 0)).toBe(2);
  });

  test("day labels are read at local noon, so the date never shifts a day", () => {
    expect(dayLabel("2026-03-01")).toBe("Mar 1");
    expect(dayLabel("2026-03-08")).toBe("Mar 8");
  });

  test("the chart covers the 30 local days ending today", () => {
    const days = chartDays([{ date: "2026-03-18", messages: 3, tokens: 1, cost: null }]);
    expect(days).toHaveLength(30);
    expect(days[0].date).toBe("2026-02-17");
    expect(days[29]).toMatchObject({ date: "2026-03-18", messages: 3 });
  });

  test("breakdowns keep counts above 0, largest first, each at least 1 % wide", () => {
    expect(breakdownRows({ a: 5, "": 1_000, zero: 0, tiny: 1 })).toEqual([
      { name: "", tokens: 1_000, share: expect.closeTo(99.4, 1) },
      { name: "a", tokens: 5, share: 1 },
      { name: "tiny", tokens: 1, share: 1 },
    ]);
  });
});

const summary = (daily: UsageSummary["daily"]): UsageSummary =>
  ({
    messages_lifetime: 12_345,
    cost_lifetime: 1.5,
    token_breakdown: { model_breakdown: { "anthropic::claude": 1_250 }, provider_breakdown: {} },
    daily,
  }) as unknown as UsageSummary;

const tableDates = () =>
  within(screen.getByRole("table"))
    .getAllByRole("row")
    .slice(1)
    .map((row) => row.firstElementChild?.textContent);

describe("usage view", () => {
  test("figures, chart, breakdowns and the table newest first, whatever order the days came in", () => {
    const days = [
      { date: "2026-03-10", messages: 40, tokens: 2_000_000, cost: 0.004 },
      { date: "2026-03-18", messages: 1, tokens: 999, cost: null },
      { date: "2026-03-12", messages: 0, tokens: 0, cost: null },
    ];
    const { unmount } = render(<UsageView summary={summary(days)} loading={false} onRefresh={() => {}} />);
    expect(screen.getByText("12,345")).toBeTruthy();
    expect(screen.getByText("$1.50")).toBeTruthy();
    expect(screen.getByText("last 30 days")).toBeTruthy();
    expect(screen.getByText("anthropic::claude")).toBeTruthy();
    expect(screen.getByText("1.3K")).toBeTruthy();
    expect(within(screen.getByRole("region", { name: "By Provider" })).getByText("No data.")).toBeTruthy();
    expect(tableDates()).toEqual(["Mar 18", "Mar 12", "Mar 10"]);
    const bar = (date: string) => (document.querySelector(`[data-date="${date}"]`) as HTMLElement).style.height;
    expect([bar("2026-03-10"), bar("2026-03-18"), bar("2026-03-12")]).toEqual(["100%", "2.5%", "2%"]);
    const sortedHeights = ["2026-03-10", "2026-03-18"].map(bar);
    unmount();
    render(<UsageView summary={summary([...days].sort((a, b) => a.date.localeCompare(b.date)))} loading={false} onRefresh={() => {}} />);
    expect(tableDates()).toEqual(["Mar 18", "Mar 12", "Mar 10"]);
    expect(["2026-03-10", "2026-03-18"].map(bar)).toEqual(sortedHeights);
  });

  test("usage only older than 30 days: the chart is empty while the table lists the days", () => {
    render(<UsageView summary={summary([{ date: "2026-01-02", messages: 7, tokens: 10, cost: 2 }])} loading={false} onRefresh={() => {}} />);
    expect(within(screen.getByRole("region", { name: "Daily Activity" })).getByText("No daily data yet.")).toBeTruthy();
    expect(tableDates()).toEqual(["Jan 2"]);
  });

  test("loading and empty states", () => {
    const { rerender } = render(<UsageView summary={null} loading onRefresh={() => {}} />);
    expect(screen.getByText("Loading usage…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Refreshing…" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<UsageView summary={null} loading={false} onRefresh={() => {}} />);
    expect(screen.getByText("No usage data available. Send messages in Chat to see stats.")).toBeTruthy();
  });
});
