import { act as reactAct, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { CronData, UsageSummary } from "@/lib/gateway";
import { NEW_CHAT_ID } from "@/lib/session-keys";
import { renderDashboard, settle } from "./dashboard-test-kit";
import { addAgentMessage } from "./use-add-agent";
import { CRON_NOT_CONNECTED } from "./use-scheduled-tasks";

afterEach(() => vi.useRealTimers());

const usage = (messages: number) => ({ messages_lifetime: messages, cost_lifetime: null, daily: [], token_breakdown: {} }) as unknown as UsageSummary;
const job = (id: string, agentId?: string) => ({ id, name: `Job ${id}`, agentId, enabled: true, schedule: { kind: "cron", expr: "0 9 * * *" } });
const cronData = (jobs: unknown[], runs: unknown[] = []): CronData => ({ status: { enabled: true }, jobs, runs });

describe("usage loading", () => {
  test("the gateway's usage first; the backend's when the gateway gives none; again on window focus", async () => {
    const gatewayFetchUsage = vi.fn().mockResolvedValueOnce(usage(42)).mockResolvedValue(null);
    const { fake } = renderDashboard(
      { views: {}, gatewayFetchUsage },
      { answers: { get_usage_summary: { value: usage(7) } }, actions: [{ type: "SET_TAB", tab: "usage" }] },
    );
    await screen.findByText("42");
    expect(fake!.callsOf("get_usage_summary")).toHaveLength(0);
    await reactAct(async () => void window.dispatchEvent(new Event("focus")));
    await screen.findByText("7");
    expect(gatewayFetchUsage).toHaveBeenCalledTimes(2);
  });
});

describe("usage when the gateway connects", () => {
  test("loads the gateway's figures as soon as the gateway connects, without a refresh", async () => {
    const { rerenderWith } = renderDashboard({ views: {} }, { actions: [{ type: "SET_TAB", tab: "usage" }] });
    await settle();
    expect(screen.queryByText("42")).toBeNull();
    rerenderWith({ views: {}, gatewayFetchUsage: vi.fn().mockResolvedValue(usage(42)) });
    await screen.findByText("42");
  });
});

describe("scheduled tasks", () => {
  test("without a connection the tab says so", async () => {
    const { act } = renderDashboard({ views: {} });
    await act({ type: "SET_TAB", tab: "cron" });
    expect((await screen.findByRole("alert")).textContent).toBe(CRON_NOT_CONNECTED);
    expect(CRON_NOT_CONNECTED).toBe("Connect to Tidewell to load scheduled tasks.");
  });

  test("a failed load shows its error; a background fetch keeps that error and the runs, and takes the jobs", async () => {
    const fetch = vi
      .fn<() => Promise<CronData>>()
      .mockResolvedValueOnce(cronData([job("a")]))
      .mockRejectedValueOnce(new Error("boom"))
      .mockResolvedValue(cronData([job("a"), job("b"), job("x", "scout")]));
    const { act, rerenderWith } = renderDashboard({ views: {}, gatewayFetchCronData: fetch, cronEventCounter: 0 });
    await waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    await act({ type: "SET_TAB", tab: "cron" });
    expect((await screen.findByRole("alert")).textContent).toBe("Couldn't load scheduled tasks: boom");
    rerenderWith({ views: {}, gatewayFetchCronData: fetch, cronEventCounter: 1 });
    await waitFor(() => expect(screen.getAllByTitle(/^Job b · /).length).toBeGreaterThan(0));
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load scheduled tasks: boom");
    // Another agent's job stays out of the main agent's calendar.
    expect(screen.queryAllByTitle(/^Job x · /)).toHaveLength(0);
  });

  test("a job that appears while the tab is not shown is announced; a click opens it on the calendar", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const fetch = vi
      .fn<() => Promise<CronData>>()
      .mockResolvedValueOnce(cronData([job("a")]))
      .mockResolvedValue(cronData([job("a"), job("new")]));
    const { store } = renderDashboard({ views: {}, gatewayFetchCronData: fetch });
    await waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    // The first list must be known before the next poll, or both land in one render.
    await settle();
    await reactAct(async () => vi.advanceTimersByTime(15_000));
    const notice = await screen.findByRole("status");
    expect(notice.textContent).toContain("Job new");
    fireEvent.click(notice);
    await waitFor(() => expect(store.getState().activeTab).toBe("cron"));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Job new")).toBeTruthy();
    expect(within(dialog).getByText("Any time")).toBeTruthy();
  });

  test("the first list known gives no notice, and no background polling runs while the tab shows", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const fetch = vi.fn<() => Promise<CronData>>().mockResolvedValue(cronData([job("a")]));
    renderDashboard({ views: {}, gatewayFetchCronData: fetch }, { actions: [{ type: "SET_TAB", tab: "cron" }] });
    await waitFor(() => expect(fetch).toHaveBeenCalledTimes(2));
    await reactAct(async () => vi.advanceTimersByTime(45_000));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("New scheduled task")).toBeNull();
  });
});

describe("dropped files", () => {
  const drop = (paths: string[]) => ({ paths, position: { x: 1, y: 1 } });

  test("a drop away from the chat adds the files and shows the chat", async () => {
    const { fake, store } = renderDashboard({ views: {} }, { actions: [{ type: "SET_TAB", tab: "background_tasks" }] });
    await settle();
    await reactAct(async () => fake!.emit("drag-enter", drop(["/home/u/a.txt"])));
    expect(screen.getByText("Drop files to attach")).toBeTruthy();
    await reactAct(async () => fake!.emit("drag-drop", drop(["/home/u/a.txt", "/home/u/docs/b.pdf"])));
    expect(screen.queryByText("Drop files to attach")).toBeNull();
    expect(store.getState().chatAttachments.map((a) => [a.filePath, a.fileName, a.mimeType])).toEqual([
      ["/home/u/a.txt", "a.txt", "application/octet-stream"],
      ["/home/u/docs/b.pdf", "b.pdf", "application/octet-stream"],
    ]);
    expect(store.getState().activeTab).toBe("chat");
  });

  test("at most five attachments, with a notice when more were offered", async () => {
    const { fake, store } = renderDashboard({ views: {} });
    await settle();
    await reactAct(async () => fake!.emit("drag-drop", drop(["/1", "/2", "/3", "/4"])));
    await reactAct(async () => fake!.emit("drag-drop", drop(["/5", "/6"])));
    expect(store.getState().chatAttachments.map((a) => a.filePath)).toEqual(["/1", "/2", "/3", "/4", "/5"]);
    expect(screen.getByRole("status").textContent).toBe("Maximum 5 attachments per message.");
  });

  test("a file dropped on the draft chat says a message starts the chat", async () => {
    const { fake } = renderDashboard({ views: {} }, { actions: [{ type: "SET_ACTIVE_CHAT", chatId: NEW_CHAT_ID }] });
    await settle();
    await reactAct(async () => fake!.emit("drag-drop", drop(["/tmp/x.png"])));
    expect(screen.getByRole("status").textContent).toBe("File attached — type a message to start a new chat.");
  });

  test("in the window one drop adds its files once, though the page sees the drop too", async () => {
    const { fake, store } = renderDashboard({ views: {} });
    await settle();
    const main = screen.getByRole("main", { name: "Dashboard" });
    const files = [new File(["x"], "a.txt")];
    fireEvent.dragEnter(main, { dataTransfer: { types: ["Files"], files } });
    await reactAct(async () => fake!.emit("drag-drop", drop(["/home/u/a.txt"])));
    fireEvent.drop(main, { dataTransfer: { types: ["Files"], files } });
    expect(store.getState().chatAttachments.map((a) => a.filePath)).toEqual(["/home/u/a.txt"]);
  });

  test("in a plain browser the page's drop adds the files' names", async () => {
    const { store } = renderDashboard({ views: {} }, { browser: true });
    await settle();
    const main = screen.getByRole("main", { name: "Dashboard" });
    const files = [new File(["x"], "notes.md")];
    fireEvent.dragEnter(main, { dataTransfer: { types: ["Files"], files } });
    expect(screen.getByText("Drop files to attach")).toBeTruthy();
    fireEvent.drop(main, { dataTransfer: { types: ["Files"], files } });
    expect(screen.queryByText("Drop files to attach")).toBeNull();
    expect(store.getState().chatAttachments.map((a) => a.fileName)).toEqual(["notes.md"]);
  });
});

describe("add-agent flow", () => {
  const agents = [
    { id: "main", name: "Moss", emoji: "🌿", workspacePath: "" },
    { id: "scout", name: "", emoji: "", workspacePath: "" },
  ];

  test("the message lists what was given", () => {
    expect(addAgentMessage({ name: "Research Bot", emoji: "🔬", description: "Finds papers", visibleTo: ["main", "scout"] }, agents)).toBe(
      "Create a new agent with these details:\n- Name: Research Bot\n- Emoji: 🔬\n- Purpose: Finds papers\n- Agents that should be aware of them: Moss, scout",
    );
    expect(addAgentMessage({ name: "Solo", emoji: "", description: "", visibleTo: [] }, agents)).toBe(
      "Create a new agent with these details:\n- Name: Solo",
    );
  });

  test("asks the main agent in a new chat, then greets the new agent once it is listed", async () => {
    const onSendMessage = vi.fn();
    const { store, act } = renderDashboard({ views: {}, onSendMessage }, { actions: [{ type: "SET_AGENTS", agents }, { type: "SET_TAB", tab: "usage" }] });
    fireEvent.click(screen.getByRole("button", { name: "Add agent" }));
    fireEvent.change(screen.getByPlaceholderText("e.g. Research Assistant"), { target: { value: "Research  Bot" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Agent" }));
    expect(store.getState().activeTab).toBe("chat");
    expect(store.getState().activeChatId).not.toBe("main");
    await waitFor(() => expect(onSendMessage).toHaveBeenCalledWith("Create a new agent with these details:\n- Name: Research  Bot"));
    await act({ type: "SET_AGENTS", agents: [...agents, { id: "research-bot", name: "research bot", emoji: "", workspacePath: "" }] });
    expect(store.getState().activeAgentId).toBe("research-bot");
    await waitFor(() => expect(onSendMessage).toHaveBeenLastCalledWith("you are alive"));
    expect(store.getState().activeChatId).toBe("main");
  });

  test("the agent list reloads when a chat turns from busy to idle, and an empty answer keeps it", async () => {
    const { fake, store, act } = renderDashboard(
      { views: {} },
      { actions: [{ type: "SET_AGENTS", agents }], answers: { list_agents: [{ value: [] }, { value: [...agents, { id: "new", name: "New", emoji: "", workspacePath: "" }] }] } },
    );
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    expect(fake!.callsOf("list_agents")).toHaveLength(0);
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: false });
    await settle();
    expect(store.getState().agents.map((a) => a.id)).toEqual(["main", "scout"]);
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    await act({ type: "SET_CHAT_BUSY", chatId: "main", busy: false });
    await waitFor(() => expect(store.getState().agents.map((a) => a.id)).toEqual(["main", "scout", "new"]));
    expect(fake!.callsOf("list_agents")).toHaveLength(2);
  });
});

describe("mailbox and background tabs", () => {
  test("the mailbox polls while shown, counts open threads, and stops when left", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const threads = [
      { id: "t1", from_agent: "main", to_agent: "scout", topic: null, session_key: "k", status: "open", updated_at: 1 },
      { id: "t2", from_agent: "main", to_agent: "scout", topic: "done", session_key: "k2", status: "closed", updated_at: 1 },
    ];
    const { fake, act } = renderDashboard({ views: {} }, { answers: { list_mailbox_threads: { value: threads } } });
    await settle();
    expect(fake!.callsOf("list_mailbox_threads")).toHaveLength(0);
    await act({ type: "SET_TAB", tab: "mailbox" });
    await screen.findByText("Open (1)");
    const mailboxButton = screen.getAllByRole("button").find((b) => b.textContent?.startsWith("Mailbox"))!;
    expect(mailboxButton.textContent).toBe("Mailbox1");
    await reactAct(async () => vi.advanceTimersByTime(10_000));
    expect(fake!.callsOf("list_mailbox_threads")).toHaveLength(2);
    await act({ type: "SET_TAB", tab: "usage" });
    await reactAct(async () => vi.advanceTimersByTime(30_000));
    expect(fake!.callsOf("list_mailbox_threads")).toHaveLength(2);
  });

  test("a slow load answering after a newer one never puts the older list back", async () => {
    const thread = (id: string, status: string) => ({ id, from_agent: "main", to_agent: "scout", topic: id, session_key: id, status, updated_at: 1 });
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { act } = renderDashboard(
      { views: {} },
      {
        answers: {
          list_mailbox_threads: [{ value: [thread("OLD", "open")], delayMs: 400 }, { value: [thread("NEW", "closed")] }],
        },
      },
    );
    await act({ type: "SET_TAB", tab: "mailbox" });
    // The poll's next load goes out while the first is still on its way.
    await reactAct(async () => vi.advanceTimersByTime(10_000));
    await screen.findByText("Closed (1)");
    await reactAct(() => new Promise((resolve) => setTimeout(resolve, 600)));
    expect(screen.getByText("Closed (1)")).toBeTruthy();
    expect(screen.queryByText("Open (1)")).toBeNull();
  });

  test("a list the backend refuses shows its reason, never an empty mailbox, until a load succeeds", async () => {
    const thread = { id: "t1", from_agent: "main", to_agent: "scout", topic: null, session_key: "k", status: "open", updated_at: 1 };
    const tooLarge = "The mailbox answer is too large to show (70 MB)";
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { act } = renderDashboard(
      { views: {} },
      { answers: { list_mailbox_threads: [{ error: tooLarge }, { value: [thread] }] } },
    );
    await act({ type: "SET_TAB", tab: "mailbox" });
    expect((await screen.findByRole("alert")).textContent).toBe(tooLarge);
    expect(screen.queryByText("No mailbox threads")).toBeNull();
    await reactAct(async () => vi.advanceTimersByTime(10_000));
    await screen.findByText("Open (1)");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("in browser mode the mailbox is empty and every tab renders", async () => {
    const { act } = renderDashboard({ views: {} }, { browser: true });
    for (const tab of ["chat", "skills", "profile", "usage", "cron", "background_tasks", "mailbox", "settings"] as const) {
      await act({ type: "SET_TAB", tab });
    }
    await act({ type: "SET_TAB", tab: "mailbox" });
    expect(await screen.findByText("No mailbox threads")).toBeTruthy();
  });

  test("a background run's known chat opens inside the tab, with a way back", async () => {
    const backgroundTasks = [
      { runId: "r", childSessionKey: "agent:main:subagent:abc", active: true },
      { runId: "u", childSessionKey: "agent:main:subagent:unknown", active: true },
    ];
    const views = { ChatView: () => <div>the chat view</div> };
    const { store } = renderDashboard(
      { views, backgroundTasks },
      {
        actions: [
          { type: "UPSERT_CHAT_SESSION", chatId: "session:agent:main:subagent:abc", sessionKey: "agent:main:subagent:abc" },
          { type: "SET_TAB", tab: "background_tasks" },
        ],
      },
    );
    fireEvent.click(screen.getByRole("button", { name: "Sub-agent unknown" }));
    expect(screen.queryByText("the chat view")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sub-agent abc" }));
    expect(screen.getByText("the chat view")).toBeTruthy();
    expect(store.getState().activeChatId).toBe("session:agent:main:subagent:abc");
    fireEvent.click(screen.getByRole("button", { name: "Back to Background Tasks" }));
    expect(screen.getByRole("button", { name: "Sub-agent abc" })).toBeTruthy();
  });
});
