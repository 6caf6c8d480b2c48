import { render, screen } from "@testing-library/react";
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
