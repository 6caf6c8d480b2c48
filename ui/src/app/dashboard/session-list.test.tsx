import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { AppAction } from "@/state";
import { parseMessageText } from "../chat/parse-message";
import { renderDashboard, settle } from "./dashboard-test-kit";
import { agentChats } from "./session-list";

// The parser, counted: a title is read from each message text once.
vi.mock("../chat/parse-message", async (importOriginal) => {
  const real = await importOriginal<typeof import("../chat/parse-message")>();
  return { ...real, parseMessageText: vi.fn(real.parseMessageText) };
});

const upsert = (chatId: string, sessionKey: string, title: string, updatedAt: number): AppAction => ({
  type: "UPSERT_CHAT_SESSION",
  chatId,
  sessionKey,
  title,
  updatedAt,
});

const CHATS: AppAction[] = [
  upsert("a1", "agent:main:mossling-a1", "Older plan", 1_000),
  upsert("a2", "agent:main:mossling-a2", "Newest idea", 3_000),
  upsert("sub", "agent:main:subagent:xyz", "Sub-agent work", 4_000),
  upsert("other", "agent:scout:mossling-other", "Scout chat", 5_000),
  upsert("old", "agent:main:mossling-old", "Archived talk", 2_000),
  { type: "ARCHIVE_CHAT", chatId: "old" },
];

const cardTitles = () =>
  Array.from(document.querySelectorAll("[data-chat-id]")).map((card) => card.getAttribute("data-chat-id"));

describe("session list", () => {
  test("lists the active agent's chats without sub-agent sessions, main first, archived behind a toggle", async () => {
    renderDashboard({ views: {} }, { actions: CHATS });
    await settle();
    expect(cardTitles()).toEqual(["main", "a2", "a1"]);
    const toggle = screen.getByRole("button", { name: /Archived \(1\)/ });
    fireEvent.click(toggle);
    expect(cardTitles()).toEqual(["main", "a2", "a1", "old"]);
    expect(screen.getByRole("button", { name: "Unarchive session" })).toBeTruthy();
  });

  test("names an untitled chat by what the user typed, without the attachment markers", async () => {
    const first = "[media attached: ~/.tidewell/media/inbound/plan---1a2b.png (image/png)]\nWhat is   on this\nplan?";
    renderDashboard(
      { views: {} },
      {
        actions: [
          { type: "UPSERT_CHAT_SESSION", chatId: "p1", sessionKey: "agent:main:mossling-p1", updatedAt: 1_000 },
          { type: "PUSH_MESSAGE", chatId: "p1", message: { role: "user", text: first } },
        ],
      },
    );
    await settle();
    const card = document.querySelector('[data-chat-id="p1"]')!;
    expect(card.textContent).toContain("What is on this plan?");
    expect(card.textContent).not.toContain("media attached");
  });

  test("a session whose messages are not loaded is named by its preview, reduced as its message would be", async () => {
    const preview = "[media attached: /home/u/.tidewell/media/inbound/plan---1a2b.png (image/png)]\nWhat is   on this\nplan?";
    renderDashboard(
      { views: {} },
      {
        actions: [
          { type: "UPSERT_CHAT_SESSION", chatId: "p2", sessionKey: "agent:main:mossling-p2", updatedAt: 1_000, previewLabel: preview },
          { type: "UPSERT_CHAT_SESSION", chatId: "p3", sessionKey: "agent:main:mossling-p3", updatedAt: 900, previewLabel: "[media attached: /a.png]" },
        ],
      },
    );
    await settle();
    expect(document.querySelector('[data-chat-id="p2"]')!.textContent).toContain("What is on this plan?");
    expect(document.querySelector('[data-chat-id="p3"]')!.textContent).toContain("Untitled session");
  });

  test("history loads giving the same first message anew do not read it again for the title", async () => {
    const first = "[media attached: /home/u/a.png (image/png)]\nRead once, titled once";
    const load = (): AppAction => ({
      type: "SET_CHAT_MESSAGES",
      chatId: "p4",
      messages: [{ role: "user", text: first, timestamp: 5 }],
      generation: 0,
    });
    const view = renderDashboard(
      { views: {} },
      { actions: [{ type: "UPSERT_CHAT_SESSION", chatId: "p4", sessionKey: "agent:main:mossling-p4", updatedAt: 1_000 }, load()] },
    );
    await settle();
    expect(document.querySelector('[data-chat-id="p4"]')!.textContent).toContain("Read once, titled once");
    const parses = vi.mocked(parseMessageText).mock.calls.length;
    for (let poll = 0; poll < 3; poll++) await view.act(load());
    expect(document.querySelector('[data-chat-id="p4"]')!.textContent).toContain("Read once, titled once");
    expect(vi.mocked(parseMessageText).mock.calls.length).toBe(parses);
  });

  test("a card's main button opens its chat; rename, archive and delete sit beside it, not inside", async () => {
    const { store } = renderDashboard({ views: {} }, { actions: CHATS });
    await settle();
    const card = document.querySelector('[data-chat-id="a1"]') as HTMLElement;
    const buttons = within(card).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("title") ?? b.textContent)).toEqual([
      expect.stringContaining("Older plan"),
      "Rename session",
      "Archive session",
      "Delete session",
    ]);
    expect(document.querySelectorAll("button button, [role=button]")).toHaveLength(0);
    fireEvent.click(buttons[0]);
    expect(store.getState().activeChatId).toBe("a1");
    expect(within(document.querySelector('[data-chat-id="a1"]') as HTMLElement).getAllByRole("button")[0].getAttribute("aria-current")).toBe("true");
  });

  test("the chat list of another agent is its own", () => {
    const { active } = agentChats({
      activeAgentId: "scout",
      chats: {
        x: { id: "x", sessionKey: "agent:scout:mossling-x", updatedAt: 1 } as never,
        y: { id: "y", sessionKey: "agent:scoutish:mossling-y", updatedAt: 2 } as never,
      },
    });
    expect(active.map((c) => c.id)).toEqual(["x"]);
  });

  test("the main chat offers no rename, archive or delete", async () => {
    renderDashboard({ views: {} }, { actions: CHATS });
    const main = document.querySelector('[data-chat-id="main"]') as HTMLElement;
    expect(within(main).getByText("Main", { selector: "span.rounded" })).toBeTruthy();
    expect(within(main).queryByRole("button", { name: "Delete session" })).toBeNull();
    fireEvent.doubleClick(main);
    expect(within(main).queryByRole("textbox")).toBeNull();
  });

  test("rename: Enter commits with the key's agent id, Escape cancels, a failure restores the title", async () => {
    const { fake, store } = renderDashboard(
      { views: {} },
      { actions: CHATS, answers: { rename_tidewell_session: [{ value: null }, { error: "Session not found: x" }] } },
    );
    const card = () => document.querySelector('[data-chat-id="a2"]') as HTMLElement;
    fireEvent.click(within(card()).getByRole("button", { name: "Rename session" }));
    let input = within(card()).getByRole("textbox");
    fireEvent.change(input, { target: { value: "Renamed" } });
    fireEvent.keyDown(input, { key: "Escape" });
    expect(store.getState().chats.a2.title).toBe("Newest idea");
    expect(fake!.callsOf("rename_tidewell_session")).toEqual([]);

    fireEvent.doubleClick(card());
    input = within(card()).getByRole("textbox");
    fireEvent.change(input, { target: { value: "  Better name " } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(store.getState().chats.a2.title).toBe("Better name");
    await settle();
    expect(fake!.callsOf("rename_tidewell_session")).toEqual([
      { sessionKey: "agent:main:mossling-a2", label: "Better name", agentId: "main" },
    ]);

    fireEvent.doubleClick(card());
    input = within(card()).getByRole("textbox");
    fireEvent.change(input, { target: { value: "Doomed" } });
    fireEvent.blur(input);
    expect(store.getState().chats.a2.title).toBe("Doomed");
    await waitFor(() => expect(store.getState().chats.a2.title).toBe("Better name"));
    const logged = fake!.callsOf("write_log").map((c) => JSON.stringify(c));
    expect(logged.some((line) => line.includes("Failed to persist session rename: Session not found: x"))).toBe(true);
  });

  test("a blank or unchanged title changes nothing", async () => {
    const { fake } = renderDashboard({ views: {} }, { actions: CHATS });
    const card = () => document.querySelector('[data-chat-id="a1"]') as HTMLElement;
    fireEvent.doubleClick(card());
    fireEvent.change(within(card()).getByRole("textbox"), { target: { value: "   " } });
    fireEvent.keyDown(within(card()).getByRole("textbox"), { key: "Enter" });
    fireEvent.doubleClick(card());
    fireEvent.keyDown(within(card()).getByRole("textbox"), { key: "Enter" });
    await settle();
    expect(fake!.callsOf("rename_tidewell_session")).toEqual([]);
  });

  test("delete: permanently removes with the active agent, or archives instead, or cancels", async () => {
    const { fake, store } = renderDashboard({ views: {} }, { actions: [...CHATS, { type: "SET_ACTIVE_CHAT", chatId: "a1" }] });
    const deleteOf = (id: string) =>
      within(document.querySelector(`[data-chat-id="${id}"]`) as HTMLElement).getByRole("button", { name: "Delete session" });

    fireEvent.click(deleteOf("a1"));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("Delete session?");
    expect(dialog.textContent).toContain(
      "This will permanently remove the session and its history from the agent's memory. Use archive if you just want to hide it.",
    );
    fireEvent.click(within(dialog).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(store.getState().chats.a1).toBeTruthy();

    fireEvent.click(deleteOf("a1"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Archive instead"));
    expect(store.getState().chats.a1.archived).toBe(true);
    expect(store.getState().activeChatId).toBe("main");

    fireEvent.click(deleteOf("a2"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Delete permanently"));
    expect(store.getState().chats.a2).toBeUndefined();
    await settle();
    expect(fake!.callsOf("delete_tidewell_session")).toEqual([{ sessionKey: "agent:main:mossling-a2", agentId: "main" }]);
  });

  test("+ New session is disabled while the active chat is busy", async () => {
    const { act, store } = renderDashboard({ views: {} });
    const button = screen.getByRole("button", { name: "+ New session" }) as HTMLButtonElement;
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    expect(button.disabled).toBe(true);
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: false });
    fireEvent.click(button);
    expect(store.getState().activeChatId).not.toBe("main");
    expect(store.getState().activeTab).toBe("chat");
  });
});
