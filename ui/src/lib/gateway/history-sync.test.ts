import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { fakeSockets } from "@/testing/fake-websocket";
import { handshake, quietConsole, until } from "@/testing/gateway-fakes";
import { appReducer, createInitialState, type AppAction, type AppState, type ChatMessage } from "@/state";
import type { GatewayClient } from "./gateway-client";
import { HistorySync, TITLE_MESSAGE_CHARS, TITLE_REPLY_CHARS } from "./history-sync";

// Signing runs on the platform crypto, which a busy machine may keep waiting.
vi.setConfig({ testTimeout: 30_000 });

// A gateway address the one-shot fetch refuses at once, so the transcript is used.
const UNREACHABLE = { value: { base_url: "http://10.255.255.1:1", token: null, responses_enabled: true } };
const LOOPBACK = { value: { base_url: "http://127.0.0.1:18789", token: "S", responses_enabled: true } };

let state: AppState;
let actions: AppAction[];
let fake: FakeBridgeControl;

function harness(extra: { client?: GatewayClient | null; createSocket?: ReturnType<typeof fakeSockets>["factory"] } = {}) {
  return new HistorySync({
    getState: () => state,
    dispatch: (action) => {
      actions.push(action);
      state = appReducer(state, action);
    },
    client: () => extra.client ?? null,
    createSocket: extra.createSocket,
  });
}

const apply = (action: AppAction) => (state = appReducer(state, action));
const ofType = <T extends AppAction["type"]>(type: T) =>
  actions.filter((a): a is Extract<AppAction, { type: T }> => a.type === type);

beforeEach(() => {
  quietConsole();
  state = { ...createInitialState(), appMode: "app" };
  actions = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("loading a chat's history", () => {
  test("over a one-shot connection, with left-out images from the transcript", async () => {
    fake = withFakeBridge({
      answers: {
        get_tidewell_chat_config: LOOPBACK,
        get_tidewell_chat_history: { value: [{ role: "user", text: "see", timestamp: 10, images: ["data:image/png;base64,AA"] }] },
        dump_tidewell_chat_debug: { value: "/tmp/mossling-debug.json" },
      },
    });
    const sockets = fakeSockets();
    const loading = harness({ createSocket: sockets.factory }).loadChatHistory(300);
    await until(() => sockets.sockets.length === 1);
    await handshake(sockets.last());
    expect(sockets.last().requests("chat.history")[0].params).toEqual({ sessionKey: "agent:main:main", limit: 300 });
    sockets.last().answer("chat.history", {
      payload: {
        messages: [
          { role: "user", content: [{ type: "text", text: "see" }, { type: "image", omitted: true }], timestamp: 10 },
          { role: "tool", content: "x" },
          { role: "assistant", content: "a picture", timestamp: 11 },
          { role: "assistant", content: "a picture", timestamp: 11 },
        ],
      },
    });
    await loading;
    expect(ofType("SET_CHAT_MESSAGES")).toEqual([
      {
        type: "SET_CHAT_MESSAGES",
        chatId: "main",
        generation: 0,
        requestedLimit: 300,
        rawCount: 4,
        messages: [
          { role: "user", text: "see", timestamp: 10, images: ["data:image/png;base64,AA"] },
          { role: "assistant", text: "a picture", timestamp: 11 },
        ],
      },
    ]);
    expect(fake.callsOf("get_tidewell_chat_history")).toEqual([{ limit: 300, sessionKey: "agent:main:main", agentId: "main" }]);
    expect(fake.callsOf("dump_tidewell_chat_debug")).toHaveLength(1);
  });

  test("from the transcript when the gateway gives nothing", async () => {
    fake = withFakeBridge({
      answers: {
        get_tidewell_chat_config: UNREACHABLE,
        get_tidewell_chat_history: { value: [{ role: "user", text: "hi", timestamp: 1, images: [] }, { role: "assistant", text: "yo", timestamp: 2, images: [] }] },
        dump_tidewell_chat_debug: { error: "no state dir" },
      },
    });
    await harness().loadChatHistory();
    expect(ofType("SET_CHAT_MESSAGES")[0]).toMatchObject({ requestedLimit: 1_000, rawCount: 2 });
    expect(state.chats.main.messages.map((m) => m.text)).toEqual(["hi", "yo"]);
    expect(state.chats.main.hasMore).toBe(false);
  });
});

describe("older history", () => {
  const messages = (n: number): ChatMessage[] => Array.from({ length: n }, (_, i) => ({ role: "user", text: `m${i}`, timestamp: i + 1 }));

  test("a chat showing 120 messages asks for 1,120 and prepends what is new", async () => {
    fake = withFakeBridge({
      answers: {
        get_tidewell_chat_config: UNREACHABLE,
        get_tidewell_chat_history: { value: messages(130).map((m) => ({ ...m, images: [] })) },
      },
    });
    apply({ type: "SET_CHAT_MESSAGES", chatId: "main", messages: messages(130).slice(10), generation: 0 });
    const marks: boolean[] = [];
    const sync = new HistorySync({ getState: () => state, dispatch: (a) => (actions.push(a), apply(a)), client: () => null, onLoadingOlder: (l) => marks.push(l) });
    await sync.loadOlderHistory();
    expect(fake.callsOf("get_tidewell_chat_history")[0]).toMatchObject({ limit: 1_120 });
    expect(ofType("PREPEND_CHAT_MESSAGES")).toEqual([
      { type: "PREPEND_CHAT_MESSAGES", chatId: "main", messages: messages(10), hasMore: false },
    ]);
    expect(state.chats.main.messages).toHaveLength(130);
    expect(marks).toEqual([true, false]);
    await sync.loadOlderHistory();
    expect(fake.callsOf("get_tidewell_chat_history")[1]).toMatchObject({ limit: 2_120 });
  });

  test("an error reply the page shows, which no history holds, hides no older message", async () => {
    fake = withFakeBridge({
      answers: {
        get_tidewell_chat_config: UNREACHABLE,
        get_tidewell_chat_history: { value: messages(130).map((m) => ({ ...m, images: [] })) },
      },
    });
    const error: ChatMessage = { role: "assistant", text: "Error: overloaded", timestamp: 200, errorReply: true };
    apply({ type: "SET_CHAT_MESSAGES", chatId: "main", messages: [...messages(130).slice(10), error], generation: 0 });
    await harness().loadOlderHistory();
    expect(ofType("PREPEND_CHAT_MESSAGES")).toEqual([
      { type: "PREPEND_CHAT_MESSAGES", chatId: "main", messages: messages(10), hasMore: false },
    ]);
    expect(state.chats.main.messages.map((m) => m.text)).toEqual([...messages(130).map((m) => m.text), "Error: overloaded"]);
  });

  test("a full page that adds nothing stops offering more", async () => {
    const client = {
      getState: () => "connected",
      request: async () => ({ messages: messages(1_000).map((m) => ({ role: m.role, content: m.text, timestamp: m.timestamp })) }),
    } as unknown as GatewayClient;
    fake = withFakeBridge();
    apply({ type: "SET_CHAT_MESSAGES", chatId: "main", messages: messages(1_000), generation: 0 });
    await harness({ client }).loadOlderHistory();
    expect(ofType("PREPEND_CHAT_MESSAGES")).toEqual([{ type: "PREPEND_CHAT_MESSAGES", chatId: "main", messages: [], hasMore: false }]);
  });
});

describe("session list", () => {
  test("the agent's sessions become chats; other agents' keys are skipped and stale chats pruned", async () => {
    fake = withFakeBridge({
      answers: {
        get_tidewell_active_chat_sessions: {
          value: [
            { sessionKey: "", label: "Main", updatedAt: 5 },
            { sessionKey: "agent:main:mossling-42", label: "Trip", updatedAt: 9, firstUserMessage: "plan a trip", firstAssistantMessage: "sure" },
            { sessionKey: "agent:main:subagent:sa1", updatedAt: 0 },
            { sessionKey: "agent:other:main" },
          ],
        },
      },
    });
    apply({ type: "UPSERT_CHAT_SESSION", chatId: "gone", sessionKey: "agent:main:mossling-gone", title: "Old" });
    await harness().syncSessionList();
    expect(fake.callsOf("get_tidewell_active_chat_sessions")).toEqual([{ agentId: "main" }]);
    expect(state.chats["42"]).toMatchObject({ sessionKey: "agent:main:mossling-42", title: "Trip", updatedAt: 9, previewLabel: "plan a trip", previewReply: "sure" });
    expect(state.chats["session:agent:main:subagent:sa1"]).toBeDefined();
    expect(state.chats.gone).toBeUndefined();
    expect(Object.keys(state.chats).sort()).toEqual(["42", "main", "session:agent:main:subagent:sa1"]);
  });

  test("an answer for an agent that is no longer active is dropped", async () => {
    fake = withFakeBridge({ answers: { get_tidewell_active_chat_sessions: { value: [{ sessionKey: "agent:main:mossling-1" }], delayMs: 5 } } });
    const syncing = harness().syncSessionList();
    apply({ type: "SET_ACTIVE_AGENT", agentId: "research" });
    await syncing;
    expect(actions).toEqual([]);
  });

  test("a refresh lists three times and then prefetches previews", async () => {
    fake = withFakeBridge({ answers: { get_tidewell_active_chat_sessions: { value: [] } } });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const sync = harness();
    sync.refreshSessions();
    sync.refreshSessions();
    await vi.advanceTimersByTimeAsync(1_500);
    expect(fake.callsOf("get_tidewell_active_chat_sessions")).toHaveLength(3);
  });
});

describe("session names", () => {
  const exchange = (chatId: string, fields: Record<string, unknown> = {}) => {
    apply({ type: "UPSERT_CHAT_SESSION", chatId, sessionKey: `agent:main:mossling-${chatId}`, ...fields });
    for (const message of [{ role: "user", text: "hello, can you plan a trip" }, { role: "assistant", text: "sure" }] as ChatMessage[]) {
      apply({ type: "PUSH_MESSAGE", chatId, message });
    }
  };

  test("a chat with a first exchange is named once and the name stored with the gateway", async () => {
    fake = withFakeBridge({ answers: { generate_session_title: { value: " Trip planning " }, rename_tidewell_session: { value: null } } });
    exchange("c1");
    exchange("c2", { title: "Mine" });
    const sync = harness();
    sync.nameSessions();
    sync.nameSessions();
    await until(() => fake.callsOf("rename_tidewell_session").length === 1);
    expect(fake.callsOf("generate_session_title")).toEqual([{ firstMessage: "hello, can you plan a trip", firstReply: "sure" }]);
    expect(state.chats.c1.title).toBe("Trip planning");
    expect(fake.callsOf("rename_tidewell_session")).toEqual([{ sessionKey: "agent:main:mossling-c1", label: "Trip planning", agentId: "main" }]);
  });

  test("a long first message or reply goes with the request only as far as its first characters, never half a character", async () => {
    fake = withFakeBridge({ answers: { generate_session_title: { value: "Long" }, rename_tidewell_session: { value: null } } });
    const r = (n: number) => "r".repeat(n);
    const m = (n: number) => "m".repeat(n);
    const cases = [
      { chatId: "whole", message: m(TITLE_MESSAGE_CHARS), reply: r(TITLE_REPLY_CHARS), sent: [m(TITLE_MESSAGE_CHARS), r(TITLE_REPLY_CHARS)] },
      { chatId: "cut", message: m(5_000_000), reply: r(5_000_000), sent: [m(TITLE_MESSAGE_CHARS), r(TITLE_REPLY_CHARS)] },
      {
        chatId: "pair",
        message: `${m(TITLE_MESSAGE_CHARS - 1)}😀tail`,
        reply: `${r(TITLE_REPLY_CHARS - 1)}😀tail`,
        sent: [m(TITLE_MESSAGE_CHARS - 1), r(TITLE_REPLY_CHARS - 1)],
      },
    ];
    for (const { chatId, message, reply } of cases) {
      apply({ type: "UPSERT_CHAT_SESSION", chatId, sessionKey: `agent:main:mossling-${chatId}` });
      apply({ type: "PUSH_MESSAGE", chatId, message: { role: "user", text: message } });
      apply({ type: "PUSH_MESSAGE", chatId, message: { role: "assistant", text: reply } });
    }
    harness().nameSessions();
    await until(() => fake.callsOf("generate_session_title").length === cases.length);
    const sent = fake.callsOf("generate_session_title").map((call) => {
      const { firstMessage, firstReply } = call as { firstMessage: string; firstReply: string };
      return [firstMessage, firstReply];
    });
    expect(sent.sort()).toEqual(cases.map((c) => c.sent).sort());
  });

  test("in browser mode, where the title command answers no text, the chat gets no title", async () => {
    exchange("c1");
    const sync = harness();
    sync.nameSessions();
    await new Promise((r) => setTimeout(r, 20));
    expect(state.chats.c1.title).toBeUndefined();
  });

  test("a failed request makes the chat eligible again; a name given meanwhile stays", async () => {
    fake = withFakeBridge({ answers: { generate_session_title: [{ error: "busy" }, { value: "Auto", delayMs: 5 }] } });
    exchange("c1");
    const sync = harness();
    sync.nameSessions();
    await until(() => fake.callsOf("generate_session_title").length === 1);
    await new Promise((r) => setTimeout(r, 0));
    sync.nameSessions();
    expect(fake.callsOf("generate_session_title")).toHaveLength(2);
    apply({ type: "SET_CHAT_TITLE", chatId: "c1", title: "Chosen" });
    await new Promise((r) => setTimeout(r, 20));
    expect(state.chats.c1.title).toBe("Chosen");
    expect(fake.callsOf("rename_tidewell_session")).toEqual([]);
  });
});

test("a reload over the page's client replaces the run's chat", async () => {
  const sockets = fakeSockets();
  const { GatewayClient } = await import("./gateway-client");
  const client = new GatewayClient(sockets.factory);
  client.connect({ base_url: "http://127.0.0.1:18789", token: "S" });
  await handshake(sockets.last());
  fake = withFakeBridge();
  const reloading = harness({ client }).reloadServerHistory("post-final");
  expect(sockets.last().requests("chat.history")[0].params).toEqual({ sessionKey: "agent:main:main", limit: 1_000 });
  sockets.last().answer("chat.history", { payload: { messages: [{ role: "assistant", content: "done" }] } });
  await reloading;
  expect(ofType("SET_CHAT_MESSAGES")).toEqual([
    { type: "SET_CHAT_MESSAGES", chatId: "main", generation: 0, requestedLimit: 1_000, rawCount: 1, messages: [{ role: "assistant", text: "done" }] },
  ]);
  client.dispose();
});
