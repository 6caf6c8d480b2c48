import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { appReducer, createInitialState, type AppState, type ChatMessage } from "@/state";
import { withFakeBridge } from "@/testing/fake-bridge";
import { ChatView } from "./chat-view";

// A message text that breaks the parser stands for any failure while one
// bubble draws.
vi.mock("./parse-message", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./parse-message")>();
  return {
    ...actual,
    parseMessageText: (text: string) => {
      if (text.includes("BREAKS")) throw new Error("cannot draw this one");
      return actual.parseMessageText(text);
    },
  };
});

// So does a live reply drawn through its view, while the view is no longer
// than what the test says.
const viewFails = { upTo: 0 };
vi.mock("./reply-body", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./reply-body")>();
  const ReplyBody = (props: Parameters<typeof actual.ReplyBody>[0]) => {
    if (props.view && props.view.length <= viewFails.upTo) throw new Error("cannot draw this view");
    return <actual.ReplyBody {...props} />;
  };
  return { ...actual, ReplyBody };
});

afterEach(() => {
  vi.restoreAllMocks();
  viewFails.upTo = 0;
});

function withMessages(messages: ChatMessage[]): AppState {
  return appReducer({ ...createInitialState(), appMode: "app" }, { type: "SET_CHAT_MESSAGES", chatId: "main", messages, generation: 0 });
}

describe("a message that fails to draw", () => {
  it("shows its own text plainly while the rest of the chat draws as usual", () => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ChatView
        state={withMessages([
          { role: "user", text: "first question", timestamp: 1 },
          { role: "assistant", text: "**BREAKS** the bubble\nsecond line", timestamp: 2 },
          { role: "assistant", text: "a **fine** answer", timestamp: 3 },
        ])}
      />,
    );
    expect(screen.getByText("first question")).toBeTruthy();
    expect(screen.getByText("fine").tagName).toBe("STRONG");
    expect(screen.getByText(/\*\*BREAKS\*\* the bubble/).textContent).toBe("**BREAKS** the bubble\nsecond line");
  });
});

describe("a live reply drawn through its view that fails to draw", () => {
  it("shows the text it streamed, and is drawn again once more comes in", () => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const chunk = "line of a long listing\n".repeat(6_000);
    viewFails.upTo = chunk.length;
    let state = appReducer(withMessages([{ role: "user", text: "go", timestamp: 1 }]), { type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: chunk });
    const { container, rerender } = render(<ChatView state={state} />);
    expect(container.querySelector("[data-reply-part]")).toBeNull();
    expect(container.querySelector("article:last-of-type p")?.textContent?.trimEnd()).toBe(chunk.trimEnd());
    state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: chunk });
    rerender(<ChatView state={state} />);
    expect(container.querySelectorAll("[data-reply-part]").length).toBeGreaterThan(0);
  });
});

/** An observer that reports only what the test says comes into view. */
class ViewObserver {
  static all: ViewObserver[] = [];
  readonly watched = new Set<Element>();
  constructor(readonly report: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    ViewObserver.all.push(this);
  }
  observe(element: Element) {
    this.watched.add(element);
  }
  unobserve(element: Element) {
    this.watched.delete(element);
  }
  disconnect() {
    this.watched.clear();
  }
  static bringIntoView(element: Element) {
    for (const observer of ViewObserver.all) {
      if (observer.watched.has(element)) observer.report([{ target: element, isIntersecting: true }]);
    }
  }
}

describe("a long reply", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    ViewObserver.all = [];
  });

  const lines = (from: number) => Array.from({ length: 3_000 }, (_, i) => `line ${from + i} of a reply far too long to draw at once`).join("\n");
  const tooLong: [string, string][] = [
    ["lines", `${lines(0)}\n${lines(3_000)}`],
    // Cut only where a line ends: the long line is whole in one part.
    ["lines and one line of characters outside the basic plane", `${lines(0)}\na${"\u{1F600}\u{1F600} ".repeat(30_000)}\n${lines(3_000)}`],
    ["lines and one line of base64 with no blank", `${lines(0)}\n{"data":"${"QUJD".repeat(60_000)}"}\n${lines(3_000)}`],
  ];
  it.each(tooLong)("too long for Markdown (%s) shows in parts, each laid out only when it comes into view", (_, body) => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    const { container } = render(<ChatView state={withMessages([{ role: "assistant", text: body, timestamp: 1 }])} />);
    const parts = [...container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    expect(parts.length).toBeGreaterThan(10);
    expect(parts.every((part) => part.style.contentVisibility === "auto")).toBe(true);
    expect(parts.slice(0, -1).every((part) => part.textContent!.endsWith("\n"))).toBe(true);
    expect(parts.map((part) => part.textContent).join("")).toBe(body);
  });

  it("landed far ahead of what its stream drew, draws the rest as the history does: only what comes near", async () => {
    vi.stubGlobal("IntersectionObserver", ViewObserver);
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    const body = Array.from({ length: 2_400 }, (_, i) => `## Section ${i}\n\nText **${i}** here.`).join("\n\n");
    let state = appReducer(withMessages([{ role: "user", text: "write it all", timestamp: 1 }]), { type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: body.slice(0, 500) });
    const { container, rerender } = render(<ChatView state={state} />);
    await screen.findByText("Section 0");
    // Its final brings the rest at once.
    for (const action of [
      { type: "CLEAR_STREAMING", chatId: "main" },
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "assistant", text: body, timestamp: 2, provisional: true } },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
    ] as const) {
      state = appReducer(state, action);
      rerender(<ChatView state={state} />);
    }
    expect(container.querySelector("article:last-of-type .markdown-body")?.textContent).toContain("Text **2399** here.");
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    // What the stream drew, and no more until it comes near.
    expect(container.querySelectorAll("h2").length).toBeLessThan(100);
    const parts = [...container.querySelectorAll("[data-reply-part]")];
    expect(parts[1].querySelector("h2")).toBeNull();
    act(() => ViewObserver.bringIntoView(parts[1]));
    expect(parts[1].querySelector("h2")).not.toBeNull();
  });

  it("draws as Markdown only the parts that come near the visible area", () => {
    vi.stubGlobal("IntersectionObserver", ViewObserver);
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    const body = Array.from({ length: 2_400 }, (_, i) => `## Section ${i}\n\nText **${i}** here.`).join("\n\n");
    const { container } = render(<ChatView state={withMessages([{ role: "assistant", text: body, timestamp: 1 }])} />);
    expect(container.querySelectorAll("h2")).toHaveLength(0);
    const parts = [...container.querySelectorAll("[data-reply-part]")];
    act(() => ViewObserver.bringIntoView(parts[0]));
    const drawn = container.querySelectorAll("h2");
    expect(drawn.length).toBeGreaterThan(100);
    expect(drawn.length).toBeLessThan(1_000);
    expect(drawn[0].textContent).toBe("Section 0");
    // The part that came near, and no other.
    expect(parts.filter((part) => part.querySelector("h2"))).toEqual([parts[0]]);
  });
});
