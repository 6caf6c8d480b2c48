import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { appReducer, createInitialState, type AppState, type ChatMessage } from "@/state";
import { withFakeBridge } from "@/testing/fake-bridge";
import { ChatView } from "./chat-view";
import { grownPlainParts, plainParts } from "./message-bubble";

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

afterEach(() => {
  vi.restoreAllMocks();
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

  const tooLong: [string, string][] = [
    ["lines", Array.from({ length: 6_000 }, (_, i) => `line ${i} of a reply far too long to draw at once`).join("\n")],
    // Cut where a part is full, never between the halves of a character.
    ["one line of characters outside the basic plane", "a" + "\u{1F600}".repeat(60_000)],
  ];
  it.each(tooLong)("too long for Markdown (%s) shows in parts, each laid out only when it comes into view", (_, body) => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    const { container } = render(<ChatView state={withMessages([{ role: "assistant", text: body, timestamp: 1 }])} />);
    const parts = [...container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    expect(parts.length).toBeGreaterThan(10);
    expect(parts.every((part) => part.style.contentVisibility === "auto")).toBe(true);
    expect(parts.every((part) => !/[\ud800-\udbff]$/.test(part.textContent!))).toBe(true);
    expect(parts.map((part) => part.textContent).join("")).toBe(body);
  });

  // Drawn as one block, a streaming reply of megabytes was laid out again,
  // whole, at every drawing; in parts, what was drawn stays drawn.
  it("streaming and too long for Markdown, grows in parts that stay drawn, its cursor after the last", () => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: { identity_md: "" } } } });
    const streaming = (text: string) =>
      [
        { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
        { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
        { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: text },
      ].reduce((state, action) => appReducer(state, action as never), withMessages([]));
    const first = "abcdefghijklmnopqrstuvwxyz0123456789".repeat(4_000);
    const grown = first + "0123456789".repeat(2_000);
    const { container, rerender } = render(<ChatView state={streaming(first)} />);
    const before = [...container.querySelectorAll("[data-reply-part]")];
    expect(before.length).toBeGreaterThan(10);
    rerender(<ChatView state={streaming(grown)} />);
    const after = [...container.querySelectorAll("[data-reply-part]")];
    expect(after.length).toBeGreaterThan(before.length);
    expect(after.slice(0, before.length - 1)).toEqual(before.slice(0, -1));
    expect(after.slice(0, before.length - 1).every((part, i) => part === before[i])).toBe(true);
    expect(after.map((part) => part.textContent).join("")).toBe(grown);
    expect(container.querySelectorAll(".streaming-cursor")).toHaveLength(1);
    expect(after.at(-1)!.nextElementSibling!.className).toBe("streaming-cursor");
  });

  const growing: [string, string][] = [
    ["lines", Array.from({ length: 3_000 }, (_, i) => `line ${i} of a growing reply`).join("\n")],
    ["one line", "x".repeat(60_000)],
    ["characters outside the basic plane", "a" + "\u{1F600}".repeat(30_000)],
    ["long lines and short ones", Array.from({ length: 40 }, (_, i) => "y".repeat(i * 397) + "\n").join("")],
  ];
  it.each(growing)("a text that grows (%s) is cut as if it were cut whole", (_, text) => {
    for (const at of [1, 3_999, 4_000, 8_001, 20_000, text.length - 5]) {
      const before = text.slice(0, at);
      const previous = { text: before, parts: plainParts(before) };
      const parts = grownPlainParts(text, previous);
      expect(parts).toEqual(plainParts(text));
      // What was cut for good is the same part, and draws nothing again.
      expect(parts[0] === previous.parts[0] || previous.parts.length < 3).toBe(true);
    }
    expect(grownPlainParts("another text", { text: text.slice(0, 9_000), parts: plainParts(text.slice(0, 9_000)) })).toEqual(
      plainParts("another text"),
    );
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
    expect(container.querySelectorAll("[data-reply-part]")).toHaveLength(parts.length - 1);
  });
});
