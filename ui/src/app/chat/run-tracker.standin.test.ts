// The run tracking against the stand-in gateway over real loopback sockets:
// a plain reply, a run with a tool step, a stop in the middle of a slow run,
// a server-chosen run id, and a send whose answer or request was lost.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { GATEWAY_CLIENT_TIMING, GatewayClient } from "@/lib/gateway";
import { openWebSocket, type WebSocketLike } from "@/lib/gateway/protocol";
import { quietConsole } from "@/testing/gateway-fakes";
import { startGatewayStandin, type GatewayStandin } from "@/testing/gateway-standin";
import { testStore, type TestStore } from "@/testing/test-store";
import { RunTracker } from "./run-tracker";

vi.setConfig({ testTimeout: 30_000 });

let gateway: GatewayStandin;
let client: GatewayClient;
let store: TestStore;
let reloads: string[];
let tracker: RunTracker;
/** What the page's socket loses next: the answer to a chat.send, the chat.send itself, or nothing. */
let losing: "answer" | "request" | null = null;

/** A real socket that loses one chat.send answer (a page too busy to take it in time) or one chat.send. */
class LosingSocket implements WebSocketLike {
  constructor(private readonly socket: WebSocketLike) {}
  get readyState() {
    return this.socket.readyState;
  }
  send(data: string): void {
    if (losing === "request" && (JSON.parse(data) as { method?: unknown }).method === "chat.send") {
      losing = null;
      return;
    }
    this.socket.send(data);
  }
  close(code?: number, reason?: string): void {
    this.socket.close(code, reason);
  }
  get onopen() {
    return this.socket.onopen;
  }
  set onopen(handler) {
    this.socket.onopen = handler;
  }
  get onclose() {
    return this.socket.onclose;
  }
  set onclose(handler) {
    this.socket.onclose = handler;
  }
  get onerror() {
    return this.socket.onerror;
  }
  set onerror(handler) {
    this.socket.onerror = handler;
  }
  get onmessage() {
    return this.socket.onmessage;
  }
  set onmessage(handler) {
    this.socket.onmessage = handler && ((event) => {
      const frame = JSON.parse(String(event.data)) as { type?: unknown; payload?: { status?: unknown } };
      if (losing === "answer" && frame.type === "res" && frame.payload?.status === "started") {
        losing = null;
        return;
      }
      handler(event);
    });
  }
}

beforeAll(async () => {
  gateway = await startGatewayStandin({ TIDEWELL_FAKE_DELTA_DELAY_MS: "20" });
}, 20_000);
afterAll(() => gateway?.stop());

const waitFor = (check: () => unknown, timeout = 15_000) => vi.waitFor(check, { timeout, interval: 10 });
const main = () => store.getState().chats.main;

beforeEach(async () => {
  quietConsole();
  localStorage.clear();
  await gateway.control("options", { scenario: null, runIdMode: "idempotency" });
  store = testStore({ appMode: "app" });
  reloads = [];
  losing = null;
  client = new GatewayClient((url) => new LosingSocket(openWebSocket(url)));
  tracker = new RunTracker({
    getState: store.getState,
    dispatch: store.dispatch,
    client: () => client,
    reloadHistory: (reason) => void reloads.push(reason),
    onSessionActivity: () => {},
  });
  client.onEvent((name, payload) => tracker.handleEvent(name, payload));
  client.onStateChange((state) => tracker.handleStateChange(state));
  client.connect({ base_url: gateway.baseUrl, token: gateway.token });
  await waitFor(() => expect(client.getState()).toBe("connected"));
});
afterEach(() => {
  tracker.dispose();
  client.dispose();
});

async function send(text: string) {
  store.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
  await tracker.sendChatMessage(text);
}

describe("runs against the stand-in gateway", () => {
  test.each([
    ["a plain reply", "hello there", "You said: hello there"],
    ["a run with a tool step between two finals", "/scenario tool check the files", null],
  ])("%s ends with the reply and an idle chat", async (_, message, reply) => {
    await send(message);
    await waitFor(() => expect(main().busy).toBe(false));
    const last = main().messages.at(-1);
    expect(last).toMatchObject({ role: "assistant", provisional: true });
    if (reply) expect(last?.text).toBe(reply);
    else expect(last?.text).not.toBe("");
    expect(main().error).toBeNull();
    expect(reloads).toContain("post-final");
    expect(reloads).not.toContain("external-channel-delta");
  });

  test("Stop in a slow run keeps the partial text, stops the gateway's run and ignores its late abort", async () => {
    await gateway.control("options", { scenario: "slow" });
    await send("tell me a long story");
    await waitFor(() => expect(main().streamingText).not.toBe(""));
    tracker.abortChat();
    expect(main().busy).toBe(false);
    const partial = main().messages.at(-1);
    expect(partial?.role).toBe("assistant");
    const count = main().messages.length;
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(main().messages).toHaveLength(count);
    expect(main().busy).toBe(false);
  });

  test("a run id chosen by the gateway is followed", async () => {
    await gateway.control("options", { runIdMode: "server" });
    await send("hello again");
    await waitFor(() => expect(main().busy).toBe(false));
    expect(main().messages.at(-1)?.text).toBe("You said: hello again");
  });
});

describe("a chat.send whose answer never comes", () => {
  const requestMs = GATEWAY_CLIENT_TIMING.requestMs;
  beforeEach(() => void (GATEWAY_CLIENT_TIMING.requestMs = 500));
  afterEach(() => void (GATEWAY_CLIENT_TIMING.requestMs = requestMs));

  /** The user entries of the main session that hold this text. */
  async function recorded(text: string): Promise<number> {
    const answer = await client.request<{ messages: { role?: string; content?: unknown }[] }>("chat.history", {
      sessionKey: "agent:main:main",
      limit: 1_000,
    });
    return answer.messages.filter((m) => m.role === "user" && JSON.stringify(m.content).includes(text)).length;
  }

  test.each([
    ["the gateway took it, but its answer was lost", "answer" as const, "sent once, answer lost"],
    ["it never reached the gateway", "request" as const, "sent once, request lost"],
  ])("%s: the message is in the history once, with its reply", async (_, lose, text) => {
    losing = lose;
    await send(text);
    await waitFor(() => expect(main().busy).toBe(false));
    expect(main().messages.at(-1)?.text).toBe(`You said: ${text}`);
    expect(await recorded(text)).toBe(1);
  });
});

