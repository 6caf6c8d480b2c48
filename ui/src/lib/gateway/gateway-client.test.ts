import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { fakeSockets, type FakeSocket } from "@/testing/fake-websocket";
import { handshake, openAndChallenge, quietConsole, until } from "@/testing/gateway-fakes";
import { DEVICE_AUTH_KEY } from "./device-identity";
import { FLOOD_RETRY_MS, GatewayClient, type GatewayState } from "./gateway-client";
import { FLOOD_FRAMES, FLOOD_WINDOW_MS } from "./protocol";

// Signing runs on the platform crypto, which a busy machine may keep waiting.
vi.setConfig({ testTimeout: 30_000 });

const SETTINGS = { base_url: "http://127.0.0.1:18789/", token: "S" };

let sockets: ReturnType<typeof fakeSockets>;
let client: GatewayClient;
let states: GatewayState[];

beforeEach(() => {
  quietConsole();
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  sockets = fakeSockets();
  client = new GatewayClient(sockets.factory);
  states = [];
  client.onStateChange((s) => states.push(s));
});
afterEach(() => {
  client.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function connected(): Promise<FakeSocket> {
  client.connect(SETTINGS);
  await handshake(sockets.last());
  expect(client.getState()).toBe("connected");
  return sockets.last();
}

const microtasks = () => new Promise((resolve) => queueMicrotask(() => resolve(undefined)));

describe("handshake", () => {
  test("the challenge nonce is signed into a connect request with the fixed client fields", async () => {
    client.connect(SETTINGS);
    const socket = sockets.last();
    expect(socket.url).toBe("ws://127.0.0.1:18789");
    expect(client.getState()).toBe("connecting");
    const request = await handshake(socket, { deviceToken: "dt", role: "operator", scopes: ["operator.read"] });
    expect(request.params).toMatchObject({
      minProtocol: 3,
      maxProtocol: 3,
      client: { id: "tidewell-control-ui", version: "mossling", mode: "webchat", instanceId: request.id },
      role: "operator",
      scopes: ["operator.admin", "operator.read", "operator.write", "operator.approvals", "operator.pairing"],
      auth: { token: "S", password: "S" },
      device: { nonce: "n-1", signedAt: Date.now() },
    });
    expect(states).toEqual(["connecting", "connected"]);
    expect(JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY)!).tokens.operator.token).toBe("dt");
  });

  test("without a challenge, connect goes out after 3 s with no nonce; a late challenge sends nothing more", async () => {
    client.connect(SETTINGS);
    const socket = sockets.last();
    socket.open();
    vi.advanceTimersByTime(2_999);
    await microtasks();
    expect(socket.requests("connect")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await until(() => socket.requests("connect").length === 1);
    expect(socket.requests("connect")[0].params.device.nonce).toBe("");
    socket.receive({ type: "event", event: "connect.challenge", payload: { nonce: "late" } });
    await new Promise((r) => setImmediate(r));
    expect(socket.requests("connect")).toHaveLength(1);
  });

  test("no answer within 15 s closes with 4000 and reconnects", async () => {
    client.connect(SETTINGS);
    const socket = sockets.last();
    await openAndChallenge(socket);
    vi.advanceTimersByTime(15_000);
    expect(socket.closeCalls).toEqual([[4000, "connect timeout"]]);
    await microtasks();
    vi.advanceTimersByTime(800);
    expect(sockets.sockets).toHaveLength(2);
  });

  test.each([
    { error: "unauthorized: token_mismatch", message: "unauthorized: token_mismatch" },
    { error: null, message: "connect rejected" },
  ])("a rejection ($message) is told to the listeners and closes with 4001", async ({ error, message }) => {
    const heard: string[] = [];
    client.onConnectRejected(() => {
      throw new Error("a broken listener");
    });
    client.onConnectRejected(({ message }) => void heard.push(message));
    client.connect(SETTINGS);
    const socket = sockets.last();
    await openAndChallenge(socket);
    socket.answer("connect", { error });
    expect(heard).toEqual([message]);
    expect(socket.closeCalls).toEqual([[4001, "connect rejected"]]);
    await microtasks();
    vi.advanceTimersByTime(800);
    expect(sockets.sockets).toHaveLength(2);
  });

  test("a listener that asks for fresh settings holds reconnection until the next connect", async () => {
    client.onConnectRejected(() => true);
    client.connect(SETTINGS);
    await openAndChallenge(sockets.last());
    sockets.last().answer("connect", { error: "unauthorized" });
    await microtasks();
    vi.advanceTimersByTime(60_000);
    expect(sockets.sockets).toHaveLength(1);
    expect(client.getState()).toBe("disconnected");
    client.connect(SETTINGS);
    expect(sockets.sockets).toHaveLength(2);
  });

  test("a rejected device token is forgotten only when the shared token can stand in", async () => {
    const connectWithStoredToken = async (token: string | null) => {
      client.connect({ ...SETTINGS, token });
      const socket = sockets.last();
      await handshake(socket, { deviceToken: "dt" });
      socket.drop();
      await microtasks();
      vi.advanceTimersByTime(800);
      const request = await openAndChallenge(sockets.last());
      expect(request.params.auth.token).toBe("dt");
      sockets.last().answer("connect", { error: "unauthorized: device token revoked" });
      return JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY)!).tokens;
    };
    expect(await connectWithStoredToken(null)).toHaveProperty("operator");
    localStorage.removeItem(DEVICE_AUTH_KEY);
    expect(await connectWithStoredToken("S")).toEqual({});
  });
});

describe("reconnection", () => {
  test("delays grow by 1.7 up to 15 s and a successful handshake restarts them", async () => {
    client.connect(SETTINGS);
    const waitFor = async (delay: number) => {
      sockets.last().drop();
      const count = sockets.sockets.length;
      vi.advanceTimersByTime(Math.floor(delay) - 1);
      expect(sockets.sockets).toHaveLength(count);
      vi.advanceTimersByTime(2);
      expect(sockets.sockets).toHaveLength(count + 1);
    };
    for (const delay of [800, 1_360, 2_312, 3_930.4, 6_681.68, 11_358.856, 15_000, 15_000]) await waitFor(delay);
    await handshake(sockets.last());
    await waitFor(800);
    await waitFor(1_360);
  });

  test("disconnect cancels a pending reconnection and the old socket schedules none", async () => {
    const socket = await connected();
    socket.drop();
    client.disconnect();
    vi.advanceTimersByTime(60_000);
    expect(sockets.sockets).toHaveLength(1);
    expect(client.getState()).toBe("disconnected");
  });
});

describe("a flood of frames", () => {
  test.each<[string, number, boolean, boolean]>([
    ["as many frames as the bound, at once", FLOOD_FRAMES, false, false],
    ["one frame more, at once", FLOOD_FRAMES + 1, false, true],
    ["twice the bound over two windows", FLOOD_FRAMES * 2, true, false],
  ])("%s", async (_what, frames, spread, flooded) => {
    let now = 1_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const socket = await connected();
    now += FLOOD_WINDOW_MS; // past the handshake's frames
    const events: number[] = [];
    client.onEvent((_name, payload) => events.push(payload as number));
    const waiting = client.request("cron.status", {});
    // Unflooded, it is still waiting when the test's client is disposed.
    waiting.catch(() => {});
    for (let i = 0; i < frames; i++) {
      if (spread && i === frames / 2) now += FLOOD_WINDOW_MS;
      socket.receive({ type: "event", event: "tick", payload: i });
    }
    if (!flooded) {
      expect(events).toHaveLength(frames);
      expect(client.getState()).toBe("connected");
      return;
    }
    expect(socket.closeCalls).toEqual([[4002, "flooded"]]);
    expect(client.getState()).toBe("disconnected");
    await expect(waiting).rejects.toThrow("Gateway disconnected");
    // What the socket still hands over is dropped unread.
    socket.receive({ type: "event", event: "tick", payload: -1 });
    expect(events).toHaveLength(FLOOD_FRAMES);
    vi.advanceTimersByTime(FLOOD_RETRY_MS - 1);
    expect(sockets.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets.sockets).toHaveLength(2);
  });
});

describe("requests", () => {
  test("answers, error answers and time-outs", async () => {
    const socket = await connected();
    const ok = client.request("cron.status", {});
    const failed = client.request("cron.list");
    const bare = client.request("cron.runs");
    const slow = client.request("sessions.usage");
    expect(socket.requests("cron.list")[0]).not.toHaveProperty("params");
    socket.answer("cron.status", { payload: { enabled: true } });
    socket.answer("cron.list", { error: "invalid cron.list params" });
    socket.answer("cron.runs", { error: null });
    await expect(ok).resolves.toEqual({ enabled: true });
    await expect(failed).rejects.toThrow("invalid cron.list params");
    await expect(bare).rejects.toThrow("Gateway request failed");
    vi.advanceTimersByTime(15_000);
    await expect(slow).rejects.toThrow("Gateway request timeout: sessions.usage");
    socket.answer("sessions.usage", { payload: {} }); // late: ignored
    socket.receive("not json");
    socket.receive({ type: "res", id: 7, ok: true });
    expect(client.getState()).toBe("connected");
  });

  test("a request while connecting is refused although the socket is open", async () => {
    client.connect(SETTINGS);
    sockets.last().open();
    await expect(client.request("chat.history")).rejects.toThrow("Gateway not connected");
  });

  test("waiting requests fail with 'Gateway disconnected' on a drop and 'Gateway closing' on a new connect", async () => {
    let socket = await connected();
    const dropped = client.request("chat.history", { sessionKey: "main", limit: 1 });
    socket.drop(1012, "service restart");
    await expect(dropped).rejects.toThrow("Gateway disconnected");
    vi.advanceTimersByTime(800);
    await handshake(sockets.last());
    socket = sockets.last();
    const replaced = client.request("chat.history", { sessionKey: "main", limit: 1 });
    client.connect(SETTINGS);
    await expect(replaced).rejects.toThrow("Gateway closing");
    expect(socket.closeCalls).toEqual([[1000, "client closing"]]);
    await microtasks();
    vi.advanceTimersByTime(60_000);
    expect(sockets.sockets).toHaveLength(3);
  });
});

describe("events", () => {
  test("sequence gaps are reported once and the number always follows the gateway", async () => {
    const socket = await connected();
    const gaps: unknown[] = [];
    const events: [string, unknown][] = [];
    client.onGap((gap) => gaps.push(gap));
    client.onEvent(() => {
      throw new Error("a broken listener");
    });
    client.onEvent((name, payload) => events.push([name, payload]));
    for (const seq of [5, 6, 9, 9, 4, 5]) socket.receive({ type: "event", event: "tick", payload: { seq }, seq });
    socket.receive({ type: "event", event: "cron.changed", payload: null });
    socket.receive({ type: "event", payload: 1, seq: 6 });
    expect(gaps).toEqual([{ expected: 7, received: 9 }]);
    expect(events.map(([name]) => name)).toEqual(["tick", "tick", "tick", "tick", "tick", "tick", "cron.changed", ""]);

    socket.drop();
    vi.advanceTimersByTime(800);
    await handshake(sockets.last());
    sockets.last().receive({ type: "event", event: "tick", seq: 40 });
    expect(gaps).toHaveLength(1);
  });

  test("a gateway that skips a number in every event is logged as a sample, each gap still reported", async () => {
    const socket = await connected();
    const fake = withFakeBridge({ answers: {} });
    const gaps: unknown[] = [];
    client.onGap((gap) => gaps.push(gap));
    // A millisecond apart, the events stay below what the client takes for a flood.
    let now = performance.now();
    vi.spyOn(performance, "now").mockImplementation(() => (now += 1));
    for (let seq = 2; seq <= 5_000; seq += 2) socket.receive({ type: "event", event: "tick", seq });
    expect(gaps).toHaveLength(2_499);
    const lines = fake.callsOf("write_log").map((args) => String(args.message)).filter((m) => m.startsWith("Sequence gap"));
    expect(lines).toHaveLength(102);
    expect(lines[0]).toBe("Sequence gap: expected 3, got 4");
    expect(lines.slice(100)).toEqual(["Sequence gap: expected 2001, got 2002 (1000 so far)", "Sequence gap: expected 4001, got 4002 (2000 so far)"]);
  });
});

describe("gateway addresses", () => {
  test.each(["http://192.168.1.5:18789", "example.com:1"])("%s is refused once, without a socket or a retry", (base_url) => {
    const warn = vi.mocked(console.warn);
    client.connect({ base_url });
    client.connect({ base_url });
    expect(sockets.sockets).toHaveLength(0);
    expect(client.getState()).toBe("disconnected");
    expect(vi.getTimerCount()).toBe(0);
    expect(warn.mock.calls.filter(([line]) => String(line).includes("Refusing"))).toHaveLength(1);
  });
});
