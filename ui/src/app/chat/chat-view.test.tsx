import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { appendPiece, NO_PIECES, TextView } from "@/lib/text-pieces";
import { appReducer, createInitialState, type AppAction, type AppState, type ChatMessage } from "@/state";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { ChatView, VIEW_TIMING, type ChatViewProps } from "./chat-view";
import { parseMessageText } from "./parse-message";
import { workingLabel } from "./bits";
import { parseIdentity, visibleStreamingText } from "./view-helpers";

// The parser, counted: the view parses each message text once, however
// often a history load gives the same texts anew.
vi.mock("./parse-message", async (importOriginal) => {
  const real = await importOriginal<typeof import("./parse-message")>();
  return { ...real, parseMessageText: vi.fn(real.parseMessageText) };
});

let fake: FakeBridgeControl;

function stateWith(messages: ChatMessage[], changes: AppAction[] = []): AppState {
  let state: AppState = { ...createInitialState(), appMode: "app" };
  state = appReducer(state, { type: "SET_CHAT_MESSAGES", chatId: "main", messages, generation: 0 });
  for (const change of changes) state = appReducer(state, change);
  return state;
}

function renderView(state: AppState, overrides: Partial<ChatViewProps> = {}) {
  const props: ChatViewProps = {
    state,
    onChatInputChange: vi.fn(),
    onAddAttachment: vi.fn(),
    onRemoveAttachment: vi.fn(),
    onSendMessage: vi.fn(),
    messageQueue: state.messageQueue,
    onCancelQueuedMessage: vi.fn(),
    ...overrides,
  };
  return { props, ...render(<ChatView {...props} />) };
}

beforeEach(() => {
  fake = withFakeBridge({
    answers: {
      write_log: { value: null },
      get_tidewell_profile: { value: { identity_md: "# Identity\n- **Name:** Juniper\n**Emoji:** 🌿\n**Avatar:** _(none yet)_" } },
    },
  });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A ResizeObserver the test reports through, as the browser would once the content is laid out. */
function stubResizeObserver(): (() => void)[] {
  const observers: (() => void)[] = [];
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(readonly report: () => void) {
        observers.push(report);
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  return observers;
}

/** A list 500 pixels high over content `height()` high; its scroll position stops at the content's end. */
function listOf(list: HTMLElement, height: () => number): { top: number } {
  const box = { top: 0 };
  Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 500 });
  Object.defineProperty(list, "scrollHeight", { configurable: true, get: height });
  Object.defineProperty(list, "scrollTop", {
    configurable: true,
    get: () => box.top,
    set: (value: number) => (box.top = Math.min(value, height() - 500)),
  });
  return box;
}

describe("view rules", () => {
  test("the busy row shows only streamed text the list does not already show", () => {
    const reply: ChatMessage = { role: "assistant", text: "The answer is forty-two.", provisional: true };
    const user: ChatMessage = { role: "user", text: "question" };
    expect(visibleStreamingText("The answer is forty-two.", [user, reply])).toBe("");
    expect(visibleStreamingText("The answer is forty-two. And more.", [user, reply])).toBe("And more.");
    expect(visibleStreamingText("Hey", [user, reply])).toBe("Hey");
    expect(visibleStreamingText("Something else entirely", [user])).toBe("Something else entirely");
  });

  test("a long stream read through its pieces shows what the same text shows", () => {
    const long = `  ${"word ".repeat(40_000)}\n`;
    const before: ChatMessage = { role: "assistant", text: "An earlier reply the stream goes on from, long enough." };
    const user: ChatMessage = { role: "user", text: "question" };
    const cases: [string, ChatMessage[]][] = [
      [long, [user]],
      [`${before.text} ${long}`, [before]],
      [long, [user, { role: "assistant", text: long.trim() }]],
      ["   \n\t ", [user]],
    ];
    for (const [text, messages] of cases) {
      let pieces = NO_PIECES;
      for (let at = 0; at < text.length; at += 7_777) pieces = appendPiece(pieces, text.slice(at, at + 7_777));
      expect(String(visibleStreamingText(new TextView(pieces), messages))).toBe(visibleStreamingText(text, messages));
    }
  });

  test("identity lines, placeholders and the working labels", () => {
    expect(parseIdentity("- **Name:** Juniper\n**Avatar:** ftp://x\n**Emoji:** _(pick one)_")).toEqual({
      name: "Juniper",
      emoji: null,
      avatar: null,
    });
    expect([0, 1, 2, 5].map((n) => workingLabel("working", n))).toEqual([
      "Working",
      "Still working",
      "Taking a while, still working on it",
      "Taking a while, still working on it",
    ]);
    expect(workingLabel("thinking", 3)).toBe("Thinking");
  });
});

describe("ChatView", () => {
  test("shows the agent's identity, messages and the empty state", async () => {
    renderView(stateWith([]));
    expect(screen.getByText("Start a new conversation")).toBeTruthy();
    const state = stateWith([
      { role: "user", text: "hi", timestamp: Date.now() },
      { role: "assistant", text: "**hello** there" },
      { role: "assistant", text: "", interrupted: true },
    ]);
    renderView(state);
    expect(await screen.findAllByText("Juniper")).not.toHaveLength(0);
    expect(screen.getByText("hello").tagName).toBe("STRONG");
    expect(screen.getByText("Interrupted by user")).toBeTruthy();
    expect(fake.callsOf("get_tidewell_profile")).toContainEqual({ agentId: "main" });
  });

  test("the busy row streams without repeating the provisional reply, and shows the working phase", () => {
    const busy: AppAction[] = [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "Already shown reply" },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "working" },
      { type: "SET_WORKING_REARM_COUNT", chatId: "main", count: 1 },
    ];
    renderView(stateWith([{ role: "assistant", text: "Already shown reply", provisional: true }], busy));
    expect(screen.getAllByText("Already shown reply")).toHaveLength(1);
    expect(screen.getByText("Still working")).toBeTruthy();
  });

  test("the streaming reply shows one cursor, after its last character, while text comes in", () => {
    const streaming = (phase: "receiving" | "working"): AppAction[] => [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "First block.\n\n> quoted\n> - listed last" },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase },
    ];
    const { unmount } = renderView(stateWith([], streaming("receiving")));
    const cursors = document.querySelectorAll(".streaming-cursor");
    expect(cursors).toHaveLength(1);
    expect(cursors[0].parentElement!.tagName).toBe("LI");
    expect(cursors[0].previousSibling!.textContent).toBe("listed last");
    unmount();
    renderView(stateWith([], streaming("working")));
    expect(document.querySelector(".streaming-cursor")).toBeNull();
  });

  test("the list follows a growing reply until the user scrolls up, even when it grew again before its scroll was seen", () => {
    const streaming: AppAction[] = [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "A long reply" },
    ];
    renderView(stateWith([{ role: "user", text: "go on", timestamp: 1 }], streaming));
    const list = screen.getByTestId("chat-messages");
    let height = 2_000;
    let top = 0;
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 500 });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(list, "scrollTop", { configurable: true, get: () => top, set: (value: number) => (top = value) });
    const scrolled = (to: number) => {
      top = to;
      fireEvent.scroll(list);
    };
    const jump = () => screen.queryByRole("button", { name: "Jump to latest messages" });

    scrolled(1_500);
    expect(jump()).toBeNull();
    // The page scrolled to the bottom at 2,000; by the time its scroll event comes the reply is 300 px longer.
    height = 2_300;
    scrolled(1_500);
    expect(jump()).toBeNull();
    expect(top).toBe(2_300);
    // The user scrolls up: the list stays where the user put it.
    scrolled(900);
    expect(jump()).not.toBeNull();
    height = 2_600;
    scrolled(900);
    expect(top).toBe(900);
    expect(jump()).not.toBeNull();
  });

  test("the list follows a reply streaming in once the content has grown, without reading its height at each drawing", () => {
    const observers = stubResizeObserver();
    let state = stateWith([{ role: "user", text: "go on", timestamp: 1 }], [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "The first words" },
    ]);
    const { props, rerender } = renderView(state);
    const list = screen.getByTestId("chat-messages");
    let reads = 0;
    let top = 0;
    Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 500 });
    Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => (reads++, 3_000) });
    Object.defineProperty(list, "scrollTop", { configurable: true, get: () => top, set: (value: number) => (top = value) });
    for (const delta of [" and", " the next", " ones,", " more and more."]) {
      state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId: "main", delta });
      rerender(<ChatView {...props} state={state} />);
    }
    expect(screen.getByText(/more and more/)).toBeTruthy();
    expect(reads).toBe(0);
    act(() => observers.forEach((report) => report()));
    expect(top).toBe(3_000);
    vi.unstubAllGlobals();
  });

  test("a reply whose content shrank and grew again before the scroll event is still followed: only the user leaves the bottom", () => {
    const observers = stubResizeObserver();
    renderView(stateWith([{ role: "user", text: "go on", timestamp: 1 }], [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "A long reply" },
    ]));
    const list = screen.getByTestId("chat-messages");
    let height = 2_000;
    const box = listOf(list, () => height);
    const resized = () => act(() => observers.forEach((report) => report()));
    const scrolled = () => fireEvent.scroll(list);
    const jump = () => screen.queryByRole("button", { name: "Jump to latest messages" });

    resized();
    scrolled();
    expect(box.top).toBe(1_500);
    // A part laid out lower than its estimate: the list is pulled up to its new end...
    height = 1_800;
    box.top = 1_300;
    resized();
    // ...and the reply grew again before the scroll event of that pull was seen.
    height = 2_400;
    scrolled();
    expect(jump()).toBeNull();
    expect(box.top).toBe(1_900);
    // The user scrolling up still leaves the bottom.
    box.top = 600;
    scrolled();
    expect(jump()).not.toBeNull();
    height = 2_700;
    resized();
    scrolled();
    expect(box.top).toBe(600);
    vi.unstubAllGlobals();
  });

  test("content drawn anew that grows back to a height already seen is still followed to its end", () => {
    // As the browser's: reports a size only when it differs from the last it reported to that watch.
    let height = 2_051;
    const frames: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        reported: number | null = null;
        watching = false;
        constructor(report: () => void) {
          frames.push(() => {
            if (!this.watching || this.reported === height) return;
            this.reported = height;
            report();
          });
        }
        observe() {
          this.watching = true;
          this.reported = null;
        }
        unobserve() {
          this.watching = false;
        }
        disconnect() {
          this.watching = false;
        }
      },
    );
    const messages: ChatMessage[] = [
      { role: "user", text: "show the log", timestamp: 1 },
      { role: "assistant", text: "A long log", timestamp: 2 },
    ];
    const { props, rerender } = renderView(stateWith(messages));
    const list = screen.getByTestId("chat-messages");
    const box = listOf(list, () => height);
    const frame = () => act(() => frames.forEach((check) => check()));
    frame();
    expect(box.top).toBe(1_551);
    // A history load gives the reply anew: its parts are measured at their estimates first...
    height = 2_000;
    rerender(<ChatView {...props} state={stateWith(messages.map((message) => ({ ...message })))} />);
    expect(box.top).toBe(1_500);
    // ...and at their real height again in the next frame.
    height = 2_051;
    frame();
    expect(box.top).toBe(1_551);
    expect(screen.queryByRole("button", { name: "Jump to latest messages" })).toBeNull();
    vi.unstubAllGlobals();
  });

  test("the streamed reply lands in the bubble it streamed in: nothing drawn is drawn again, through the final and a history load", () => {
    const reply = "Intro line.\n\n- first point\n- second point\n\nClosing words.";
    const question: ChatMessage = { role: "user", text: "tell me", timestamp: 10 };
    let state = stateWith([question], [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: reply.slice(0, 40) },
    ]);
    const { props, rerender } = renderView(state);
    const show = (next: AppState) => rerender(<ChatView {...props} state={next} />);
    state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: reply.slice(40) });
    show(state);
    const list = document.querySelector("ul")!;
    const intro = screen.getByText("Intro line.");
    const parses = vi.mocked(parseMessageText).mock.calls.length;
    for (const action of [
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: reply, timestamp: 20, provisional: true } },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
      { type: "CLEAR_STREAMING", chatId: "main" },
    ] as AppAction[]) {
      state = appReducer(state, action);
      show(state);
    }
    expect(document.querySelector(".streaming-cursor")).toBeNull();
    state = appReducer(state, {
      type: "SET_CHAT_MESSAGES",
      chatId: "main",
      messages: [{ ...question, timestamp: 11 }, { role: "assistant", text: reply, timestamp: 21 }],
      generation: state.chats.main.generation,
    });
    show(state);
    expect(screen.getByText("Closing words.")).toBeTruthy();
    expect(document.querySelector("ul")).toBe(list);
    expect(screen.getByText("Intro line.")).toBe(intro);
    expect(document.querySelectorAll("ul")).toHaveLength(1);
    // The reply itself was read for markers once, when it landed.
    expect(vi.mocked(parseMessageText).mock.calls.length - parses).toBe(1);
  });

  test("the streamed reply lands in its bubble when a history load while it streams dropped the oldest message", () => {
    const reply = "Here is the answer, at length.";
    const oldest: ChatMessage = { role: "user", text: "first question", timestamp: 1 };
    const rest: ChatMessage[] = [
      { role: "assistant", text: "first answer", timestamp: 2 },
      { role: "user", text: "second question", timestamp: 3 },
    ];
    let state = stateWith([oldest, ...rest], [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: reply },
    ]);
    const { props, rerender } = renderView(state);
    const streamedNode = screen.getByText(reply);
    for (const action of [
      // The busy poll: the history holds only the newest entries.
      { type: "SET_CHAT_MESSAGES", chatId: "main", messages: rest, generation: 0 },
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: reply, timestamp: 20, provisional: true } },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
      { type: "CLEAR_STREAMING", chatId: "main" },
    ] as AppAction[]) {
      state = appReducer(state, action);
      rerender(<ChatView {...props} state={state} />);
    }
    expect(screen.getByText(reply)).toBe(streamedNode);
  });

  test("a long reply streaming in is drawn in parts laid out only in view, and lands in them", async () => {
    const lines = Array.from({ length: 6_000 }, (_, i) => `output line ${i} of a long listing`).join("\n");
    let state = stateWith([{ role: "user", text: "list it all", timestamp: 1 }], [
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      // In deltas: read through the pieces it came in.
      ...Array.from({ length: Math.ceil(lines.length / 30_001) }, (_, i): AppAction => ({
        type: "APPEND_STREAMING_DELTA",
        chatId: "main",
        delta: lines.slice(i * 30_001, (i + 1) * 30_001),
      })),
    ]);
    const { props, rerender } = renderView(state);
    await waitFor(() => expect(screen.getByTestId("chat-messages").textContent).toContain("output line 5999 of"), { timeout: 20_000 });
    const parts = () => [...document.querySelectorAll<HTMLElement>("[data-reply-part]")];
    const first = parts()[0];
    expect(parts().length).toBeGreaterThan(10);
    expect(parts().every((part) => part.style.contentVisibility === "auto")).toBe(true);
    for (const action of [
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: lines, timestamp: 20, provisional: true } },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
      { type: "CLEAR_STREAMING", chatId: "main" },
    ] as AppAction[]) {
      state = appReducer(state, action);
      rerender(<ChatView {...props} state={state} />);
    }
    expect(parts()[0]).toBe(first);
    // What the stream had not drawn yet when the reply landed follows in steps.
    await waitFor(() => expect(parts().map((part) => part.textContent).join("")).toBe(lines), { timeout: 20_000 });
    expect(parts()[0]).toBe(first);
  });

  // How the final comes to be drawn: all at once with the user's next message, or a step at a time
  // (the list then shows no stream between its end and the reply, which gets a bubble of its own).
  test.each([
    ["with the user's next message drawn in the same render", [["final", "next"]], true],
    ["one action at a time", [["clear"], ["push"], ["idle"]], false],
  ])("the streamed reply lands in its bubble and earlier bubbles keep theirs: %s", (_, renders, kept) => {
    const reply = "The streamed answer.";
    let state = stateWith(
      [
        { role: "user", text: "first question", timestamp: 1 },
        { role: "assistant", text: "first answer", timestamp: 2 },
        { role: "user", text: "second question", timestamp: 3 },
      ],
      [
        { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
        { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
        { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: reply },
      ],
    );
    const { props, rerender } = renderView(state);
    const streamedNode = screen.getByText(reply);
    const earlierNode = screen.getByText("first answer");
    const actions: Record<string, AppAction[]> = {
      clear: [{ type: "CLEAR_STREAMING", chatId: "main" }],
      push: [{ type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: reply, timestamp: 20, provisional: true } }],
      idle: [{ type: "SET_CHAT_BUSY", chatId: "main", busy: false }],
      next: [
        { type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text: "are you free?", timestamp: 21 } },
        { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      ],
    };
    actions.final = [...actions.clear, ...actions.push, ...actions.idle];
    for (const names of renders) {
      for (const name of names) for (const action of actions[name]) state = appReducer(state, action);
      rerender(<ChatView {...props} state={state} />);
      expect(screen.getByText("first answer")).toBe(earlierNode);
    }
    expect(screen.getByText(reply) === streamedNode).toBe(kept);
  });

  test("a reply with the same text as an earlier one lands in its own bubble, and every bubble keeps a key of its own", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const reply = "Done, the file is saved.";
    let state = stateWith([{ role: "user", text: "save it", timestamp: 10 }]);
    const { props, rerender } = renderView(state);
    const show = (next: AppState) => rerender(<ChatView {...props} state={next} />);
    const dispatch = (...actions: AppAction[]) => {
      for (const action of actions) {
        state = appReducer(state, action);
        show(state);
      }
    };
    // The same reply streams in twice, the second time far enough down that the first is not taken for it.
    const streamReply = (at: number) => {
      dispatch(
        { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
        { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
        { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: reply },
      );
      const node = screen.getAllByText(reply).at(-1)!;
      dispatch(
        { type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: reply, timestamp: at, provisional: true } },
        { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
        { type: "CLEAR_STREAMING", chatId: "main" },
      );
      return node;
    };
    const first = streamReply(11);
    for (const [text, timestamp] of [["save it again", 12], ["and check it", 14]] as const) {
      dispatch({ type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text, timestamp } });
      if (timestamp === 12) dispatch({ type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: "Checking.", timestamp: 13 } });
    }
    const second = streamReply(15);
    const shown = screen.getAllByText(reply);
    expect(shown).toHaveLength(2);
    expect(shown[0]).toBe(first);
    expect(shown[1]).toBe(second);
    expect(errors.mock.calls.filter(([message]) => String(message).includes("same key"))).toEqual([]);
  });

  test("Stop is offered only while busy and connected; the send button queues while busy", () => {
    const busy = stateWith([], [{ type: "SET_CHAT_BUSY", chatId: "main", busy: true }, { type: "SET_CHAT_INPUT", input: "next" }]);
    const { unmount } = renderView(busy);
    expect(screen.queryByRole("button", { name: "Stop generating" })).toBeNull();
    expect(screen.getByRole("button", { name: "Queue message" })).toBeTruthy();
    unmount();
    const onStopAgent = vi.fn();
    renderView(busy, { onStopAgent });
    fireEvent.click(screen.getByRole("button", { name: "Stop generating" }));
    expect(onStopAgent).toHaveBeenCalled();
  });

  test("Enter sends, Shift+Enter and input-method Enter do not, and a blank composer cannot send", () => {
    const { props } = renderView(stateWith([], [{ type: "SET_CHAT_INPUT", input: "hello" }]));
    const area = screen.getByRole("textbox", { name: "Message" });
    fireEvent.keyDown(area, { key: "Enter", isComposing: true });
    fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
    expect(props.onSendMessage).not.toHaveBeenCalled();
    fireEvent.keyDown(area, { key: "Enter" });
    expect(props.onSendMessage).toHaveBeenCalledTimes(1);
    renderView(stateWith([]));
    expect((screen.getAllByRole("button", { name: "Send" }).at(-1) as HTMLButtonElement).disabled).toBe(true);
  });

  test("six pasted images add five and show the limit notice for four seconds", async () => {
    fake.answer("save_paste_to_temp", { handler: () => `/tmp/mossling-paste-${Math.random()}.png` });
    const { props } = renderView(stateWith([]));
    const items = Array.from({ length: 6 }, (_, i) => ({
      kind: "file",
      getAsFile: () => new File(["png"], `shot${i}.png`, { type: "image/png" }),
    }));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.paste(screen.getByRole("textbox", { name: "Message" }), { clipboardData: { items } });
    await vi.waitFor(() => expect(props.onAddAttachment).toHaveBeenCalledTimes(5));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fake.callsOf("save_paste_to_temp")[0]).toEqual({ data: btoa("png"), mimeType: "image/png" });
    expect(screen.getByText("Maximum 5 attachments per message.")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(VIEW_TIMING.noticeMs));
    expect(screen.queryByText("Maximum 5 attachments per message.")).toBeNull();
  });

  test.each([
    ["exactly the most a paste carries", 10 * 1024 * 1024, true],
    ["one byte more", 10 * 1024 * 1024 + 1, false],
    ["over 1 GiB", 2 * 1024 ** 3, false],
  ])("a pasted file of %s is measured before it is read", async (_what, size, taken) => {
    fake.answer("save_paste_to_temp", { value: "/tmp/mossling-paste-1.png" });
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL");
    read.mockClear();
    const { props } = renderView(stateWith([]));
    const file = new File(["png"], "big.png", { type: "image/png" });
    Object.defineProperty(file, "size", { value: size });
    fireEvent.paste(screen.getByRole("textbox", { name: "Message" }), {
      clipboardData: { items: [{ kind: "file", getAsFile: () => file }] },
    });
    if (taken) {
      await waitFor(() => expect(props.onAddAttachment).toHaveBeenCalledTimes(1));
      expect(read).toHaveBeenCalledTimes(1);
      return;
    }
    await waitFor(() => expect(screen.getByText("File is too large to attach (max 10 MB)")).toBeTruthy());
    expect(read).not.toHaveBeenCalled();
    expect(fake.callsOf("save_paste_to_temp")).toHaveLength(0);
    expect(props.onAddAttachment).not.toHaveBeenCalled();
  });

  test("a file link the backend refuses to open shows the refusal", async () => {
    fake.answer("open_path", { value: { command: "open_path", output: "Refusing to open a .desktop file", exit_code: 1 } });
    renderView(stateWith([{ role: "user", text: "run /home/u/evil.desktop please" }]));
    fireEvent.click(screen.getByRole("button", { name: "evil.desktop" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Refusing to open a .desktop file"));
  });

  test("queued messages of this chat show dimmed with a cancel button", () => {
    const queued = { id: "q1", chatId: "main", text: "later please", attachments: [], queuedAt: 1 };
    const elsewhere = { id: "q2", chatId: "other", text: "for another chat", attachments: [], queuedAt: 2 };
    const state = { ...stateWith([]), messageQueue: [queued, elsewhere] };
    const { props } = renderView(state);
    expect(screen.getByText("later please")).toBeTruthy();
    expect(screen.queryByText("for another chat")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel queued message" }));
    expect(props.onCancelQueuedMessage).toHaveBeenCalledWith("q1");
  });

  test("a history load giving the same texts anew parses none of them again", () => {
    const load = (): ChatMessage[] => [
      { role: "user", text: "[Telegram Ana id:1] Ana: once only", timestamp: 1 },
      { role: "assistant", text: "[Replying to Ana]\nonce only\n[/Replying]\nanswered once", timestamp: 2 },
      { role: "user", text: "System: [t] Signal gateway connected as +4915112345678\n\nalso once", timestamp: 3 },
    ];
    const state = stateWith(load());
    const { props, rerender } = renderView(state);
    expect(screen.getByText(/Telegram Ana/)).toBeTruthy();
    const parses = vi.mocked(parseMessageText).mock.calls.length;
    for (let poll = 0; poll < 3; poll++) {
      const reloaded = appReducer(state, { type: "SET_CHAT_MESSAGES", chatId: "main", messages: load(), generation: 0 });
      rerender(<ChatView {...props} state={reloaded} />);
    }
    expect(screen.getByText("answered once")).toBeTruthy();
    expect(vi.mocked(parseMessageText).mock.calls.length).toBe(parses);
  });

  test.each<[string, unknown]>([
    ["a number", { identity_md: 42 }],
    ["a list", { identity_md: ["**Name:** Juniper"] }],
    ["an answer that is no record", "**Name:** Juniper"],
    ["no answer", null],
  ])("an identity document that is %s leaves the default name", async (_name, answer) => {
    fake.answer("get_tidewell_profile", { value: answer });
    renderView(stateWith([{ role: "assistant", text: "hello" }]));
    await waitFor(() => expect(fake.callsOf("get_tidewell_profile")).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(screen.getByText("Tidewell")).toBeTruthy();
  });

  test("picked paths and pasted files the backend answers without a text path are left out", async () => {
    fake.answer("pick_chat_files", { value: [42, "/home/u/a.pdf", null, { path: "/x" }] });
    fake.answer("save_paste_to_temp", { value: { path: "/tmp/p.png" } });
    const { props } = renderView(stateWith([]));
    fireEvent.click(screen.getByRole("button", { name: "Attach" }));
    await waitFor(() => expect(props.onAddAttachment).toHaveBeenCalledTimes(1));
    expect(vi.mocked(props.onAddAttachment!).mock.calls[0][0]).toMatchObject({ filePath: "/home/u/a.pdf" });
    const items = [{ kind: "file", getAsFile: () => new File(["png"], "", { type: "image/png" }) }];
    fireEvent.paste(screen.getByRole("textbox", { name: "Message" }), { clipboardData: { items } });
    await waitFor(() => expect(fake.callsOf("save_paste_to_temp")).toHaveLength(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(props.onAddAttachment).toHaveBeenCalledTimes(1);
  });

  test("the picker's paths become attachments, and a picker failure is a notice", async () => {
    fake.answer("pick_chat_files", [{ value: ["/home/u/a.pdf"] }, { error: "Failed to open file picker: busy" }]);
    const { props } = renderView(stateWith([]));
    fireEvent.click(screen.getByRole("button", { name: "Attach" }));
    await waitFor(() => expect(props.onAddAttachment).toHaveBeenCalledTimes(1));
    expect(vi.mocked(props.onAddAttachment!).mock.calls[0][0]).toMatchObject({
      mimeType: "application/octet-stream",
      filePath: "/home/u/a.pdf",
      fileName: "a.pdf",
    });
    fireEvent.click(screen.getByRole("button", { name: "Attach" }));
    expect(await screen.findByText("Could not open file picker: Failed to open file picker: busy")).toBeTruthy();
  });
});
