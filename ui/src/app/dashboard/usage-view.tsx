// The "Usage" tab: lifetime figures, the last 30 days, token breakdowns and a
// table per day.

import { RefreshCw } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import type { UsageSummary } from "@/lib/gateway";
import {
  barHeight,
  breakdownRows,
  chartDays,
  dailyRows,
  dayLabel,
  formatCost,
  formatTokens,
  newestFirst,
  type UsageDayRow,
} from "./usage-format";

export interface UsageViewProps {
  summary: UsageSummary | null;
  loading: boolean;
  onRefresh: () => Promise<unknown> | void;
}

export function UsageView({ summary, loading, onRefresh }: UsageViewProps) {
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await onRefresh();
    } finally {
      setRefreshing(false);
    }
  };
  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-5 p-6">
      <div className="flex items-center justify-between">
        <h1 className="text-xl font-semibold text-ink">Usage</h1>
        <Button variant="outline" size="sm" disabled={loading || refreshing} onClick={() => void refresh()}>
          <RefreshCw className={loading || refreshing ? "h-3.5 w-3.5 animate-spin" : "h-3.5 w-3.5"} />
          {loading || refreshing ? "Refreshing…" : "Refresh"}
        </Button>
      </div>
      {summary ? (
        <UsageBody summary={summary} />
      ) : loading ? (
        <p className="text-sm text-ink-secondary">Loading usage…</p>
      ) : (
        <p className="text-sm text-ink-secondary">No usage data available. Send messages in Chat to see stats.</p>
      )}
    </div>
  );
}

function UsageBody({ summary }: { summary: UsageSummary }) {
  const rows = dailyRows(summary.daily);
  const messages = typeof summary.messages_lifetime === "number" ? summary.messages_lifetime : 0;
  const breakdown = summary.token_breakdown ?? ({} as UsageSummary["token_breakdown"]);
  return (
    <>
      <div className="grid grid-cols-2 gap-4">
        <Figure label="Messages" value={messages.toLocaleString()} />
        <Figure label="Total Cost" value={formatCost(summary.cost_lifetime)} />
      </div>
      <DailyChart rows={rows} />
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Breakdown title="By Model" map={breakdown.model_breakdown} />
        <Breakdown title="By Provider" map={breakdown.provider_breakdown} />
      </div>
      <DailyTable rows={rows} />
    </>
  );
}

const Panel = ({ title, aside, children }: { title: string; aside?: string; children: React.ReactNode }) => (
  <section aria-label={title} className="rounded-xl border border-line bg-white p-4">
    <div className="mb-3 flex items-baseline justify-between">
      <h2 className="text-sm font-semibold text-ink">{title}</h2>
      {aside && <span className="text-xs text-ink-tertiary">{aside}</span>}
    </div>
    {children}
  </section>
);

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-xl border border-line bg-white p-4">
      <p className="text-xs font-medium text-ink-secondary">{label}</p>
      <p className="mt-1 text-2xl font-semibold text-ink">{value}</p>
    </div>
  );
}

function DailyChart({ rows }: { rows: UsageDayRow[] }) {
  const days = chartDays(rows);
  const largest = Math.max(...days.map((d) => d.messages));
  if (largest <= 0) {
    return (
      <Panel title="Daily Activity">
        <p className="text-sm text-ink-secondary">No daily data yet.</p>
      </Panel>
    );
  }
  return (
    <Panel title="Daily Activity" aside="last 30 days">
      <div className="flex h-40 items-end gap-1" role="list" aria-label="Messages per day">
        {days.map((day) => (
          <div key={day.date} role="listitem" className="group relative flex h-full flex-1 items-end">
            <div
              data-date={day.date}
              style={{ height: `${barHeight(day.messages, largest)}%` }}
              className="w-full rounded-t bg-accent/70 group-hover:bg-accent"
            />
            <div className="pointer-events-none absolute bottom-full left-1/2 z-10 mb-1 hidden -translate-x-1/2 whitespace-nowrap rounded bg-zinc-900 px-2 py-1 text-[11px] text-white group-hover:block">
              <div className="font-medium">{dayLabel(day.date)}</div>
              <div>
                {day.messages} {day.messages === 1 ? "msg" : "msgs"}
              </div>
              {day.tokens > 0 && <div>{formatTokens(day.tokens)} tokens</div>}
              {day.cost !== null && day.cost > 0 && <div>{formatCost(day.cost)}</div>}
            </div>
          </div>
        ))}
      </div>
      <div className="mt-2 flex justify-between text-[11px] text-ink-tertiary">
        <span>{dayLabel(days[0].date)}</span>
        <span>{dayLabel(days[days.length - 1].date)}</span>
      </div>
    </Panel>
  );
}

function Breakdown({ title, map }: { title: string; map: unknown }) {
  const entries = breakdownRows(map);
  return (
    <Panel title={title}>
      {entries.length === 0 ? (
        <p className="text-sm text-ink-secondary">No data.</p>
      ) : (
        <ul className="flex flex-col gap-2">
          {entries.map((entry) => (
            <li key={entry.name} className="text-sm">
              <div className="flex justify-between gap-2">
                <span className="truncate text-ink">{entry.name === "" ? "—" : entry.name}</span>
                <span className="shrink-0 text-ink-secondary">{formatTokens(entry.tokens)}</span>
              </div>
              <div className="mt-1 h-1.5 rounded-full bg-zinc-100">
                <div className="h-full rounded-full bg-accent" style={{ width: `${entry.share}%` }} />
              </div>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

function DailyTable({ rows }: { rows: UsageDayRow[] }) {
  return (
    <Panel title="Daily Breakdown">
      {rows.length === 0 ? (
        <p className="text-sm text-ink-secondary">No daily data yet.</p>
      ) : (
        <table className="w-full text-sm">
          <thead>
            <tr className="border-b border-line text-left text-xs text-ink-secondary">
              <th className="py-2 font-medium">Date</th>
              <th className="py-2 text-right font-medium">Messages</th>
              <th className="py-2 text-right font-medium">Tokens</th>
              <th className="py-2 text-right font-medium">Cost</th>
            </tr>
          </thead>
          <tbody>
            {newestFirst(rows).map((row) => (
              <tr key={row.date} className="border-b border-line/60 last:border-0">
                <td className="py-1.5 text-ink">{dayLabel(row.date)}</td>
                <td className="py-1.5 text-right text-ink">{row.messages.toLocaleString()}</td>
                <td className="py-1.5 text-right text-ink">{formatTokens(row.tokens)}</td>
                <td className="py-1.5 text-right text-ink">{formatCost(row.cost)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Panel>
  );
}
