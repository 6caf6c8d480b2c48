// The gateway clients against the stand-in gateway over real loopback sockets.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { quietConsole } from "@/testing/gateway-fakes";
import { startGatewayStandin, type GatewayStandin } from "@/testing/gateway-standin";
import { DEVICE_AUTH_KEY } from "./device-identity";
import { fetchHistoryOnce } from "./fetch-history-once";
import { GatewayClient, type GapInfo } from "./gateway-client";
import { fetchCronData, fetchUsage, watchCronEvents } from "./queries";

// Signing runs on the platform crypto, which a busy machine may keep waiting.
vi.setConfig({ testTimeout: 30_000 });

let gateway: GatewayStandin;
let clients: GatewayClient[];

beforeAll(async () => {
  gateway = await startGatewayStandin();
}, 20_000);
afterAll(() => gateway?.stop());

beforeEach(async () => {
  quietConsole();
  localStorage.clear();
  clients = [];
  await gateway.control("options", { challenge: null, skipSeq: null, scenario: null });
  await gateway.control("log/clear", {});
});
afterEach(() => {
  for (const client of clients) client.dispose();
  vi.restoreAllMocks();
});

const waitFor = (check: () => unknown, timeout = 10_000) => vi.waitFor(check, { timeout, interval: 10 });

async function connectedClient(token: string | null = gateway.token): Promise<GatewayClient> {
  const client = new GatewayClient();
  clients.push(client);
  client.connect({ base_url: `${gateway.baseUrl}/`, token });
  await waitFor(() => expect(client.getState()).toBe("connected"));
  return client;
}

type LogEntry = { kind: string; code?: number; [key: string]: unknown };
const logEntries = async (kind: string): Promise<LogEntry[]> =>
  (await gateway.control<{ entries: LogEntry[] }>("log")).entries.filter((e) => e.kind === kind);

describe("against the stand-in gateway", () => {
  test("a signed connect is accepted, and the issued device token stands in for the shared one", async () => {
    const first = await connectedClient();
    expect(JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY)!).tokens.operator.token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    first.dispose();
    // No shared token at all: only the device token can get this one in.
    const second = await connectedClient(null);
    expect(await second.request("chat.history", { sessionKey: "main", limit: 5 })).toMatchObject({
      sessionKey: "agent:main:main",
      messages: [],
    });
  });

  test("a connect without a challenge goes out after the wait with an empty nonce", async () => {
    await gateway.control("options", { challenge: "none" });
    const started = Date.now();
    await connectedClient();
    expect(Date.now() - started).toBeGreaterThanOrEqual(2_900);
  });

  test("a wrong token is rejected: the listeners hear it and the client closes with 4001", async () => {
    const client = new GatewayClient();
    clients.push(client);
    const rejected: string[] = [];
    client.onConnectRejected(({ message }) => {
      rejected.push(message);
      return true;
    });
    client.connect({ base_url: gateway.baseUrl, token: "wrong" });
    await waitFor(() => expect(rejected).toEqual(["unauthorized: token_mismatch"]));
    await waitFor(async () => expect((await logEntries("close")).map((e) => e.code)).toContain(4001));
    // The listener asked for fresh settings, so the client waits for them.
    await waitFor(() => expect(client.getState()).toBe("disconnected"));
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    expect(client.getState()).toBe("disconnected");
  });

  test("after the gateway closes every socket the client reconnects by itself", async () => {
    const client = await connectedClient();
    const states: string[] = [];
    client.onStateChange((s) => states.push(s));
    await gateway.control("close-all", { code: 1012, reason: "service restart" });
    await waitFor(() => expect(states).toEqual(["disconnected", "connecting", "connected"]));
  });

  test("a chat run's skipped sequence numbers are reported, and its history reads back over a one-shot fetch", async () => {
    const client = await connectedClient();
    const gaps: GapInfo[] = [];
    const events: string[] = [];
    client.onGap((gap) => gaps.push(gap));
    client.onEvent((name, payload) => {
      if (name === "chat") events.push((payload as { state: string }).state);
    });
    await gateway.control("options", { skipSeq: 2 });
    const sessionKey = "agent:main:mossling-standin";
    const sent = await client.request<{ runId: string; status: string }>("chat.send", {
      sessionKey,
      message: "hello there",
      deliver: false,
      idempotencyKey: "run-key-1",
    });
    expect(sent).toEqual({ runId: "run-key-1", status: "started" });
    await waitFor(() => expect(events.at(-1)).toBe("final"));
    expect(gaps).toHaveLength(1);
    expect(gaps[0].received - gaps[0].expected).toBe(2);

    const history = await fetchHistoryOnce({ base_url: gateway.baseUrl, token: gateway.token }, undefined, sessionKey);
    expect(history.map(({ role, text }) => ({ role, text }))).toEqual([
      { role: "user", text: "hello there" },
      { role: "assistant", text: "You said: hello there" },
    ]);
    // The one-shot socket closes without a code.
    await waitFor(async () => expect((await logEntries("close")).map((e) => e.code)).toContain(1005));
  });

  test("usage and scheduled tasks map from the gateway's answers, and scheduler events are counted", async () => {
    const client = await connectedClient();
    let cronEvents = 0;
    watchCronEvents(client, () => (cronEvents += 1));
    const jobs = Array.from({ length: 60 }, (_, i) => ({
      id: `job-${i}`,
      name: `Job ${i}`,
      enabled: true,
      schedule: { kind: "every", everyMs: 60_000 },
      payload: { kind: "systemEvent", text: "tick" },
      state: { nextRunAtMs: 1_700_000_000_000 + i },
    }));
    await gateway.control("cron/jobs", { jobs });
    await gateway.control("cron/jobs", { action: "remove", job: { id: "job-59" } });
    await waitFor(() => expect(cronEvents).toBeGreaterThanOrEqual(1));

    const data = await fetchCronData(client);
    expect(data.jobs.map((j) => (j as { id: string }).id)).toEqual(jobs.slice(0, 59).map((j) => j.id));
    expect(data.status).toMatchObject({ enabled: true });

    await gateway.control("options", { cronListLegacyOnly: true });
    expect((await fetchCronData(client)).jobs).toHaveLength(59);

    const usage = await fetchUsage(client);
    expect(usage).toMatchObject({ token_breakdown: { model_breakdown: expect.any(Object) }, sessions: expect.any(Array) });
    expect(usage!.messages_lifetime).toBeGreaterThanOrEqual(1);
  });
});
