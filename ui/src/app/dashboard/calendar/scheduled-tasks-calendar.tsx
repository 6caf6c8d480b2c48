// The "Scheduled Tasks" tab: the active agent's jobs on a month, week or day
// calendar with the outcome of each day's run.

import { RefreshCw } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { cn } from "@/lib/utils";
import {
  eventsByDay,
  FADED_TEXT,
  jobColours,
  moveFocus,
  runKey,
  runMap,
  THEME,
  visibleDays,
  type CalendarEvent,
  type ViewMode,
} from "./calendar-model";
import { dayName, EventChip, HourGrid, SideMonth, useNow, useToday, useWideWindow, type ChipContext } from "./calendar-parts";
import { dayKey } from "./cron-schedule";
import type { CronJob, CronRunEntry } from "./cron-types";
import { JobDetailsDialog } from "./job-details-dialog";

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

export const MONTH_CELL_CHIPS = 4;
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const VIEW_LABELS: Record<ViewMode, string> = { month: "Month view", week: "Week view", day: "Day view" };

const shortDate = (day: Date) => day.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });

function headerTexts(mode: ViewMode, focus: Date, days: Date[]) {
  if (mode === "day") {
    return {
      title: focus.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric", year: "numeric" }),
      range: shortDate(focus),
    };
  }
  const title = focus.toLocaleDateString(undefined, { month: "long", year: "numeric" });
  if (mode === "week") return { title, range: `${shortDate(days[0])} – ${shortDate(days[6])}` };
  const first = new Date(focus.getFullYear(), focus.getMonth(), 1);
  const last = new Date(focus.getFullYear(), focus.getMonth() + 1, 0);
  return { title, range: `${shortDate(first)} – ${shortDate(last)}` };
}

export function ScheduledTasksCalendar(props: ScheduledTasksCalendarProps) {
  const { jobs, highlightJobId, onHighlightConsumed } = props;
  const today = useToday();
  const now = useNow(60_000);
  const wide = useWideWindow();
  const [mode, setMode] = useState<ViewMode>("week");
  const [focus, setFocus] = useState<Date>(today);
  const [refreshing, setRefreshing] = useState(false);
  const [selected, setSelected] = useState<CalendarEvent | null>(null);

  const days = useMemo(() => visibleDays(mode, focus), [mode, focus]);
  const colours = useMemo(() => jobColours(jobs), [jobs]);
  const runs = useMemo(() => runMap(props.runs), [props.runs]);
  const byDay = useMemo(() => eventsByDay(jobs, days), [jobs, days]);
  const ctx: ChipContext = { colours, runs, onOpen: setSelected };

  useEffect(() => {
    if (!highlightJobId) return;
    const job = jobs.find((j) => j.id === highlightJobId);
    if (!job) return;
    setSelected({ day: today, job, sortKey: Infinity, timeLabel: "Any time", hour: null, minute: null });
    onHighlightConsumed();
  }, [highlightJobId, jobs]); // eslint-disable-line react-hooks/exhaustive-deps

  const refresh = async () => {
    setRefreshing(true);
    try {
      await props.onRefresh();
    } finally {
      setRefreshing(false);
    }
  };
  const openDay = (day: Date) => {
    setFocus(day);
    setMode("day");
  };

  const { title, range } = headerTexts(mode, focus, days);
  const busy = props.loading || refreshing;
  const autoRun = props.status?.enabled === true;

  return (
    <div className="flex h-full min-h-0 flex-col bg-white">
      <header className="flex flex-wrap items-center gap-3 border-b px-5 py-3" style={{ borderColor: THEME.grid }}>
        <div className="flex w-12 flex-col overflow-hidden rounded-lg border text-center" style={{ borderColor: THEME.grid }}>
          <span className="py-0.5 text-[10px] font-semibold text-ink-secondary" style={{ backgroundColor: THEME.shade }}>
            {focus.toLocaleDateString(undefined, { month: "short" }).toUpperCase()}
          </span>
          <span className="py-0.5 text-lg font-bold" style={{ color: THEME.accent }}>
            {focus.getDate()}
          </span>
        </div>
        <div className="min-w-0">
          <h1 className="text-lg font-semibold text-ink">{title}</h1>
          <p className="text-sm text-ink-secondary">{range}</p>
        </div>
        <div className="ml-auto flex flex-wrap items-center gap-2">
          <Button variant="outline" size="sm" onClick={() => setFocus(moveFocus(mode, focus, -1))}>
            Previous
          </Button>
          <Button variant="outline" size="sm" onClick={() => setFocus(today)}>
            Today
          </Button>
          <Button variant="outline" size="sm" onClick={() => setFocus(moveFocus(mode, focus, 1))}>
            Next
          </Button>
          <Select value={mode} onValueChange={(value) => setMode(value as ViewMode)}>
            <SelectTrigger aria-label="View" className="h-8 w-32">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {(Object.keys(VIEW_LABELS) as ViewMode[]).map((id) => (
                <SelectItem key={id} value={id}>
                  {VIEW_LABELS[id]}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          <Button variant="outline" size="sm" disabled={busy} onClick={() => void refresh()}>
            <RefreshCw className={cn("h-3.5 w-3.5", busy && "animate-spin")} />
            {busy ? "Refreshing…" : "Refresh"}
          </Button>
          <Badge variant="secondary" className={autoRun ? "bg-green-100 text-green-700" : "bg-red-100 text-red-700"}>
            Auto-run {autoRun ? "On" : "Off"}
          </Badge>
        </div>
      </header>
      {props.error && (
        <div role="alert" className="mx-5 mt-3 rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
          {props.error}
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col">
        {mode === "month" && <MonthGrid days={days} focus={focus} today={today} byDay={byDay} ctx={ctx} onOpenDay={openDay} />}
        {mode === "week" && <WeekGrid days={days} today={today} byDay={byDay} ctx={ctx} now={now} />}
        {mode === "day" && (
          <div className="flex min-h-0 flex-1">
            <div className="flex min-w-0 flex-1 flex-col">
              <div className="flex items-start gap-2 border-b px-3 py-2" style={{ borderColor: THEME.grid }}>
                <span className="w-[60px] shrink-0 pt-0.5 text-right text-[11px] text-ink-tertiary">All day</span>
                <div className="flex min-w-0 flex-1 flex-wrap gap-1">
                  {untimed(byDay, focus).map((event) => (
                    <div key={event.job.id} className="w-48">
                      <EventChip event={event} ctx={ctx} />
                    </div>
                  ))}
                </div>
              </div>
              <HourGrid days={days} byDay={byDay} ctx={ctx} now={now} />
            </div>
            {wide && <SideMonth focus={focus} today={today} jobs={jobs} onPick={setFocus} />}
          </div>
        )}
      </div>
      <JobDetailsDialog
        event={selected}
        run={selected ? runs.get(runKey(selected.job.id, selected.day)) : undefined}
        colour={selected ? (colours.get(selected.job.id) ?? "gray") : "gray"}
        today={today}
        onClose={() => setSelected(null)}
      />
    </div>
  );
}

const untimed = (byDay: Map<string, CalendarEvent[]>, day: Date) =>
  (byDay.get(dayKey(day)) ?? []).filter((event) => !Number.isFinite(event.sortKey));

function MonthGrid(props: {
  days: Date[];
  focus: Date;
  today: Date;
  byDay: Map<string, CalendarEvent[]>;
  ctx: ChipContext;
  onOpenDay: (day: Date) => void;
}) {
  return (
    <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <div className="grid grid-cols-7 border-b text-center text-xs font-medium text-ink-secondary" style={{ borderColor: THEME.grid, backgroundColor: THEME.shade }}>
        {WEEKDAYS.map((name) => (
          <div key={name} className="py-1.5">
            {name}
          </div>
        ))}
      </div>
      <div className="grid flex-1 grid-cols-7">
        {props.days.map((day) => {
          const key = dayKey(day);
          const events = props.byDay.get(key) ?? [];
          const isToday = key === dayKey(props.today);
          const outside = day.getMonth() !== props.focus.getMonth();
          return (
            <div
              key={key}
              data-day={key}
              className="flex min-h-28 flex-col gap-1 border-r border-b p-1"
              // Days outside the month fade by their shade and number, so their chips stay readable.
              style={{ borderColor: THEME.grid, backgroundColor: outside ? THEME.shade : undefined }}
            >
              <button
                type="button"
                aria-label={`Open ${dayName(day)}`}
                onClick={() => props.onOpenDay(day)}
                className={cn("flex h-6 w-6 items-center justify-center self-start rounded-full text-xs font-medium", isToday ? "text-white" : "text-ink hover:bg-zinc-100")}
                style={isToday ? { backgroundColor: THEME.accent } : outside ? { color: FADED_TEXT } : undefined}
              >
                {day.getDate()}
              </button>
              {events.slice(0, MONTH_CELL_CHIPS).map((event) => (
                <EventChip key={event.job.id} event={event} ctx={props.ctx} />
              ))}
              {events.length > MONTH_CELL_CHIPS && (
                <button
                  type="button"
                  onClick={() => props.onOpenDay(day)}
                  className="self-start px-1 text-xs font-medium"
                  style={{ color: THEME.accent }}
                >
                  {events.length - MONTH_CELL_CHIPS} more…
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function WeekGrid(props: { days: Date[]; today: Date; byDay: Map<string, CalendarEvent[]>; ctx: ChipContext; now: Date }) {
  const anyUntimed = props.days.some((day) => untimed(props.byDay, day).length > 0);
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex border-b" style={{ borderColor: THEME.grid, backgroundColor: THEME.shade }}>
        <div className="w-[72px] shrink-0" />
        {props.days.map((day) => {
          const isToday = dayKey(day) === dayKey(props.today);
          return (
            <div key={dayKey(day)} className="flex flex-1 flex-col items-center py-1.5 text-xs text-ink-secondary">
              <span>{WEEKDAYS[day.getDay()]}</span>
              <span
                className={cn("flex h-7 w-7 items-center justify-center rounded-full text-sm font-semibold", isToday ? "text-white" : "text-ink")}
                style={isToday ? { backgroundColor: THEME.accent } : undefined}
              >
                {day.getDate()}
              </span>
            </div>
          );
        })}
      </div>
      {anyUntimed && (
        <div className="flex border-b" style={{ borderColor: THEME.grid }}>
          <div className="w-[72px] shrink-0 pt-1 pr-2 text-right text-[11px] text-ink-tertiary">All day</div>
          {props.days.map((day) => (
            <div key={dayKey(day)} className="flex min-w-0 flex-1 flex-col gap-1 border-l p-1" style={{ borderColor: THEME.grid }}>
              {untimed(props.byDay, day).map((event) => (
                <EventChip key={event.job.id} event={event} ctx={props.ctx} />
              ))}
            </div>
          ))}
        </div>
      )}
      <HourGrid days={props.days} byDay={props.byDay} ctx={props.ctx} now={props.now} />
    </div>
  );
}
