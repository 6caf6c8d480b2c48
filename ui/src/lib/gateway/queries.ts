// What the dashboard asks the gateway besides chat: the usage summary, the
// scheduled-task data, a notice when a skill comes or goes, and the count of
// scheduler events. Background runs come from the backend.

import { callBackend, createLogger, errorText, LogSample } from "@/lib/backend";
import type { GatewayClient } from "./gateway-client";
import { isObject } from "./objects";

const log = createLogger("gateway-queries", "use-gateway");

export interface UsageSession {
  session_id: string;
  model: string;
  input_tokens: number;
  output_tokens: number;
  cache_tokens: number;
  duration_secs: number | null;
  cost: number | null;
  tools_used: string[];
  timestamp: string | null;
}

export interface UsageDay {
  date: string;
  messages: number;
  tokens: number;
  cost: number | null;
}

/** The same record the backend's `get_usage_summary` answers, so the usage view shows either. */
export interface UsageSummary {
  streak_days: number;
  messages_today: number;
  messages_lifetime: number;
  tokens_lifetime: number;
  time_saved_secs: number;
  tokens_today: number;
  cost_lifetime: number | null;
  token_breakdown: {
    input_tokens: number;
    output_tokens: number;
    cache_tokens: number;
    model_breakdown: Record<string, number>;
    provider_breakdown: Record<string, number>;
  };
  sessions: UsageSession[];
  daily: UsageDay[];
}

export interface CronData {
  status: Record<string, unknown>;
  jobs: unknown[];
  runs: unknown[];
}

type Json = Record<string, unknown>;

const obj = (value: unknown): Json => (isObject(value) ? value : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const positiveOrNull = (value: unknown) => (num(value) > 0 ? num(value) : null);

/** A local calendar date as "YYYY-MM-DD". */
export function localDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

const daysBefore = (date: Date, days: number) => {
  const copy = new Date(date);
  copy.setDate(copy.getDate() - days);
  return copy;
};

function streakDays(daily: Json[], today: Date): number {
  const messagesByDate = new Map(daily.map((row) => [text(row.date), num(row.messages)]));
  // Noon keeps a daylight-saving change from skipping or repeating a date.
  let day = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12);
  let streak = 0;
  while ((messagesByDate.get(localDate(day)) ?? 0) > 0) {
    streak += 1;
    day = daysBefore(day, 1);
  }
  return streak;
}

function tokensBy(entries: unknown[], keyOf: (entry: Json) => string): Record<string, number> {
  const sums: Record<string, number> = {};
  for (const entry of entries.map(obj)) {
    const key = keyOf(entry);
    sums[key] = (sums[key] ?? 0) + num(obj(entry.totals).totalTokens);
  }
  return sums;
}

const breakdownKey = (...parts: string[]) => parts.filter((p) => p !== "").join("::") || "—";

function usageSession(value: unknown): UsageSession {
  const session = obj(value);
  const usage = obj(session.usage);
  const updatedAt = session.updatedAt;
  return {
    session_id: text(session.sessionId) || text(session.key) || "—",
    model: "—",
    input_tokens: num(usage.input),
    output_tokens: num(usage.output),
    cache_tokens: 0,
    duration_secs: null,
    cost: positiveOrNull(usage.totalCost),
    tools_used: [],
    timestamp: typeof updatedAt === "number" && Number.isFinite(updatedAt) ? new Date(updatedAt).toISOString() : null,
  };
}

/** The "sessions.usage" answer as a usage summary. */
export function usageSummaryOf(payload: unknown, now: Date): UsageSummary {
  const totals = obj(obj(payload).totals);
  const aggregates = obj(obj(payload).aggregates);
  const daily = list(aggregates.daily).map(obj);
  const today = daily.find((row) => row.date === localDate(now));
  const output = num(totals.output);
  return {
    streak_days: streakDays(daily, now),
    messages_today: num(today?.messages),
    messages_lifetime: num(obj(aggregates.messages).user),
    tokens_lifetime: num(totals.totalTokens),
    // 0.75 words per token, read at 40 words a minute.
    time_saved_secs: Math.round(((0.75 * output) / 40) * 60),
    tokens_today: num(today?.tokens),
    cost_lifetime: positiveOrNull(totals.totalCost),
    token_breakdown: {
      input_tokens: num(totals.input),
      output_tokens: output,
      cache_tokens: num(totals.cacheRead) + num(totals.cacheWrite),
      model_breakdown: tokensBy(list(aggregates.byModel), (e) => breakdownKey(text(e.provider), text(e.model))),
      provider_breakdown: tokensBy(list(aggregates.byProvider), (e) => breakdownKey(text(e.provider))),
    },
    sessions: list(obj(payload).sessions).slice(0, 50).map(usageSession),
    daily: daily.slice(-90).map((row) => ({
      date: text(row.date),
      messages: num(row.messages),
      tokens: num(row.tokens),
      cost: positiveOrNull(row.cost),
    })),
  };
}

/** Null when not connected or when the gateway fails; the dashboard then asks the backend. */
export async function fetchUsage(client: GatewayClient, now: Date = new Date()): Promise<UsageSummary | null> {
  if (client.getState() !== "connected") {
    log.warn("Cannot fetch usage: gateway not connected");
    return null;
  }
  try {
    const payload = await client.request("sessions.usage", {
      startDate: localDate(daysBefore(now, 365)),
      endDate: localDate(now),
      limit: 50,
    });
    return usageSummaryOf(payload, now);
  } catch (error) {
    log.warn(`Usage fetch failed: ${errorText(error)}`);
    return null;
  }
}

const MAX_JOB_PAGES = 40;
const JOB_PAGE_SIZE = 50;
const LEGACY_PARAMS_REJECTED = /invalid cron\.list params/i;

async function listCronJobs(client: GatewayClient): Promise<unknown[]> {
  const jobs: unknown[] = [];
  let offset = 0;
  for (let page = 0; page < MAX_JOB_PAGES; page++) {
    let answer: Json;
    try {
      answer = obj(
        await client.request("cron.list", {
          includeDisabled: true,
          limit: JOB_PAGE_SIZE,
          offset,
          enabled: "all",
          sortBy: "nextRunAtMs",
          sortDir: "asc",
        }),
      );
    } catch (error) {
      if (!LEGACY_PARAMS_REJECTED.test(errorText(error))) throw error;
      // A gateway from before paging knows only the short form.
      log.warn(`cron.list modern params rejected; retrying legacy shape: ${errorText(error)}`);
      return list(obj(await client.request("cron.list", { includeDisabled: true })).jobs);
    }
    const pageJobs = list(answer.jobs);
    jobs.push(...pageJobs);
    if (answer.hasMore !== true) break;
    const next =
      typeof answer.nextOffset === "number" && Number.isFinite(answer.nextOffset)
        ? Math.max(0, Math.floor(answer.nextOffset))
        : offset + pageJobs.length;
    if (next <= offset) break;
    offset = next;
  }
  return jobs;
}

/** Later repeats of a job id go; jobs without an id all stay. */
function withoutRepeatedJobs(jobs: unknown[]): unknown[] {
  const seen = new Set<string>();
  return jobs.filter((job) => {
    const id = obj(job).id;
    if (typeof id !== "string") return true;
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}

export async function fetchCronData(client: GatewayClient): Promise<CronData> {
  if (client.getState() !== "connected") throw new Error("Gateway not connected");
  const status = client.request("cron.status", {}).then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  const runs = client
    .request("cron.runs", { scope: "all", limit: 200, sortDir: "desc" })
    .then((answer) => list(obj(answer).entries), () => [] as unknown[]);
  // Both are already caught, so a failing job page leaves nothing unobserved.
  const jobs = withoutRepeatedJobs(await listCronJobs(client));
  const answered = await status;
  if ("error" in answered) throw answered.error;
  if (answered.value == null) throw new Error("cron.status returned no payload");
  const entries = await runs;
  const statusRecord = obj(answered.value);
  log.info(`Cron data fetched: enabled=${String(statusRecord.enabled)} jobs=${jobs.length} runs=${entries.length}`);
  return { status: statusRecord, jobs, runs: entries };
}

export function skillChangeMessage(name: string, action: string): string {
  return action === "installed"
    ? `The '${name}' skill was just installed. It is now available for use.`
    : `The '${name}' skill was just removed. It is no longer available.`;
}

/** Tells the active chat's session about a skill; never fails towards the caller. */
export async function notifySkillChange(
  client: GatewayClient,
  sessionKey: string,
  name: string,
  action: string,
): Promise<void> {
  if (client.getState() !== "connected") return;
  try {
    await client.request("chat.inject", { sessionKey, message: skillChangeMessage(name, action), label: "Skill Update" });
    log.info(`Skill change notification injected: skill=${name} action=${action}`);
  } catch (error) {
    log.warn(`Skill change notification failed: ${errorText(error)}`);
  }
}

export function listSubagentRuns<T = unknown>(): Promise<T[]> {
  return callBackend<T[]>("get_tidewell_active_subagent_runs").catch(() => [] as T[]);
}

/** Calls `onCronEvent` for every gateway event whose name begins with "cron". */
export function watchCronEvents(client: GatewayClient, onCronEvent: () => void): () => void {
  // The gateway decides how many come: each line is a synchronous call into the backend.
  const logged = new LogSample();
  return client.onEvent((name) => {
    if (!name.startsWith("cron")) return;
    if (logged.take()) log.info(`Cron event received: ${name}${logged.tally()}`);
    onCronEvent();
  });
}
