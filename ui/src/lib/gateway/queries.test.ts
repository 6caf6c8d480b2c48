import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { quietConsole } from "@/testing/gateway-fakes";
import type { GatewayClient, GatewayState } from "./gateway-client";
import { fetchCronData, fetchUsage, listSubagentRuns, notifySkillChange, usageSummaryOf, watchCronEvents } from "./queries";

type Answer = (params: any) => unknown;

/** A client whose requests are answered by `answers[method]` (a throw rejects). */
function fakeClient(answers: Record<string, Answer>, state: GatewayState = "connected") {
  const calls: [string, any][] = [];
  let listener: ((name: string, payload: unknown) => void) | null = null;
  const client = {
    getState: () => state,
    request: async (method: string, params?: unknown) => {
      calls.push([method, params]);
      const answer = answers[method];
      if (!answer) throw new Error(`unknown method: ${method}`);
      return answer(params);
    },
    onEvent: (l: typeof listener) => ((listener = l), () => (listener = null)),
  };
  return { client: client as unknown as GatewayClient, calls, emit: (name: string) => listener?.(name, {}) };
}

beforeEach(quietConsole);
afterEach(() => vi.restoreAllMocks());

describe("usage", () => {
  const now = new Date(2026, 2, 10, 9, 30);
  const payload = {
    totals: { input: 100, output: 4_000, cacheRead: 5, cacheWrite: 6, totalTokens: 4_111, totalCost: 0 },
    aggregates: {
      daily: [
        { date: "2026-03-07", messages: 4, tokens: 1, cost: 0.5 },
        { date: "2026-03-09", messages: 2, tokens: 20, cost: 0 },
        { date: "2026-03-10", messages: 3, tokens: 30, cost: -1 },
      ],
      messages: { user: 9, assistant: 9 },
      byModel: [
        { provider: "anthropic", model: "m", totals: { totalTokens: 10 } },
        { provider: "anthropic", model: "m", totals: { totalTokens: 5 } },
        { provider: "anthropic", totals: { totalTokens: 1 } },
        { totals: { totalTokens: 2 } },
      ],
      byProvider: [{ provider: "anthropic", totals: { totalTokens: 16 } }, { totals: {} }],
    },
    sessions: [
      { sessionId: "s1", key: "k1", updatedAt: Date.UTC(2026, 2, 9), usage: { input: 1, output: 2, totalCost: 0.25 } },
      { key: "k2", usage: { totalCost: 0 } },
      {},
    ],
  };

  test("the gateway's figures as the usage summary", () => {
    expect(usageSummaryOf(payload, now)).toEqual({
      streak_days: 2,
      messages_today: 3,
      messages_lifetime: 9,
      tokens_lifetime: 4_111,
      time_saved_secs: 4_500,
      tokens_today: 30,
      cost_lifetime: null,
      token_breakdown: {
        input_tokens: 100,
        output_tokens: 4_000,
        cache_tokens: 11,
        model_breakdown: { "anthropic::m": 15, anthropic: 1, "—": 2 },
        provider_breakdown: { anthropic: 16, "—": 0 },
      },
      sessions: [
        { session_id: "s1", model: "—", input_tokens: 1, output_tokens: 2, cache_tokens: 0, duration_secs: null, cost: 0.25, tools_used: [], timestamp: "2026-03-09T00:00:00.000Z" },
        { session_id: "k2", model: "—", input_tokens: 0, output_tokens: 0, cache_tokens: 0, duration_secs: null, cost: null, tools_used: [], timestamp: null },
        { session_id: "—", model: "—", input_tokens: 0, output_tokens: 0, cache_tokens: 0, duration_secs: null, cost: null, tools_used: [], timestamp: null },
      ],
      daily: [
        { date: "2026-03-07", messages: 4, tokens: 1, cost: 0.5 },
        { date: "2026-03-09", messages: 2, tokens: 20, cost: null },
        { date: "2026-03-10", messages: 3, tokens: 30, cost: null },
      ],
    });
  });

  test("a year of local dates is asked for; failures and a closed connection give null", async () => {
    const { client, calls } = fakeClient({ "sessions.usage": () => payload });
    expect((await fetchUsage(client, now))?.messages_today).toBe(3);
    expect(calls).toEqual([["sessions.usage", { startDate: "2025-03-10", endDate: "2026-03-10", limit: 50 }]]);
    expect(await fetchUsage(fakeClient({}).client, now)).toBeNull();
    expect(await fetchUsage(fakeClient({ "sessions.usage": () => payload }, "connecting").client, now)).toBeNull();
  });

  test("only the last 90 days and the first 50 sessions are kept", () => {
    const daily = Array.from({ length: 120 }, (_, i) => ({ date: `d${i}`, messages: 1 }));
    const sessions = Array.from({ length: 70 }, (_, i) => ({ sessionId: `s${i}` }));
    const summary = usageSummaryOf({ aggregates: { daily }, sessions }, now);
    expect(summary.daily.map((d) => d.date)).toEqual(daily.slice(30).map((d) => d.date));
    expect(summary.sessions).toHaveLength(50);
  });
});

describe("scheduled tasks", () => {
  const STATUS = { enabled: true, jobs: 3 };
  const RUNS = { entries: [{ jobId: "a", ts: 2 }] };
  const job = (id: string | undefined) => ({ id, name: `job ${id}` });

  test("pages follow hasMore and nextOffset; repeats of an id go", async () => {
    const pages: Record<number, unknown> = {
      0: { jobs: [job("a"), job("b")], hasMore: true, nextOffset: 2.7 },
      2: { jobs: [job("b"), job(undefined), job(undefined)], hasMore: true },
      5: { jobs: [job("c")], hasMore: false, nextOffset: 6 },
    };
    const { client, calls } = fakeClient({
      "cron.status": () => STATUS,
      "cron.runs": () => RUNS,
      "cron.list": (p) => pages[p.offset],
    });
    const data = await fetchCronData(client);
    expect(data.jobs).toEqual([job("a"), job("b"), job(undefined), job(undefined), job("c")]);
    expect(data).toMatchObject({ status: STATUS, runs: RUNS.entries });
    expect(calls.filter(([m]) => m === "cron.list").map(([, p]) => p.offset)).toEqual([0, 2, 5]);
    expect(calls.find(([m]) => m === "cron.list")![1]).toEqual({
      includeDisabled: true,
      limit: 50,
      offset: 0,
      enabled: "all",
      sortBy: "nextRunAtMs",
      sortDir: "asc",
    });
    expect(calls.find(([m]) => m === "cron.runs")![1]).toEqual({ scope: "all", limit: 200, sortDir: "desc" });
  });

  test.each([
    ["without hasMore", { jobs: [job("a")], nextOffset: 50 }],
    ["with nextOffset 0", { jobs: [job("a")], hasMore: true, nextOffset: 0 }],
  ])("a first page %s is the only one", async (_name, page) => {
    const { client, calls } = fakeClient({ "cron.status": () => STATUS, "cron.runs": () => RUNS, "cron.list": () => page });
    expect((await fetchCronData(client)).jobs).toEqual([job("a")]);
    expect(calls.filter(([m]) => m === "cron.list")).toHaveLength(1);
  });

  test("paging stops after 40 pages", async () => {
    const { client, calls } = fakeClient({
      "cron.status": () => STATUS,
      "cron.runs": () => RUNS,
      "cron.list": (p) => ({ jobs: [job(`j${p.offset}`)], hasMore: true }),
    });
    expect((await fetchCronData(client)).jobs).toHaveLength(40);
    expect(calls.filter(([m]) => m === "cron.list")).toHaveLength(40);
  });

  test("a gateway that refuses the paged form is asked once in the short form", async () => {
    const { client, calls } = fakeClient({
      "cron.status": () => STATUS,
      "cron.runs": () => {
        throw new Error("runs broken");
      },
      "cron.list": (p) => {
        if ("limit" in p) throw new Error("Invalid cron.list params: at root: unexpected property 'limit'");
        return { jobs: [job("a")] };
      },
    });
    expect(await fetchCronData(client)).toEqual({ status: STATUS, jobs: [job("a")], runs: [] });
    expect(calls.filter(([m]) => m === "cron.list").at(-1)![1]).toEqual({ includeDisabled: true });
  });

  test.each([
    ["a job page fails", { "cron.list": () => { throw new Error("scheduler down"); } }, "scheduler down"],
    ["the status fails", { "cron.status": () => { throw new Error("status broken"); } }, "status broken"],
    ["the status is empty", { "cron.status": () => null }, "cron.status returned no payload"],
  ])("%s: the fetch fails", async (_name, overrides, message) => {
    const { client } = fakeClient({ "cron.status": () => STATUS, "cron.runs": () => RUNS, "cron.list": () => ({ jobs: [] }), ...overrides });
    await expect(fetchCronData(client)).rejects.toThrow(message);
  });

  test("a closed connection fails at once", async () => {
    await expect(fetchCronData(fakeClient({}, "disconnected").client)).rejects.toThrow("Gateway not connected");
  });

  test("every event named cron… is counted, others are not", () => {
    const { client, emit } = fakeClient({});
    let count = 0;
    const stop = watchCronEvents(client, () => (count += 1));
    for (const name of ["cron.changed", "cron.run.finished", "tick", "chat", "cronish"]) emit(name);
    stop();
    emit("cron.changed");
    expect(count).toBe(3);
  });

  test("endless cron events are logged as a sample, not one synchronous call each", () => {
    const fake = withFakeBridge({ answers: {} });
    const { client, emit } = fakeClient({});
    let count = 0;
    watchCronEvents(client, () => (count += 1));
    for (let i = 1; i <= 2_500; i += 1) emit("cron.run.finished");
    expect(count).toBe(2_500);
    const lines = fake.callsOf("write_log").map((args) => String(args.message));
    expect(lines).toHaveLength(102);
    expect(lines[0]).toBe("Cron event received: cron.run.finished");
    expect(lines.slice(100)).toEqual([
      "Cron event received: cron.run.finished (1000 so far)",
      "Cron event received: cron.run.finished (2000 so far)",
    ]);
  });
});

describe("skill notices and background runs", () => {
  test.each([
    ["installed", "The 'notes' skill was just installed. It is now available for use."],
    ["removed", "The 'notes' skill was just removed. It is no longer available."],
  ])("%s", async (action, message) => {
    const { client, calls } = fakeClient({ "chat.inject": () => ({ ok: true }) });
    await notifySkillChange(client, "agent:main:main", "notes", action);
    expect(calls).toEqual([["chat.inject", { sessionKey: "agent:main:main", message, label: "Skill Update" }]]);
  });

  test("a failing or unconnected notice never fails the caller", async () => {
    await expect(notifySkillChange(fakeClient({}).client, "", "notes", "installed")).resolves.toBeUndefined();
    const idle = fakeClient({ "chat.inject": () => ({}) }, "connecting");
    await notifySkillChange(idle.client, "k", "notes", "installed");
    expect(idle.calls).toEqual([]);
  });

  test("background runs come from the backend, empty when it fails", async () => {
    const fake = withFakeBridge({ answers: { get_tidewell_active_subagent_runs: [{ value: [{ runId: "r1" }] }, { error: "broken" }] } });
    expect(await listSubagentRuns()).toEqual([{ runId: "r1" }]);
    expect(await listSubagentRuns()).toEqual([]);
    expect(fake.callsOf("get_tidewell_active_subagent_runs")).toEqual([{}, {}]);
  });
});
