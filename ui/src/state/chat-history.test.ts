import { describe, expect, it, vi } from "vitest";
import { appReducer } from "./app-reducer";
import { createInitialState, type AppState, type ChatMessage } from "./app-state";
import { LONG_TEXT_CHARS, markLongText, TextHash, textKey } from "./chat-history";

const user = (text: string, timestamp?: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  role: "user",
  text,
  ...(timestamp !== undefined && { timestamp }),
  ...extra,
});
const reply = (text: string, timestamp?: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  ...user(text, timestamp, extra),
  role: "assistant",
});

/** A state whose main chat holds `messages` at generation `generation`. */
function withMain(messages: ChatMessage[], generation = 0, hasMore = true): AppState {
  const state = createInitialState();
  return { ...state, chats: { main: { ...state.chats.main, messages, generation, hasMore, olderCount: 4 } } };
}

function load(state: AppState, messages: ChatMessage[], extra: { generation?: number; requestedLimit?: number; rawCount?: number } = {}) {
  return appReducer(state, {
    type: "SET_CHAT_MESSAGES",
    chatId: "main",
    messages,
    generation: extra.generation ?? state.chats.main.generation,
    requestedLimit: extra.requestedLimit,
    rawCount: extra.rawCount,
  });
}

describe("SET_CHAT_MESSAGES", () => {
  it("drops a history loaded before a message was pushed", () => {
    const pushed = appReducer(withMain([]), { type: "PUSH_MESSAGE", chatId: "main", message: user("new", 50) });
    expect(pushed.chats.main.generation).toBe(1);
    expect(load(pushed, [user("old", 10)], { generation: 0 })).toBe(pushed);
    expect(load(pushed, [user("old", 10)], { generation: 1 }).chats.main.messages.map((m) => m.text)).toEqual([
      "old",
      "new",
    ]);
  });

  it("ignores an unknown chat", () => {
    const state = withMain([]);
    expect(appReducer(state, { type: "SET_CHAT_MESSAGES", chatId: "gone", messages: [user("x")], generation: 0 })).toBe(
      state,
    );
  });

  it.each([
    {
      name: "keeps a local message newer than the history",
      local: [user("a", 10), reply("b", 20), user("just sent", 30)],
      incoming: [user("a", 10), reply("b", 20)],
      texts: ["a", "b", "just sent"],
    },
    {
      name: "drops a local message older than the newest history message",
      local: [user("edited away", 5)],
      incoming: [user("a", 10)],
      texts: ["a"],
    },
    {
      name: "keeps every local message when the history has no times",
      local: [user("no time"), user("timed", 3)],
      incoming: [user("a")],
      texts: ["a", "no time", "timed"],
    },
    {
      name: "drops a provisional reply once history arrives",
      local: [user("q", 10), reply("partial", 40, { provisional: true })],
      incoming: [user("q", 10)],
      texts: ["q"],
    },
    {
      name: "drops the page's copy of a stopped reply that the history holds with more of its text",
      local: [user("q", 10), reply("The tide", 40, { stopped: true })],
      incoming: [user("q", 10), reply("The tide rises", 30, { interrupted: true })],
      texts: ["q", "The tide rises"],
    },
    {
      name: "drops the page's copy of a stopped reply that the history holds whole (the stop came too late)",
      local: [user("q", 10), reply("The tide", 40, { stopped: true })],
      incoming: [user("q", 10), reply("The tide rises at six.", 30)],
      texts: ["q", "The tide rises at six."],
    },
    {
      name: "drops the page's copy of a stopped reply that the history holds with less of its text",
      local: [user("q", 10), reply("The tide rises", 40, { stopped: true })],
      incoming: [user("q", 10), reply("The tide", 30, { interrupted: true })],
      texts: ["q", "The tide"],
    },
    {
      name: "keeps a stopped reply of a later turn that an earlier stopped reply begins like",
      local: [user("q1", 10), reply("Sure, here is the plan", 20, { interrupted: true }), user("q2", 50), reply("Sure", 60, { stopped: true })],
      incoming: [user("q1", 10), reply("Sure, here is the plan", 20, { interrupted: true }), user("q2", 50)],
      texts: ["q1", "Sure, here is the plan", "q2", "Sure"],
    },
    {
      name: "keeps a stopped reply whose turn the history holds only as an empty stopped entry",
      local: [user("q", 10), reply("I", 40, { stopped: true })],
      incoming: [user("q", 10), reply("", 30, { interrupted: true })],
      texts: ["q", "", "I"],
    },
    {
      name: "keeps a reply that was not stopped, though a stopped reply of its turn begins like it",
      local: [user("q", 10), reply("Yes", 40)],
      incoming: [user("q", 10), reply("Yes. And more", 30, { interrupted: true })],
      texts: ["q", "Yes. And more", "Yes"],
    },
    {
      name: "does not repeat a local message the history already has",
      local: [user("q", 30)],
      incoming: [user("q", 30), reply("r", 20)],
      texts: ["q", "r"],
    },
    {
      name: "collapses equal adjacent messages from history and tail",
      local: [user("again", 40)],
      incoming: [user("x", 10), user("again", 20)],
      texts: ["x", "again"],
    },
    {
      name: "keeps equal messages that are not adjacent",
      local: [],
      incoming: [user("hi", 1), reply("yo", 2), user("hi", 3)],
      texts: ["hi", "yo", "hi"],
    },
  ])("$name", ({ local, incoming, texts }) => {
    const next = load(withMain(local), incoming);
    expect(next.chats.main.messages.map((m) => m.text)).toEqual(texts);
  });

  it("collapses adjacent duplicates only when images match too", () => {
    const a = user("pic", 1, { images: ["data:a"] });
    const b = user("pic", 2, { images: ["data:b"] });
    const plain = user("pic", 3);
    const next = load(withMain([]), [a, { ...a, timestamp: 2 }, b, plain, { ...plain, omittedImageCount: 0 }]);
    expect(next.chats.main.messages).toEqual([a, b, plain]);
  });

  it("carries images over by trimmed text, then by timestamp", () => {
    const local = [user("look at this", 10, { images: ["data:cat"] }), reply("", 20, { images: ["data:chart"] })];
    const incoming = [
      user("  look at this ", 11, { omittedImageCount: 1 }),
      reply("a chart", 20, { omittedImageCount: 1 }),
      reply("nothing left out", 20),
      user("other", 99, { omittedImageCount: 2 }),
    ];
    const messages = load(withMain(local), incoming).chats.main.messages;
    expect(messages[0].images).toEqual(["data:cat"]);
    expect(messages[1].images).toEqual(["data:chart"]);
    expect(messages[2].images).toBeUndefined();
    expect(messages[3].images).toBeUndefined();
    // The local messages are the same ones again, so no tail is kept.
    expect(messages).toHaveLength(4);
  });

  it.each([
    { name: "a full page means more may exist", requestedLimit: 3, rawCount: 3, hasMore: true },
    { name: "a short page means the start was reached", requestedLimit: 3, rawCount: 2, hasMore: false },
    { name: "raw count defaults to the incoming count", requestedLimit: 2, rawCount: undefined, hasMore: true },
    { name: "without a limit it stays", requestedLimit: undefined, rawCount: 0, hasMore: false },
  ])("hasMore: $name", ({ requestedLimit, rawCount, hasMore }) => {
    const next = load(withMain([], 0, false), [user("a", 1), user("b", 2)], { requestedLimit, rawCount });
    expect(next.chats.main.hasMore).toBe(hasMore);
    expect(next.chats.main.olderCount).toBe(0);
  });
});

describe("PREPEND_CHAT_MESSAGES", () => {
  it("puts older messages first and counts them", () => {
    const next = appReducer(withMain([user("c", 3)]), {
      type: "PREPEND_CHAT_MESSAGES",
      chatId: "main",
      messages: [user("a", 1), user("b", 2)],
      hasMore: false,
    });
    expect(next.chats.main.messages.map((m) => m.text)).toEqual(["a", "b", "c"]);
    expect(next.chats.main.olderCount).toBe(6);
    expect(next.chats.main.hasMore).toBe(false);
  });
});

describe("a history load that brings what the chat shows", () => {
  const shown = [user("question", 10), reply("answer", 20, { images: ["data:image/png;base64,AA"] })];

  it("leaves the chat as it is", () => {
    const state = { ...withMain(shown, 0, false), chats: { main: { ...withMain(shown, 0, false).chats.main, olderCount: 0 } } };
    const again = [user("question", 10), reply("answer", 20, { images: ["data:image/png;base64,AA"] })];
    expect(load(state, again)).toBe(state);
  });

  it("keeps the objects of the messages it already showed and takes only what is new or changed", () => {
    const state = withMain(shown);
    const next = load(state, [user("question", 10), reply("answer", 20, { images: ["data:image/png;base64,AA"] }), user("more", 30)]);
    expect(next.chats.main.messages[0]).toBe(shown[0]);
    expect(next.chats.main.messages[1]).toBe(shown[1]);
    expect(next.chats.main.messages[2]).toEqual(user("more", 30));
    const interrupted = load(withMain([reply("", 5)]), [reply("", 5, { interrupted: true })]).chats.main.messages;
    expect(interrupted).toEqual([reply("", 5, { interrupted: true })]);
  });

  it("matches a long reply without writing its text out again", () => {
    // The history load after a long reply's final: its text, copied and
    // escaped for each message it is matched with, held the page.
    const long = "line of output\n".repeat(20_000);
    const state = withMain([user("question", 10), reply(long, 20, { provisional: true })]);
    const stringify = vi.spyOn(JSON, "stringify");
    try {
      const next = load(state, [user("question", 10), reply(long.slice(0), 20)]);
      expect(next.chats.main.messages.map((m) => [m.text.length, m.provisional])).toEqual([[8, undefined], [long.length, undefined]]);
      expect(stringify.mock.calls.filter(([value]) => (value as { text?: unknown } | null)?.text === long)).toHaveLength(0);
    } finally {
      stringify.mockRestore();
    }
  });
});

describe("a reply longer than a text key holds", () => {
  const long = "ab".repeat(LONG_TEXT_CHARS);

  it("is keyed by its length and a hash: the same text alike, any other text apart", () => {
    const key = (text: string) => textKey(reply(text, 20));
    expect(key(long).length).toBeLessThan(200);
    expect(key(long)).toBe(key(long.slice(0, -1) + "b"));
    for (const other of [long.slice(0, -1) + "c", long + "a", "ba" + long.slice(2), long.slice(1)]) {
      expect(key(other)).not.toBe(key(long));
    }
    // A short text that reads like a long one's key is still its own text.
    expect(key(key(long))).not.toBe(key(long));
    expect(key("short")).toBe("short");
  });

  it("hashed as it streamed in, in pieces of any size, has the key of the same text hashed whole", () => {
    const text = long + "\u{1F600}é";
    for (const size of [1, 3, 1_000, 70_000]) {
      const hash = new TextHash();
      for (let at = 0; at < text.length; at += size) hash.add(text.slice(at, at + size));
      const streamed = reply(text, 20);
      markLongText(streamed, hash);
      expect(textKey(streamed)).toBe(textKey(reply(text, 20)));
    }
    // A hash of another text is not taken.
    const hash = new TextHash();
    hash.add(long);
    const other = reply(long + "a", 20);
    markLongText(other, hash);
    expect(textKey(other)).toBe(textKey(reply(long + "a", 20)));
  });

  it("keeps its mark in the history's copy that replaces it, which is not hashed again", () => {
    const hash = new TextHash();
    hash.add(long);
    const provisional = reply(long, 20, { provisional: true });
    markLongText(provisional, hash);
    const copy = ` ${long}`.slice(1);
    const landed = load(withMain([user("question", 10), provisional]), [user("question", 10), reply(copy, 19)]).chats.main.messages[1];
    expect(landed).not.toBe(provisional);
    const hashed = vi.spyOn(TextHash.prototype, "add");
    expect(textKey(landed)).toBe(textKey(provisional));
    expect(hashed).not.toHaveBeenCalled();
    hashed.mockRestore();
  });

  it("replaces its provisional copy, keeps the shown one and merges once", () => {
    const provisional = reply(long, 20, { provisional: true });
    const loaded = load(withMain([user("question", 10), provisional]), [user("question", 10), reply(long, 20)]);
    expect(loaded.chats.main.messages).toEqual([user("question", 10), reply(long, 20)]);
    const shown = loaded.chats.main.messages;
    const again = load(loaded, [user("question", 10), reply(String(long), 20), reply(long, 20)]).chats.main.messages;
    expect(again).toHaveLength(2);
    expect(again[1]).toBe(shown[1]);
  });
});
