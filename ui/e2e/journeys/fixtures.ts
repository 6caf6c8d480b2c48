// Scheduled tasks and usage figures for the journeys, made relative to the
// moment a journey starts, in the journeys' time zone (the page's and the
// gateway's "today" must be the same day).

export const TIME_ZONE = "America/New_York";
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

interface LocalParts {
  y: number;
  mo: number;
  d: number;
  h: number;
  mi: number;
}

function partsIn(ms: number): LocalParts {
  const fmt = new Intl.DateTimeFormat("en-US", {
    timeZone: TIME_ZONE,
    hourCycle: "h23",
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
  });
  const p = Object.fromEntries(fmt.formatToParts(new Date(ms)).map((x) => [x.type, Number(x.value)]));
  return { y: p.year, mo: p.month, d: p.day, h: p.hour, mi: p.minute };
}

/** The instant of a wall-clock time in the journeys' zone (day may run over or under the month). */
export function zonedMs(y: number, mo: number, d: number, h = 0, mi = 0): number {
  const wanted = Date.UTC(y, mo - 1, d, h, mi);
  let t = wanted;
  // Two corrections settle the zone's offset, across a change of it too.
  for (let i = 0; i < 2; i++) {
    const p = partsIn(t);
    t += wanted - Date.UTC(p.y, p.mo - 1, p.d, p.h, p.mi);
  }
  return t;
}

/** "YYYY-MM-DD" of an instant in the journeys' zone. */
export function localDate(ms: number): string {
  const p = partsIn(ms);
  return `${p.y}-${String(p.mo).padStart(2, "0")}-${String(p.d).padStart(2, "0")}`;
}

/** Instants of today's (offset by `days`) wall-clock times. */
export function day(now: number, days = 0) {
  const p = partsIn(now);
  return {
    at: (h: number, mi = 0) => zonedMs(p.y, p.mo, p.d + days, h, mi),
    date: () => localDate(zonedMs(p.y, p.mo, p.d + days, 12)),
  };
}

export const STANDUP_SUMMARY = "Posted the standup notes to the team channel.";

/** A job of the main agent as the gateway lists it. */
function job(id: string, name: string, schedule: object, message: string, more: object = {}) {
  return { id, name, enabled: true, agentId: "main", schedule, payload: { kind: "agentTurn", message }, state: {}, ...more };
}

/** Standup (daily at 9:00, an ok run today), Backup (every 90 minutes from 23:00 yesterday), a disabled one-off at 15:00. */
export function cronFixtures(now: number) {
  const today = day(now);
  const createdAtMs = now - 30 * 24 * HOUR;
  // The run happened today: at 9:00, or a minute ago when it is earlier than that.
  const ranAt = Math.max(today.at(0, 1), Math.min(today.at(9), now - MINUTE));
  const jobs = [
    job("standup", "Standup", { kind: "cron", expr: "0 9 * * *" }, "Post the standup notes.", {
      createdAtMs,
      state: { nextRunAtMs: day(now, 1).at(9), lastRunAtMs: ranAt },
    }),
    job("backup", "Backup", { kind: "every", everyMs: 90 * MINUTE, anchorMs: day(now, -1).at(23) }, "Back up the workspace.", {
      createdAtMs,
    }),
    job("dentist", "Call the dentist", { kind: "at", at: new Date(today.at(15)).toISOString() }, "Call the dentist.", {
      createdAtMs,
      enabled: false,
    }),
  ];
  const runs = [
    { jobId: "standup", ts: ranAt + 1500, runAtMs: ranAt, status: "ok", durationMs: 1500, model: "claude-x", summary: STANDUP_SUMMARY },
  ];
  return { jobs, runs, status: { enabled: true } };
}

/** A job that appears later: Fridays at 17:00. */
export function reportJob(now: number) {
  return job("report", "Report", { kind: "cron", expr: "0 17 * * 5" }, "Write the weekly report.", { createdAtMs: now });
}

/** sessions.usage figures: 1,234 messages, $1.50, today and yesterday, one model. */
export function usageFixture(now: number) {
  return {
    totals: { input: 1200, output: 800, cacheRead: 0, cacheWrite: 0, totalTokens: 2000, totalCost: 1.5 },
    aggregates: {
      daily: [
        { date: day(now, -1).date(), messages: 5, tokens: 800, cost: 0.5 },
        { date: day(now).date(), messages: 7, tokens: 1200, cost: 1 },
      ],
      messages: { user: 1234 },
      byModel: [{ provider: "anthropic", model: "claude-x", totals: { totalTokens: 2000 } }],
      byProvider: [{ provider: "anthropic", totals: { totalTokens: 2000 } }],
    },
    sessions: [],
  };
}
