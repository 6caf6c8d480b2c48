import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { fakeSockets } from "@/testing/fake-websocket";
import { openAndChallenge, quietConsole, until } from "@/testing/gateway-fakes";
import { DEVICE_AUTH_KEY } from "./device-identity";
import { fetchHistoryOnce } from "./fetch-history-once";
import { FLOOD_FRAMES } from "./protocol";

// Signing runs on the platform crypto, which a busy machine may keep waiting.
vi.setConfig({ testTimeout: 30_000 });

const SETTINGS = { base_url: "http://127.0.0.1:18789", token: "S" };
let sockets: ReturnType<typeof fakeSockets>;

beforeEach(() => {
  quietConsole();
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  sockets = fakeSockets();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function connectAccepted(auth?: unknown) {
  const socket = sockets.last();
  await openAndChallenge(socket);
  socket.answer("connect", { payload: { protocol: 3, auth } });
  return socket;
}

describe("fetchHistoryOnce", () => {
  test("connects, asks 200 entries of main by default, converts them and closes without a code", async () => {
    const result = fetchHistoryOnce(SETTINGS, undefined, undefined, sockets.factory);
    const socket = await connectAccepted({ deviceToken: "dt" });
    expect(socket.requests("chat.history")[0].params).toEqual({ sessionKey: "main", limit: 200 });
    socket.receive({ type: "event", event: "tick", seq: 9 });
    socket.answer("chat.history", {
      payload: { messages: [{ role: "user", content: "hi", timestamp: 1 }, { role: "user", content: "hi", timestamp: 1 }, { role: "tool", content: "x" }] },
    });
    // Repeats stay: the callers remove them.
    await expect(result).resolves.toEqual([
      { role: "user", text: "hi", timestamp: 1 },
      { role: "user", text: "hi", timestamp: 1 },
    ]);
    expect(socket.closeCalls).toEqual([[]]);
    expect(JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY)!).tokens.operator.token).toBe("dt");
  });

  test("a connection that floods before the history comes is closed, and the fetch fails", async () => {
    vi.spyOn(performance, "now").mockReturnValue(5);
    const result = fetchHistoryOnce(SETTINGS, undefined, undefined, sockets.factory);
    const socket = await connectAccepted();
    for (let i = 0; i <= FLOOD_FRAMES; i++) socket.receive({ type: "event", event: "chat", payload: { state: "delta" } });
    await expect(result).rejects.toThrow("Gateway connection flooded");
    expect(socket.closeCalls).toEqual([[]]);
  });

  test("a limit above 1,000 is sent as 1,000; without a challenge connect goes out after 3 s", async () => {
    const result = fetchHistoryOnce(SETTINGS, 5_000, "agent:main:mossling-1", sockets.factory);
    const socket = sockets.last();
    socket.open();
    vi.advanceTimersByTime(3_000);
    await until(() => socket.requests("connect").length === 1);
    expect(socket.requests("connect")[0].params.device.nonce).toBe("");
    socket.answer("connect", { payload: {} });
    expect(socket.requests("chat.history")[0].params).toEqual({ sessionKey: "agent:main:mossling-1", limit: 1_000 });
    socket.answer("chat.history", { payload: { messages: "not a list" } });
    await expect(result).resolves.toEqual([]);
  });

  test.each([
    { name: "connect rejected", act: (s: any) => s.answer("connect", { error: "unauthorized: token_mismatch" }), error: "unauthorized: token_mismatch" },
    {
      name: "history failed without a message",
      act: (s: any) => (s.answer("connect", { payload: {} }), s.answer("chat.history", { error: null })),
      error: "request failed",
    },
    { name: "socket error", act: (s: any) => s.fail(), error: "Gateway WebSocket error" },
    { name: "closed while waiting", act: (s: any) => s.drop(), error: "Gateway closed" },
    { name: "no answer in 15 s", act: () => vi.advanceTimersByTime(15_000), error: "Gateway chat.history timeout" },
  ])("$name rejects with '$error'", async ({ act, error }) => {
    const result = fetchHistoryOnce(SETTINGS, 10, "main", sockets.factory);
    const socket = sockets.last();
    await openAndChallenge(socket);
    act(socket);
    await expect(result).rejects.toThrow(error);
    expect(socket.closeCalls[0]).toEqual([]);
  });

  test("a socket closed before connect went out rejects with 'Gateway closed'", async () => {
    const result = fetchHistoryOnce(SETTINGS, 10, "main", sockets.factory);
    sockets.last().drop();
    await expect(result).rejects.toThrow("Gateway closed");
  });

  test("a stored device token that fails beside a shared token is forgotten", async () => {
    const first = fetchHistoryOnce(SETTINGS, 1, "main", sockets.factory);
    let socket = await connectAccepted({ deviceToken: "dt" });
    socket.answer("chat.history", { payload: { messages: [] } });
    await first;
    const second = fetchHistoryOnce(SETTINGS, 1, "main", sockets.factory);
    socket = sockets.last();
    expect((await openAndChallenge(socket)).params.auth).toEqual({ token: "dt", password: "S" });
    socket.answer("connect", { error: "unauthorized: device token revoked" });
    await expect(second).rejects.toThrow("device token revoked");
    expect(JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY)!).tokens).toEqual({});
  });

  test("a plain ws:// address off this machine is refused without a socket", async () => {
    await expect(fetchHistoryOnce({ base_url: "http://10.0.0.8:18789" }, 1, "main", sockets.factory)).rejects.toThrow(/Refusing/);
    expect(sockets.sockets).toHaveLength(0);
  });
});
