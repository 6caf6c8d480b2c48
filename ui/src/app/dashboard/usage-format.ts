// Figures of the usage view, kept apart from the rendering so the tables run alone.

import { localDate } from "@/lib/gateway/queries";

export interface UsageDayRow {
  date: string;
  messages: number;
  tokens: number;
  cost: number | null;
}

export function formatTokens(tokens: number): string {
  if (tokens < 1_000) return String(tokens);
  if (tokens < 1_000_000) return `${(tokens / 1_000).toFixed(1)}K`;
  return `${(tokens / 1_000_000).toFixed(1)}M`;
}

export function formatCost(cost: unknown): string {
  if (typeof cost !== "number" || !(cost > 0)) return "—";
  return cost < 0.01 ? `$${cost.toFixed(4)}` : `$${cost.toFixed(2)}`;
}

/** Noon of the date, so a UTC midnight never shifts it to the day before. */
export function dayLabel(date: string): string {
  const [y, m, d] = date.split("-").map(Number);
  const noon = new Date(y, (m || 1) - 1, d || 1, 12);
  return noon.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** The rows of `daily`, whatever shape they came in, with missing fields as nothing. */
export function dailyRows(daily: unknown): UsageDayRow[] {
  if (!Array.isArray(daily)) return [];
  return daily
    .filter((row) => row !== null && typeof row === "object" && typeof row.date === "string")
    .map((row) => ({
      date: row.date as string,
      messages: num(row.messages),
      tokens: num(row.tokens),
      cost: typeof row.cost === "number" && Number.isFinite(row.cost) ? row.cost : null,
    }));
}

/** The 30 local days ending today, oldest first, each with its row or nothing. */
export function chartDays(rows: UsageDayRow[], today: Date = new Date()): UsageDayRow[] {
  const byDate = new Map(rows.map((row) => [row.date, row]));
  const days: UsageDayRow[] = [];
  for (let back = 29; back >= 0; back--) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back, 12);
    const date = localDate(day);
    days.push(byDate.get(date) ?? { date, messages: 0, tokens: 0, cost: null });
  }
  return days;
}

/** Bar height in percent: the share of the busiest day, never under 2 %. */
export function barHeight(messages: number, largest: number): number {
  return Math.max(2, (messages / Math.max(largest, 1)) * 100);
}

/** Newest first, by the date itself. */
export function newestFirst(rows: UsageDayRow[]): UsageDayRow[] {
  return [...rows].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

/** Entries above 0, largest first, with their share of the total (at least 1 %). */
export function breakdownRows(map: unknown): { name: string; tokens: number; share: number }[] {
  if (map === null || typeof map !== "object") return [];
  const entries = Object.entries(map as Record<string, unknown>)
    .map(([name, tokens]) => ({ name, tokens: num(tokens) }))
    .filter((entry) => entry.tokens > 0)
    .sort((a, b) => b.tokens - a.tokens);
  const total = entries.reduce((sum, entry) => sum + entry.tokens, 0);
  return entries.map((entry) => ({ ...entry, share: Math.max(1, (entry.tokens / total) * 100) }));
}
