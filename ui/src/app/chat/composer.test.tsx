// Typing redraws the composer alone: the dashboard, its sidebar and the chat
// around the composer stay as they are until the text is sent or left.

import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderDashboard, settle } from "../dashboard/dashboard-test-kit";
import { ChatView, type ChatViewProps } from "./chat-view";

const renders = { composer: 0, sidebar: 0, chatView: 0 };

vi.mock("./composer", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./composer")>();
  return {
    ...actual,
    Composer: (props: Parameters<typeof actual.Composer>[0]) => {
      renders.composer += 1;
      return actual.Composer(props);
    },
  };
});

vi.mock("../dashboard/sidebar", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../dashboard/sidebar")>();
  return {
    ...actual,
    Sidebar: (props: Parameters<typeof actual.Sidebar>[0]) => {
      renders.sidebar += 1;
      return actual.Sidebar(props);
    },
  };
});

function CountedChatView(props: ChatViewProps) {
  renders.chatView += 1;
  return <ChatView {...props} />;
}

describe("the composer in the dashboard", () => {
  it("redraws alone on each keystroke, keeps the draft in the store when left, and sends what was typed", async () => {
    const onSendMessage = vi.fn();
    const { store } = renderDashboard({ views: { ChatView: CountedChatView }, onSendMessage });
    await settle();
    const box = screen.getByRole("textbox", { name: "Message" });
    Object.assign(renders, { composer: 0, sidebar: 0, chatView: 0 });
    for (const typed of ["h", "he", "hel"]) fireEvent.change(box, { target: { value: typed } });
    expect(renders).toEqual({ composer: 3, sidebar: 0, chatView: 0 });
    expect(store.getState().chatInput).toBe("");

    fireEvent.blur(box);
    expect(store.getState().chatInput).toBe("hel");
    fireEvent.change(box, { target: { value: "hello" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(onSendMessage).toHaveBeenCalledWith("hello");
    expect((box as HTMLTextAreaElement).value).toBe("");
  });
});
