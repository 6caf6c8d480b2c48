import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import { parseLazily } from "@/lib/gateway/lazy-frame";
import { PIECE_CHARS } from "@/lib/text-pieces";
import { TextHash, textKey, type AppAction, type ChatAttachment } from "@/state";
import { LONG_TEXT_CHARS } from "@/state/chat-history";
import { ChatSender, NO_CLI_REPLY, NO_HTTP_REPLY, NOTE_CLEAR_MS } from "./chat-sender";
import { UnconfirmedSendError, type RunTarget } from "./run-tracker";

let store: TestStore;
let fake: FakeBridgeControl;
let gatewayCalls: { message: string; target?: RunTarget }[];
let gateway: ((message: string, attachments: undefined, target?: RunTarget) => Promise<void>) | null;
let runReloads: number;
let events: string[];

const UNREACHABLE = "Tidewell is unreachable. Is the gateway running? Start it with: tidewell onboard --install-daemon";

function sender() {
  return new ChatSender({
    getState: store.getState,
    dispatch: (action) => {
      events.push(action.type);
      store.dispatch(action);
    },
    gatewaySend: () => gateway,
    reloadBackgroundRuns: () => {
      runReloads += 1;
      events.push("reload-runs");
    },
  });
}

const file = (name: string): ChatAttachment => ({ id: name, mimeType: "application/octet-stream", filePath: `/home/u/${name}`, fileName: name });
const chat = (id = "main") => store.getState().chats[id];
const texts = (id = "main") => chat(id).messages.map((m) => `${m.role}: ${m.text}`);

function bridge(answers: Record<string, FakeAnswerScript>) {
  fake = withFakeBridge({ answers: { write_log: { value: null }, ...answers } });
}

beforeEach(() => {
  store = testStore({ appMode: "app" });
  gatewayCalls = [];
  gateway = null;
  runReloads = 0;
  events = [];
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the roads of one turn", () => {
  test("gateway failure falls back to HTTP, whose events stream into the chat", async () => {
    bridge({ send_tidewell_message: { value: null } });
    gateway = async (message) => {
      gatewayCalls.push({ message });
      throw new Error("invalid chat.send params: sessionKey required");
    };
    const s = sender();
    await s.sendCore("hello", []);
    expect(gatewayCalls).toHaveLength(1);
    expect(fake.callsOf("send_tidewell_message")).toEqual([{ message: "hello", sessionKey: "agent:main:main" }]);
    expect(chat().busy).toBe(true);
    s.onHttpDelta("Hel");
    s.onHttpDelta(42);
    s.onHttpDelta("lo");
    expect([chat().streamingText, chat().streamingPhase]).toEqual(["Hello", "receiving"]);
    s.onHttpDone();
    expect(texts()).toEqual(["user: hello", "assistant: Hello"]);
    expect([chat().busy, chat().streamingText]).toEqual([false, ""]);

    await s.sendCore("again", []);
    s.onHttpDone();
    expect(texts().at(-1)).toBe(`assistant: ${NO_HTTP_REPLY}`);
    await s.sendCore("third", []);
    s.onHttpError("response failed");
    expect(texts().at(-1)).toBe("assistant: Error: response failed");
    expect(chat().error).toBe("response failed");
  });

  const cli: { name: string; answer: FakeAnswerScript; reply: string; error: string | null }[] = [
    { name: "a reply", answer: { value: { command: "", output: " Hi! \n", exit_code: 0 } }, reply: "Hi!", error: null },
    { name: "no output", answer: { value: { command: "", output: "", exit_code: 0 } }, reply: NO_CLI_REPLY, error: UNREACHABLE },
    { name: "exit 2, nothing said", answer: { value: { command: "", output: "  ", exit_code: 2 } }, reply: "Tidewell failed (2). No output.", error: UNREACHABLE },
    {
      name: "a message too long for one argument",
      answer: { value: { command: "", output: "zsh:1: argument list too long: tidewell\nArgument list too long", exit_code: 1 } },
      reply: "Tidewell failed (1). zsh:1: argument list too long: tidewell\nArgument list too long",
      error: UNREACHABLE,
    },
    { name: "the command itself fails", answer: { error: "Command chat_with_tidewell not found" }, reply: `Chat error: ${UNREACHABLE}`, error: UNREACHABLE },
  ];
  test.each(cli)("HTTP failure falls back to the command line: $name", async ({ answer, reply, error }) => {
    bridge({ send_tidewell_message: { error: UNREACHABLE }, chat_with_tidewell: answer });
    await sender().sendCore("hello", []);
    expect(fake.callsOf("chat_with_tidewell")).toEqual([{ message: "hello", sessionKey: "agent:main:main" }]);
    expect(texts()).toEqual(["user: hello", `assistant: ${reply}`]);
    expect([chat().busy, chat().error]).toEqual([false, error]);
  });

  // A road that may have taken the message is the last one tried: another would make it two.
  const taken: { name: string; gatewayError?: Error; http?: (s: ChatSender) => never; texts: string[]; error: string }[] = [
    {
      name: "the gateway could not confirm it",
      gatewayError: new UnconfirmedSendError(),
      texts: ["user: hello"],
      error: new UnconfirmedSendError().message,
    },
    {
      name: "the HTTP reply broke off",
      http: (s) => {
        s.onHttpDelta("Hal");
        throw new Error("error decoding response body");
      },
      texts: ["user: hello", "assistant: Hal"],
      error: "error decoding response body",
    },
    {
      name: "no HTTP answer came",
      http: () => {
        throw new Error("The message went to Tidewell, but no answer came in time.");
      },
      texts: ["user: hello"],
      error: "The message went to Tidewell, but no answer came in time.",
    },
    {
      name: "the gateway failed the HTTP reply",
      http: (s) => {
        s.onHttpError("model overloaded");
        throw new Error("model overloaded");
      },
      texts: ["user: hello", "assistant: Error: model overloaded"],
      error: "model overloaded",
    },
  ];
  test.each(taken)("a road that may have taken the message is the last: $name", async ({ gatewayError, http, texts: expected, error }) => {
    const s = sender();
    bridge({ send_tidewell_message: http ? { handler: () => http(s) } : { value: null }, chat_with_tidewell: { value: { command: "", output: "Hi", exit_code: 0 } } });
    if (gatewayError) gateway = async () => Promise.reject(gatewayError);
    await s.sendCore("hello", []);
    expect(fake.callsOf("send_tidewell_message")).toHaveLength(gatewayError ? 0 : 1);
    expect(fake.callsOf("chat_with_tidewell")).toEqual([]);
    expect(texts()).toEqual(expected);
    expect([chat().busy, chat().error, chat().streamingText]).toEqual([false, error, ""]);
  });

  test("a connected gateway carries the turn, with the background runs reloaded around the send", async () => {
    bridge({});
    gateway = async (message, _, target) => void gatewayCalls.push({ message, target });
    await sender().sendCore("hello", []);
    expect(gatewayCalls).toEqual([{ message: "hello", target: undefined }]);
    expect(fake.callsOf("send_tidewell_message")).toEqual([]);
    expect(events.filter((e) => e === "reload-runs" || e === "PUSH_MESSAGE")).toEqual(["PUSH_MESSAGE", "reload-runs", "reload-runs"]);
    expect(runReloads).toBe(2);
  });

  test("logs carry lengths, never the message text", async () => {
    bridge({ send_tidewell_message: { value: null } });
    await sender().sendCore("my secret plan", []);
    const lines = fake.callsOf("write_log").map((args) => String(args.message));
    expect(lines.some((line) => line.startsWith("sendCore: msg=14 chars"))).toBe(true);
    expect(lines.join("\n")).not.toContain("secret");
  });
});

describe("attachments", () => {
  test("two files and a text make three lines", async () => {
    bridge({
      send_tidewell_message: { value: null },
      copy_file_for_chat: {
        handler: (args) => ({ path: `/m/${String(args.filePath).split("/").pop()}---id`, filename: "x", mimeType: "text/plain" }),
      },
    });
    await sender().sendCore("hi", [file("a.txt"), file("b.txt")]);
    expect(chat().messages[0].text).toBe("[media attached: /m/a.txt---id (text/plain)]\n[media attached: /m/b.txt---id (text/plain)]\nhi");
  });

  test("a file that cannot be read is named for four seconds; all failing with no text sends nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    bridge({
      send_tidewell_message: { value: null },
      copy_file_for_chat: [{ error: "Failed to copy file: gone" }, { value: { path: "/m/b", mimeType: "image/png" } }],
    });
    await sender().sendCore("hi", [file("a.txt"), file("b.png")]);
    const note = "File 'a.txt' could not be read: Failed to copy file: gone";
    expect(chat().error).toBe(note);
    expect(chat().messages[0].text).toBe("[media attached: /m/b (image/png)]\nhi");
    await vi.advanceTimersByTimeAsync(NOTE_CLEAR_MS);
    expect(chat().error).toBeNull();

    fake.answer("copy_file_for_chat", { error: "Failed to copy file: gone" });
    await sender().sendCore("", [file("a.txt")]);
    expect(chat().error).toBe("All file reads failed — nothing to send.");
    expect(chat().messages).toHaveLength(1);

    // An answer without a text path is a failed copy; a missing type is a generic one.
    fake.answer("copy_file_for_chat", [{ value: { path: 7, mimeType: "text/plain" } }, { value: null }, { value: { path: "/m/c" } }]);
    await sender().sendCore("hi again", [file("a.txt"), file("b.txt"), file("c.bin")]);
    expect(chat().error).toBe("File 'a.txt' could not be read: the copy has no path File 'b.txt' could not be read: the copy has no path");
    expect(chat().messages[1].text).toBe("[media attached: /m/c (application/octet-stream)]\nhi again");
  });
});

describe("the queue and the draft chat", () => {
  test("messages typed while busy wait, then go out as one turn to the chat they were typed in", async () => {
    bridge({ send_tidewell_message: { value: null } });
    const s = sender();
    store.dispatch({ type: "CREATE_CHAT_WITH_ID", id: "a" });
    store.dispatch({ type: "SET_CHAT_BUSY", chatId: "a", busy: true });
    for (const text of ["one", "two", "three"]) {
      store.dispatch({ type: "SET_CHAT_INPUT", input: `  ${text} ` });
      s.sendMessage();
    }
    expect(store.getState().messageQueue.map((q) => [q.chatId, q.text])).toEqual([
      ["a", "one"],
      ["a", "two"],
      ["a", "three"],
    ]);
    expect(store.getState().chatInput).toBe("");
    s.processNextInQueue();
    expect(store.getState().messageQueue).toHaveLength(3);

    store.dispatch({ type: "SET_CHAT_BUSY", chatId: "a", busy: false });
    store.dispatch({ type: "SET_ACTIVE_CHAT", chatId: "main" });
    gateway = async (message, _, target) => void gatewayCalls.push({ message, target });
    s.processNextInQueue();
    await vi.waitFor(() => expect(gatewayCalls).toHaveLength(1));
    expect(gatewayCalls[0]).toEqual({ message: "one\ntwo\nthree", target: { sessionKey: "agent:main:mossling-a", activeChatId: "a" } });
    expect(texts("a")).toEqual(["user: one\ntwo\nthree"]);
    expect(chat("main").messages).toEqual([]);
    expect(store.getState().messageQueue).toEqual([]);
  });

  test("sending from the draft creates the chat and names it as the run target", async () => {
    bridge({});
    store.dispatch({ type: "SET_ACTIVE_CHAT", chatId: "__new__" });
    gateway = async (message, _, target) => void gatewayCalls.push({ message, target });
    await sender().sendCore("first words", []);
    const id = store.getState().activeChatId;
    expect(id).not.toBe("__new__");
    expect(texts(id)).toEqual(["user: first words"]);
    expect(gatewayCalls[0].target).toEqual({ sessionKey: `agent:main:mossling-${id}`, activeChatId: id });
  });
});

describe("a long reply over the HTTP relay", () => {
  test("is held once: the store keeps the pieces the sender keeps", async () => {
    bridge({ send_tidewell_message: { value: null } });
    const appends: AppAction[] = [];
    const s = new ChatSender({
      getState: store.getState,
      dispatch: (action) => {
        if (action.type === "APPEND_STREAMING_DELTA") appends.push(action);
        store.dispatch(action);
      },
      gatewaySend: () => null,
      reloadBackgroundRuns: () => {},
    });
    await s.sendCore("q", []);
    const deltas = ["a".repeat(PIECE_CHARS - 1), "bb", "c".repeat(PIECE_CHARS)];
    deltas.forEach((delta) => s.onHttpDelta(delta));
    const last = appends.at(-1)!;
    expect(last.type === "APPEND_STREAMING_DELTA" && last.pieces?.to).toBe(chat().streamingPieces);
    expect(chat().streamingText).toBe(deltas.join(""));
  });

  // The history loaded after a reply that came by another road repeats it word for word.
  const reply = 'a long "reply"\n'.repeat(PIECE_CHARS / 4);
  test.each([
    [
      "relayed over HTTP",
      async (s: ChatSender) => {
        bridge({ send_tidewell_message: { value: null } });
        await s.sendCore("q", []);
        for (let i = 0; i < reply.length; i += 5000) s.onHttpDelta(reply.slice(i, i + 5000));
        s.onHttpDone();
      },
      reply,
    ],
    [
      "answered by the command line",
      async (s: ChatSender) => {
        bridge({ send_tidewell_message: { error: UNREACHABLE }, chat_with_tidewell: { value: { command: "", output: reply, exit_code: 0 } } });
        await s.sendCore("q", []);
      },
      // Its output, trimmed.
      reply.trim(),
    ],
  ])("%s, is what the history loaded after it reads, not a second copy read from the frame", async (_, run, landed) => {
    await run(sender());
    expect(chat().messages.at(-1)!.text === landed).toBe(true);
    const frame = JSON.stringify({ type: "res", id: "1", ok: true, payload: { messages: [{ role: "assistant", content: [{ type: "text", text: landed }] }] } });
    const parse = vi.spyOn(JSON, "parse");
    const read = (parseLazily(frame) as { payload: { messages: { content: { text: string }[] }[] } }).payload.messages[0].content[0].text;
    expect(read === landed).toBe(true);
    expect(parse.mock.calls.filter(([arg]) => String(arg).length >= JSON.stringify(landed).length)).toEqual([]);
  });


  // Hashed as it streams in, its message must have the key of a fresh message of the same text.
  const long = "x\u{1F600}".repeat(LONG_TEXT_CHARS);
  test.each([
    [
      "in pieces that split characters",
      async (s: ChatSender) => {
        await s.sendCore("q", []);
        for (let i = 0; i < long.length; i += 7777) s.onHttpDelta(long.slice(i, i + 7777));
        s.onHttpDone();
      },
      long,
    ],
    ["empty", async (s: ChatSender) => (await s.sendCore("q", []), s.onHttpDone()), NO_HTTP_REPLY],
    [
      "after an error mid-stream",
      async (s: ChatSender) => {
        await s.sendCore("q", []);
        s.onHttpDelta(long);
        s.onHttpError("x");
        await s.sendCore("r", []);
        s.onHttpDelta("a" + long.slice(1));
        s.onHttpDone();
      },
      "a" + long.slice(1),
    ],
    [
      "sent again while it streams, deltas coming before the new turn's attachment is copied",
      async (s: ChatSender) => {
        await s.sendCore("q", []);
        s.onHttpDelta(long);
        const second = s.sendCore("r", [file("a")]);
        s.onHttpDelta("b".repeat(LONG_TEXT_CHARS));
        await second;
        s.onHttpDelta(long);
        s.onHttpDone();
      },
      long,
    ],
  ])("%s, lands with the key of a fresh message of its text, hashed as it came", async (_, run, last) => {
    bridge({ send_tidewell_message: { value: null }, copy_file_for_chat: { value: { path: "/m/a", mimeType: "text/plain" } } });
    await run(sender());
    const replies = chat().messages.filter((m) => m.role === "assistant");
    expect(replies.at(-1)!.text === last).toBe(true);
    // A reply that came in whole has its mark already: its key reads none of its text again.
    const hashed = vi.spyOn(TextHash.prototype, "add");
    const landedKey = textKey(replies.at(-1)!);
    expect(hashed).not.toHaveBeenCalled();
    hashed.mockRestore();
    expect(landedKey).toBe(textKey({ ...replies.at(-1)! }));
    for (const reply of replies) expect(textKey(reply)).toBe(textKey({ ...reply }));
  });
});
