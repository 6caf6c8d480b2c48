// The pieces the calendar's three views are built of: event chips, the hour
// grid with its timed events, and the small month of the day view.

import { ChevronLeft, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { cn } from "@/lib/utils";
import {
  FADED_TEXT,
  HOUR_HEIGHT,
  INITIAL_SCROLL,
  layoutTimedEvents,
  PALETTES,
  runKey,
  THEME,
  visibleDays,
  type CalendarEvent,
  type PaletteName,
} from "./calendar-model";
import { addDays, dayKey, occursOn, startOfDay } from "./cron-schedule";
import { jobLabel, type CronJob, type CronRunEntry } from "./cron-types";

export interface ChipContext {
  colours: Map<string, PaletteName>;
  runs: Map<string, CronRunEntry>;
  onOpen: (event: CalendarEvent) => void;
}

const RUN_DOT: Record<string, string> = { ok: "#12b76a", error: "#f04438" };

export function EventChip({ event, ctx, block }: { event: CalendarEvent; ctx: ChipContext; block?: boolean }) {
  const palette = PALETTES[ctx.colours.get(event.job.id) ?? "gray"];
  const run = ctx.runs.get(runKey(event.job.id, event.day));
  const dot = run ? RUN_DOT[run.status ?? ""] : undefined;
  const label = jobLabel(event.job);
  // A disabled job's chip fades to white with grey text, which stays readable.
  const faded = event.job.enabled === false;
  const colour = faded ? FADED_TEXT : palette.title;
  return (
    <button
      type="button"
      title={`${label} · ${event.timeLabel}`}
      onClick={() => ctx.onOpen(event)}
      data-faded={faded || undefined}
      style={{
        backgroundColor: faded ? "#ffffff" : palette.background,
        color: colour,
        boxShadow: `inset 0 0 0 1px ${palette.ring}`,
      }}
      className={cn(
        "flex w-full min-w-0 items-center gap-1 rounded-md px-1.5 text-left text-xs hover:brightness-95",
        block ? "h-full flex-col items-start py-1" : "py-0.5",
      )}
    >
      <span className="flex w-full min-w-0 items-center gap-1">
        {dot && <span aria-label={`Run ${run?.status}`} className="h-1.5 w-1.5 shrink-0 rounded-full" style={{ backgroundColor: dot }} />}
        <span className="truncate font-medium">{label}</span>
      </span>
      {/* The palette's lighter time colour is too faint for small text on its own tint. */}
      {block && <span style={{ color: colour }}>{event.timeLabel}</span>}
    </button>
  );
}

const HOUR_LABELS = Array.from({ length: 24 }, (_, h) => `${h % 12 === 0 ? 12 : h % 12} ${h < 12 ? "AM" : "PM"}`);

/** 24 rows of 96 px; each day a column of its timed events, and a red line at the current time. */
export function HourGrid({
  days,
  byDay,
  ctx,
  now,
}: {
  days: Date[];
  byDay: Map<string, CalendarEvent[]>;
  ctx: ChipContext;
  now: Date;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = INITIAL_SCROLL;
  }, []);
  const nowTop = ((now.getHours() * 60 + now.getMinutes()) / 60) * HOUR_HEIGHT;
  return (
    <div ref={scroller} data-testid="hour-grid" className="min-h-0 flex-1 overflow-y-auto">
      <div className="relative flex" style={{ height: 24 * HOUR_HEIGHT }}>
        <div className="w-[72px] shrink-0" style={{ backgroundColor: THEME.shade }}>
          {HOUR_LABELS.map((label, hour) => (
            <div key={label} className="pr-2 text-right text-[11px] text-ink-tertiary" style={{ height: HOUR_HEIGHT }}>
              <span className={cn("relative", hour > 0 && "-top-2")}>{label}</span>
            </div>
          ))}
        </div>
        {days.map((day) => {
          const isToday = dayKey(day) === dayKey(now);
          return (
            <div
              key={dayKey(day)}
              data-day={dayKey(day)}
              className="relative flex-1 border-l"
              style={{
                borderColor: THEME.grid,
                // A line at the top of every hour, level with its label.
                backgroundImage: `repeating-linear-gradient(to bottom, ${THEME.grid} 0, ${THEME.grid} 1px, transparent 1px, transparent ${HOUR_HEIGHT}px)`,
              }}
            >
              {layoutTimedEvents(byDay.get(dayKey(day)) ?? []).map((placed) => (
                <div
                  key={placed.event.job.id}
                  data-job={placed.event.job.id}
                  className="absolute p-0.5"
                  style={{
                    top: placed.top,
                    height: placed.height,
                    left: `${placed.leftPercent}%`,
                    width: `${placed.widthPercent}%`,
                  }}
                >
                  <EventChip event={placed.event} ctx={ctx} block />
                </div>
              ))}
              {isToday && (
                <div aria-hidden className="pointer-events-none absolute right-0 left-0 z-10" style={{ top: nowTop }}>
                  <div className="absolute -top-1 -left-1 h-2 w-2 rounded-full bg-red-500" />
                  <div className="h-px bg-red-500" />
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

const WEEKDAY_HEADS = ["Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"];

/** A day button's name: the whole date, with the day's number as the button shows it. */
export const dayName = (day: Date) =>
  day.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric", year: "numeric" });

/** The day view's own month: follows the focus into other months, moves on its own too. */
export function SideMonth({
  focus,
  today,
  jobs,
  onPick,
}: {
  focus: Date;
  today: Date;
  jobs: CronJob[];
  onPick: (day: Date) => void;
}) {
  const [month, setMonth] = useState(() => new Date(focus.getFullYear(), focus.getMonth(), 1));
  const focusMonth = `${focus.getFullYear()}-${focus.getMonth()}`;
  useEffect(() => {
    setMonth(new Date(focus.getFullYear(), focus.getMonth(), 1));
  }, [focusMonth]); // eslint-disable-line react-hooks/exhaustive-deps
  const days = visibleDays("month", month);
  return (
    <aside aria-label="Month" className="w-64 shrink-0 border-l p-3" style={{ borderColor: THEME.grid }}>
      <div className="mb-2 flex items-center justify-between">
        <button type="button" aria-label="Previous month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() - 1, 1))}>
          <ChevronLeft className="h-4 w-4 text-ink-secondary" />
        </button>
        <span className="text-sm font-semibold text-ink">
          {month.toLocaleDateString(undefined, { month: "long", year: "numeric" })}
        </span>
        <button type="button" aria-label="Next month" onClick={() => setMonth(new Date(month.getFullYear(), month.getMonth() + 1, 1))}>
          <ChevronRight className="h-4 w-4 text-ink-secondary" />
        </button>
      </div>
      <div className="grid grid-cols-7 gap-y-1 text-center text-xs">
        {WEEKDAY_HEADS.map((head) => (
          <span key={head} className="text-ink-tertiary">
            {head}
          </span>
        ))}
        {days.map((day) => {
          const key = dayKey(day);
          const isFocus = key === dayKey(focus);
          const isToday = key === dayKey(today);
          const busy = jobs.some((job) => occursOn(job, day));
          return (
            <button
              key={key}
              type="button"
              aria-label={dayName(day)}
              onClick={() => onPick(day)}
              className={cn(
                "relative mx-auto flex h-7 w-7 items-center justify-center rounded-full",
                isToday && !isFocus && "font-bold",
                isFocus ? "text-white" : "text-ink hover:bg-zinc-100",
              )}
              style={
                isFocus
                  ? { backgroundColor: THEME.accent }
                  : isToday
                    ? { color: THEME.accent }
                    : day.getMonth() !== month.getMonth()
                      ? { color: FADED_TEXT }
                      : undefined
              }
            >
              {day.getDate()}
              {busy && <span aria-hidden className="absolute bottom-0.5 h-1 w-1 rounded-full bg-current" />}
            </button>
          );
        })}
      </div>
    </aside>
  );
}

/** Re-renders every `ms` with the current time. */
export function useNow(ms: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

/** The start of today, renewed just after each local midnight. */
export function useToday(): Date {
  const [today, setToday] = useState(() => startOfDay(new Date()));
  useEffect(() => {
    const untilMidnight = addDays(today, 1).getTime() - Date.now() + 500;
    const timer = setTimeout(() => setToday(startOfDay(new Date())), Math.max(0, untilMidnight));
    return () => clearTimeout(timer);
  }, [today]);
  return today;
}

export const WIDE_WINDOW_PX = 1100;

/** Whether the window is wide enough for the day view's side month. */
export function useWideWindow(): boolean {
  const [wide, setWide] = useState(() => window.innerWidth >= WIDE_WINDOW_PX);
  useEffect(() => {
    const onResize = () => setWide(window.innerWidth >= WIDE_WINDOW_PX);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return wide;
}
