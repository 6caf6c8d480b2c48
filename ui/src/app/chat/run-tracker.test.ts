import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { GatewayClient, REQUEST_TIMEOUT_MS } from "@/lib/gateway";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { fakeSockets, type FakeSocket } from "@/testing/fake-websocket";
import { handshake, quietConsole } from "@/testing/gateway-fakes";
import { liveHeap } from "@/testing/heap";
import { testStore, type TestStore } from "@/testing/test-store";
import { TextHash, textKey, type ChatMessage } from "@/state";
import { LOST_CONNECTION_ERROR, RUN_TIMING, RunTracker, UnconfirmedSendError, type RunTarget } from "./run-tracker";

vi.setConfig({ testTimeout: 30_000 });

const MAIN = "agent:main:main";
let store: TestStore;
let reloads: string[];
let socket: FakeSocket;
let client: GatewayClient;
let tracker: RunTracker;
let fake: FakeBridgeControl;
let sockets: ReturnType<typeof fakeSockets>;
/** What the page's history reload loads next (none: the reload loads nothing). */
let reloadAnswer: ChatMessage[] | null;

async function connect() {
  sockets = fakeSockets();
  client = new GatewayClient(sockets.factory);
  client.connect({ base_url: "http://127.0.0.1:18789", token: "S" });
  await handshake(sockets.last());
  socket = sockets.last();
  tracker = new RunTracker({
    getState: store.getState,
    dispatch: store.dispatch,
    client: () => client,
    reloadHistory: (reason) => {
      reloads.push(reason);
      return reloadAnswer ? Promise.resolve(reloadAnswer) : undefined;
    },
    onSessionActivity: () => {},
  });
  client.onEvent((name, payload) => tracker.handleEvent(name, payload));
  client.onStateChange((next) => tracker.handleStateChange(next));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
}

/** Starts a run the way the sending chain does: the chat is busy, then "chat.send" is accepted. */
async function startRun(runId = "r1", target?: RunTarget) {
  store.dispatch({ type: "SET_CHAT_BUSY", chatId: target?.activeChatId ?? "main", busy: true });
  const sending = tracker.sendChatMessage("hello there", undefined, target);
  socket.answer("chat.send", { payload: { runId, status: "started" } });
  await sending;
  store.actions.length = 0;
  reloads.length = 0;
}

type Content = string | { type: string; text?: string; thinking?: string }[];
const text = (t: string): Content => [{ type: "text", text: t }];

interface EventFields {
  runId?: string | null;
  sessionKey?: string;
  content?: Content;
  model?: string;
  errorMessage?: string;
  /** The message as a bare text instead of an object. */
  bare?: string;
}

/** A chat event; a delta's batch is taken at once unless `batched` leaves it waiting for more. */
function chatEvent(state: string, fields: EventFields = {}, batched = false) {
  const { runId = "r1", sessionKey = MAIN, content, model, errorMessage, bare } = fields;
  const message = bare ?? { role: "assistant", ...(content !== undefined && { content }), ...(model && { model }) };
  socket.receive({
    type: "event",
    event: "chat",
    payload: { ...(runId !== null && { runId }), sessionKey, state, ...(errorMessage && { errorMessage }), message },
  });
  // The delta's batch is taken (it waits no time here).
  if (state === "delta" && !batched) vi.advanceTimersByTime(0);
}

const chat = (id = "main") => store.getState().chats[id];

const deltaBatchMs = RUN_TIMING.deltaBatchMs;
beforeEach(() => {
  RUN_TIMING.deltaBatchMs = 0;
  quietConsole();
  store = testStore({ appMode: "app" });
  reloads = [];
  reloadAnswer = null;
  fake = withFakeBridge({ answers: {} });
});
afterEach(() => {
  RUN_TIMING.deltaBatchMs = deltaBatchMs;
  tracker?.dispose();
  client?.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("following a run's events", () => {
  test("deltas append new tails, ignore repeats, replace on a different text; parts set the phase", async () => {
    await connect();
    await startRun();
    const deltas: [Content, string, string | null][] = [
      [text("Hel"), "Hel", "receiving"],
      [text("Hello"), "Hello", "receiving"],
      [text("Hello"), "Hello", "receiving"],
      [text("Bye"), "Bye", "receiving"],
      [[{ type: "toolCall" }, { type: "text", text: "Bye" }], "Bye", "working"],
      [[{ type: "thinking", thinking: "hm" }], "Bye", "thinking"],
    ];
    for (const [content, streamed, phase] of deltas) {
      chatEvent("delta", { content });
      expect([chat().streamingText, chat().streamingPhase]).toEqual([streamed, phase]);
    }
    const appends = store.actions.filter((a) => a.type === "APPEND_STREAMING_DELTA").map((a) => (a as { delta: string }).delta);
    expect(appends).toEqual(["Hel", "lo", "Bye"]);
    expect(chat().busy).toBe(true);
  });

  test("deltas that come together are taken once, leaving what each in turn would", async () => {
    type Step = Content;
    const cases: { what: string; before: Step[]; together: Step[] }[] = [
      { what: "texts so far", before: [], together: [text("a"), text("ab"), text("abc")] },
      { what: "pieces that each replace the stream", before: [], together: [text("x"), text("y"), text("z")] },
      { what: "growing from a text shown before", before: [text("Hel")], together: [text("Hello"), text("Hello world")] },
      { what: "a thought after the text", before: [], together: [text("Hi"), [{ type: "thinking", thinking: "hm" }]] },
      { what: "a tool after the text", before: [text("Hi")], together: [[{ type: "toolCall" }], text("Hi")] },
      { what: "repeats", before: [text("Same")], together: [text("Same"), text("Same")] },
    ];
    await connect();
    for (const c of cases) {
      // One at a time, as they would be taken apart.
      await startRun("apart");
      for (const step of [...c.before, ...c.together]) chatEvent("delta", { runId: "apart", content: step });
      const apart = [chat().streamingText, chat().streamingPhase];
      chatEvent("final", { runId: "apart", content: [] });

      await startRun("together");
      for (const step of c.before) chatEvent("delta", { runId: "together", content: step });
      store.actions.length = 0;
      for (const step of c.together) chatEvent("delta", { runId: "together", content: step }, true);
      expect(store.actions, c.what).toEqual([]);
      vi.advanceTimersByTime(0);
      expect([chat().streamingText, chat().streamingPhase], c.what).toEqual(apart);
      const appends = store.actions.filter((a) => a.type === "APPEND_STREAMING_DELTA");
      expect(appends.length, c.what).toBeLessThanOrEqual(1);
      chatEvent("final", { runId: "together", content: [] });
    }
  });

  test("a final behind waiting deltas ends the run with their text", async () => {
    await connect();
    await startRun();
    chatEvent("delta", { content: text("Hi") }, true);
    chatEvent("delta", { content: text("Hi there") }, true);
    chatEvent("final", { content: [] });
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Hi there", provisional: true });
    expect([chat().busy, chat().streamingText]).toEqual([false, ""]);
    vi.advanceTimersByTime(RUN_TIMING.inactivityMs);
    expect(chat().streamingText).toBe("");
  });

  test("a final ends the run with the streamed text as the provisional reply", async () => {
    await connect();
    await startRun();
    chatEvent("delta", { content: text("Hi there") });
    chatEvent("final", { content: [] });
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Hi there", provisional: true });
    expect([chat().busy, chat().streamingText, chat().streamingPhase]).toEqual([false, "", null]);
    expect(reloads).toEqual(["post-final"]);
    expect(store.getState().usageRefreshTrigger).toBe(1);
  });

  test("a long reply lands with the mark of the text it streamed, not hashed again; a final that differs is hashed as itself", async () => {
    await connect();
    const replaced = "C".repeat(80_000);
    for (const [final, streamed] of [
      [`${replaced}D`, ["A".repeat(70_000), `${"A".repeat(70_000)}B`, replaced, `${replaced}D`]],
      [`${replaced}E`, [replaced, `${replaced}D`]],
    ] as const) {
      await startRun();
      for (const t of streamed) chatEvent("delta", { content: text(t) });
      chatEvent("final", { content: text(final) });
      const reply = chat().messages.at(-1)!;
      const hashed = vi.spyOn(TextHash.prototype, "add");
      const key = textKey(reply);
      expect(hashed.mock.calls.length).toBe(final === streamed.at(-1) ? 0 : 1);
      expect(key).toBe(textKey({ role: "assistant", text: final.split("").join("") }));
      hashed.mockRestore();
    }
  });

  test("a reply streamed as cumulative deltas holds its text once, not the whole text of every delta", async () => {
    await connect();
    await startRun();
    const before = liveHeap();
    let grown = "x".repeat(1_000_000);
    for (let i = 0; i < 40; i++) {
      grown = `${grown}\nline ${i} of the output`;
      chatEvent("delta", { content: text(grown) });
      // The test's own record of what was dispatched would hold them too.
      store.actions.length = 0;
    }
    grown = "";
    // A slice of each delta's text kept 41 MB here.
    expect((liveHeap() - before) / 1e6).toBeLessThan(12);
    expect(chat().streamingText).toBe(`${"x".repeat(1_000_000)}${Array.from({ length: 40 }, (_, i) => `\nline ${i} of the output`).join("")}`);
  });

  test("an empty final keeps the run; its later events match by session and Stop still stops the gateway run", async () => {
    await connect();
    await startRun("gw-run");
    chatEvent("delta", { runId: "gw-run", content: [{ type: "toolCall" }] });
    chatEvent("final", { runId: "gw-run", content: [] });
    expect([chat().busy, chat().streamingPhase]).toEqual([true, "working"]);
    chatEvent("delta", { runId: "gw-run", content: text("Result") });
    expect(chat().streamingText).toBe("Result");
    expect(reloads).not.toContain("external-channel-delta");

    tracker.abortChat();
    expect(socket.requests("chat.abort").map((r) => r.params)).toEqual([{ sessionKey: MAIN, runId: "gw-run" }]);
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Result" });
    expect(chat().busy).toBe(false);
    const before = store.actions.length;
    chatEvent("aborted", { runId: "gw-run" });
    expect(store.actions.slice(before)).toEqual([]);
  });

  test("error and aborted events end the run", async () => {
    await connect();
    await startRun();
    chatEvent("error", { errorMessage: "model overloaded" });
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Error: model overloaded" });
    expect(chat().busy).toBe(false);
    await startRun("r2");
    chatEvent("aborted", { runId: "r2" });
    expect(chat().busy).toBe(false);
    expect(reloads).toEqual(["post-abort"]);
  });

  test("a message given as a bare text streams and ends the run like one with content", async () => {
    await connect();
    await startRun();
    chatEvent("delta", { bare: "Plain" });
    chatEvent("delta", { bare: "Plain words" });
    expect([chat().streamingText, chat().streamingPhase]).toEqual(["Plain words", "receiving"]);
    chatEvent("final", { bare: "Plain words, all of them" });
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Plain words, all of them" });
    expect(chat().busy).toBe(false);
  });

  test("a gateway error stays in the chat, after its question, through later history loads", async () => {
    await connect();
    const question = { role: "user" as const, text: "hello there", timestamp: Date.now() - 1_000 };
    await startRun();
    chatEvent("error", { errorMessage: "model overloaded" });
    const load = (messages: ChatMessage[]) =>
      store.dispatch({ type: "SET_CHAT_MESSAGES", chatId: "main", messages, generation: chat().generation });
    load([question]);
    const later = [question, { role: "user" as const, text: "try again", timestamp: Date.now() + 1_000 }];
    load([...later, { role: "assistant", text: "Now it works", timestamp: Date.now() + 2_000 }]);
    expect(chat().messages.map((m) => m.text)).toEqual(["hello there", "Error: model overloaded", "try again", "Now it works"]);
  });

  test("the same error twice stays twice, each after its own question", async () => {
    await connect();
    const t = Date.now();
    const now = vi.spyOn(Date, "now");
    const first = { role: "user" as const, text: "hello there", timestamp: t };
    const second = { role: "user" as const, text: "hello there", timestamp: t + 2_000 };
    store.dispatch({ type: "PUSH_MESSAGE", chatId: "main", message: first });
    await startRun();
    now.mockReturnValue(t + 1_000);
    chatEvent("error", { errorMessage: "model overloaded" });
    store.dispatch({ type: "PUSH_MESSAGE", chatId: "main", message: second });
    await startRun("r2");
    now.mockReturnValue(t + 3_000);
    chatEvent("error", { runId: "r2", errorMessage: "model overloaded" });
    store.dispatch({ type: "SET_CHAT_MESSAGES", chatId: "main", messages: [first, second], generation: chat().generation });
    expect(chat().messages.map((m) => `${m.role}: ${m.text}`)).toEqual([
      "user: hello there",
      "assistant: Error: model overloaded",
      "user: hello there",
      "assistant: Error: model overloaded",
    ]);
  });

  test("events of other sessions and runs are filtered", async () => {
    await connect();
    await startRun();
    chatEvent("delta", { sessionKey: "main", content: text("alias ok") });
    expect(chat().streamingText).toBe("alias ok");
    chatEvent("delta", { runId: null, content: text("no run id") });
    chatEvent("delta", { sessionKey: "agent:main:mossling-other", runId: "x", content: text("other chat") });
    chatEvent("final", { runId: "someone-else", content: text("their reply") });
    chatEvent("final", { model: "delivery-mirror", content: text("mirror") });
    expect(chat().streamingText).toBe("alias ok");
    expect(chat().busy).toBe(true);
    expect(reloads).toEqual(["external-final", "delivery-mirror-final"]);
  });

  test("another chat's endless events are logged as a sample, not one synchronous call each", async () => {
    await connect();
    await startRun();
    const logged = () => fake.callsOf("write_log").map((args) => String(args.message));
    const before = logged().length;
    // A millisecond apart, the events stay below what the connection takes for a flood.
    let now = performance.now();
    const clock = vi.spyOn(performance, "now").mockImplementation(() => (now += 1));
    for (let i = 1; i <= 2_500; i += 1) chatEvent("delta", { sessionKey: "agent:main:mossling-other", runId: "x", content: text("t") });
    for (let i = 1; i <= 1_500; i += 1) chatEvent("delta", { runId: null, content: text("no run id") });
    clock.mockRestore();
    const lines = logged().slice(before);
    const filtered = lines.filter((m) => m.startsWith("Chat event filtered: "));
    expect(filtered).toHaveLength(102);
    expect(filtered[0]).toBe("Chat event filtered: session=agent:main:mossling-other expected=agent:main:main");
    expect(filtered.slice(100)).toEqual([
      "Chat event filtered: session=agent:main:mossling-other expected=agent:main:main (1000 so far)",
      "Chat event filtered: session=agent:main:mossling-other expected=agent:main:main (2000 so far)",
    ]);
    const runIdLess = lines.filter((m) => m.startsWith("Ignoring runId-less chat event"));
    expect(runIdLess).toHaveLength(101);
    expect(runIdLess.at(-1)).toBe("Ignoring runId-less chat event while local run is active (1000 so far)");
  });

  test("a delta of a run nobody here started reloads the history once", async () => {
    await connect();
    chatEvent("delta", { runId: "ext-1", content: text("from telegram") });
    chatEvent("delta", { runId: "ext-1", content: text("from telegram too") });
    expect(reloads).toEqual(["external-channel-delta"]);
  });

  test("Stop sends the run's own session, keeps the partial reply and ignores the late abort", async () => {
    await connect();
    const target = { sessionKey: "agent:main:mossling-new", activeChatId: "new" };
    store.dispatch({ type: "CREATE_CHAT_WITH_ID", id: "new" });
    store.dispatch({ type: "SET_ACTIVE_CHAT", chatId: "main" });
    await startRun("r1", target);
    chatEvent("delta", { sessionKey: target.sessionKey, content: text("Hel") });
    tracker.abortChat();
    expect(socket.requests("chat.abort").at(-1)?.params).toEqual({ sessionKey: target.sessionKey, runId: "r1" });
    expect(chat("new").messages.at(-1)).toMatchObject({ role: "assistant", text: "Hel" });
    expect(chat("new").busy).toBe(false);
    expect(reloads).toEqual(["post-abort-manual"]);
    chatEvent("aborted", { sessionKey: target.sessionKey });
    expect(chat("new").messages).toHaveLength(1);
  });

  test("a send while disconnected is refused, and losing the connection ends the run with an error until it is back", async () => {
    await connect();
    await startRun();
    socket.drop();
    expect(chat().busy).toBe(false);
    expect(chat().error).toBe(LOST_CONNECTION_ERROR);
    await expect(tracker.sendChatMessage("again")).rejects.toThrow("Gateway not connected");
    await vi.advanceTimersByTimeAsync(800);
    await handshake(sockets.last());
    expect(client.getState()).toBe("connected");
    expect(chat().error).toBeNull();
  });
});

describe("a chat.send that gets no answer", () => {
  /** The user entry the gateway recorded for the message (at the moment of answering), or one of a minute before. */
  const entry = (age: "now" | "a minute ago") => ({ role: "user", content: "hello there", timestamp: Date.now() - (age === "now" ? 0 : 60_000) });
  type Step = { history: ("now" | "a minute ago")[] | string } | { resend: "answered" | "no answer" };
  const cases: { name: string; steps: Step[]; outcome: "followed" | "unconfirmed" | "not taken"; sends: number }[] = [
    { name: "the history has the message: its run is followed", steps: [{ history: ["now"] }], outcome: "followed", sends: 1 },
    {
      name: "an earlier message of the same text is not this one",
      steps: [{ history: ["a minute ago"] }, { resend: "answered" }],
      outcome: "followed",
      sends: 2,
    },
    { name: "not in the history: sent again with the same key", steps: [{ history: [] }, { resend: "answered" }], outcome: "followed", sends: 2 },
    {
      name: "sent again without an answer, then found",
      steps: [{ history: [] }, { resend: "no answer" }, { history: ["now"] }],
      outcome: "followed",
      sends: 2,
    },
    {
      name: "twice without an answer and never in the history: the second may still be taken, so no other road",
      steps: [{ history: [] }, { resend: "no answer" }, { history: [] }],
      outcome: "unconfirmed",
      sends: 2,
    },
    { name: "the history cannot be read: no other road", steps: [{ history: "history unavailable" }], outcome: "unconfirmed", sends: 1 },
  ];
  test.each(cases)("$name", async ({ steps, outcome, sends }) => {
    await connect();
    store.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    const settled = tracker.sendChatMessage("hello there").then(
      () => "followed",
      (error) => (error instanceof UnconfirmedSendError ? "unconfirmed" : "not taken"),
    );
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    for (const step of steps) {
      if ("history" in step) {
        if (typeof step.history === "string") socket.answer("chat.history", { error: step.history });
        else socket.answer("chat.history", { payload: { messages: step.history.map(entry) } });
      } else if (step.resend === "answered") {
        const key = socket.requests("chat.send").at(-1)?.params.idempotencyKey;
        socket.answer("chat.send", { payload: { runId: key, status: "started" } });
      } else {
        await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
      }
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(await settled).toBe(outcome);
    const sent = socket.requests("chat.send");
    expect(sent).toHaveLength(sends);
    expect(new Set(sent.map((r) => r.params.idempotencyKey)).size).toBe(1);
    expect(tracker.isAwaiting()).toBe(outcome === "followed");
  });

  test("its events during the wait are proof enough: no history is read", async () => {
    await connect();
    store.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    const sending = tracker.sendChatMessage("hello there");
    const key = socket.requests("chat.send")[0].params.idempotencyKey;
    chatEvent("delta", { runId: key, content: text("Hel") });
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    await sending;
    expect(socket.requests("chat.history")).toEqual([]);
    expect(socket.requests("chat.send")).toHaveLength(1);
    expect(chat().streamingText).toBe("Hel");
    chatEvent("final", { runId: key, content: text("Hello") });
    expect(chat().messages.at(-1)).toMatchObject({ role: "assistant", text: "Hello" });
    expect(chat().busy).toBe(false);
  });

  test("a refusal is no time-out: no history is read and the caller may try another road", async () => {
    await connect();
    const sending = tracker.sendChatMessage("hello there");
    socket.answer("chat.send", { error: "invalid chat.send params: message required" });
    await expect(sending).rejects.toThrow("invalid chat.send params: message required");
    await expect(sending).rejects.not.toBeInstanceOf(UnconfirmedSendError);
    expect(socket.requests("chat.history")).toEqual([]);
  });
});

describe("a send in another chat while a run is awaited", () => {
  test("takes the run over and releases the chat it left, which would never hear of its run again", async () => {
    await connect();
    store.dispatch({ type: "CREATE_CHAT_WITH_ID", id: "other" });
    store.dispatch({ type: "SET_ACTIVE_CHAT", chatId: "main" });
    await startRun("r1", { activeChatId: "other", sessionKey: "agent:main:other" });
    chatEvent("delta", { runId: "r1", sessionKey: "agent:main:other", content: text("half") });
    expect(chat("other")).toMatchObject({ busy: true, streamingText: "half" });
    await startRun("r2");
    expect(chat("other")).toMatchObject({ busy: false, streamingText: "" });
    expect(chat("main").busy).toBe(true);
    // The left run's events no longer reach any chat; the new run's do.
    chatEvent("final", { runId: "r1", sessionKey: "agent:main:other", content: text("half and whole") });
    expect(chat("other").busy).toBe(false);
    chatEvent("final", { runId: "r2", content: text("done") });
    expect(chat("main").busy).toBe(false);
  });
});

describe("the run's timers", () => {
  test("first text, inactivity and the busy poll", async () => {
    await connect();
    await startRun();
    await vi.advanceTimersByTimeAsync(RUN_TIMING.firstTextMs);
    expect(chat().streamingPhase).toBe("working");
    expect(reloads).toEqual(["busy-poll"]);
    chatEvent("delta", { content: text("Hi") });
    expect(chat().streamingPhase).toBe("receiving");
    await vi.advanceTimersByTimeAsync(RUN_TIMING.inactivityMs);
    expect(chat().streamingPhase).toBe("working");
    expect(reloads).toEqual(["busy-poll", "inactivity-poll"]);
  });

  test("the silent probe finds a missed reply only while the chat is unchanged", async () => {
    await connect();
    const history = { messages: [{ role: "user", content: "hello there" }, { role: "assistant", content: "Found it" }] };
    await startRun();
    await vi.advanceTimersByTimeAsync(RUN_TIMING.probeMs);
    socket.answer("chat.history", { payload: history });
    await vi.advanceTimersByTimeAsync(0);
    expect(chat().busy).toBe(false);
    expect(chat().messages.map((m) => m.text)).toEqual(["hello there", "Found it"]);

    await startRun("r2");
    await vi.advanceTimersByTimeAsync(RUN_TIMING.probeMs);
    store.dispatch({ type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text: "typed meanwhile" } });
    socket.answer("chat.history", { payload: history });
    await vi.advanceTimersByTimeAsync(0);
    expect(chat().busy).toBe(true);
  });

  test("the busy poll ends a run whose reply reaches the history after the probe, and never an active run", async () => {
    await connect();
    const question: ChatMessage = { role: "user", text: "hello there", timestamp: 1 };
    const reply: ChatMessage = { role: "assistant", text: "Late but here", timestamp: 2 };
    await startRun();
    reloadAnswer = [question];
    await vi.advanceTimersByTimeAsync(RUN_TIMING.probeMs);
    socket.answer("chat.history", { payload: { messages: [{ role: "user", content: "hello there" }] } });
    await vi.advanceTimersByTimeAsync(0);
    expect(chat().busy).toBe(true);
    reloadAnswer = [question, reply];
    await vi.advanceTimersByTimeAsync(RUN_TIMING.busyPollMs);
    expect(chat().busy).toBe(false);
    expect(reloads.filter((r) => r === "busy-poll").length).toBeGreaterThanOrEqual(2);

    // A run whose events are coming ends by its events, not by what the history shows meanwhile.
    await startRun("r2");
    chatEvent("delta", { runId: "r2", content: text("Still writing") });
    await vi.advanceTimersByTimeAsync(RUN_TIMING.busyPollMs);
    expect(chat().busy).toBe(true);
  });

  test("the watchdog re-arms while the transcript is active, then clears the chat", async () => {
    await connect();
    fake.answer("is_session_transcript_active", [{ value: true }, { value: true }, { value: true }, { value: false }]);
    await startRun();
    for (const count of [1, 2, 3]) {
      await vi.advanceTimersByTimeAsync(RUN_TIMING.watchdogMs);
      expect([chat().workingRearmCount, chat().busy]).toEqual([count, true]);
    }
    await vi.advanceTimersByTimeAsync(RUN_TIMING.watchdogMs);
    expect([chat().workingRearmCount, chat().busy]).toEqual([0, false]);
    expect(reloads.at(-1)).toBe("post-timeout");
    expect(fake.callsOf("is_session_transcript_active")[0]).toEqual({ sessionKey: MAIN, withinSecs: 30 });
  });
});
