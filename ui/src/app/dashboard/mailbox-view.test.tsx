import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { pinTimeZoneAndLocale } from "./fixed-clock";
import { MailboxView, updatedAtMs } from "./mailbox-view";
import { relativeAge } from "./relative-age";
import { normaliseThreads, type MailboxThread } from "./use-dashboard-data";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());

const thread = (id: string, status = "open", extra: Partial<MailboxThread> = {}): MailboxThread => ({
  id,
  from_agent: "main",
  to_agent: "scout",
  topic: `topic ${id}`,
  session_key: `agent:scout:mailbox-${id}`,
  status,
  updated_at: Math.floor(Date.now() / 1000) - 120,
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("relative age", () => {
  const now = 1_700_000_000_000;
  test.each([
    [0, "1 second ago"],
    [59, "59 seconds ago"],
    [60, "1 minute ago"],
    [3_600, "1 hour ago"],
    [86_400, "yesterday"],
    [6 * 86_400, "6 days ago"],
    [604_800, "last week"],
    [2_592_000, "last month"],
    [3 * 2_592_000, "3 months ago"],
  ])("%i seconds old reads %j", (seconds, text) => {
    expect(relativeAge(now - seconds * 1000, now)).toBe(text);
  });

  test("updated_at in seconds and in milliseconds give the same age", () => {
    expect(updatedAtMs(1_700_000_000)).toBe(updatedAtMs(1_700_000_000_000));
  });
});

describe("mailbox view", () => {
  test("empty and loading states", () => {
    const { rerender } = render(<MailboxView threads={[]} loading onRefresh={() => {}} />);
    expect(screen.getByText("Loading threads...")).toBeTruthy();
    rerender(<MailboxView threads={[]} loading={false} onRefresh={() => {}} />);
    expect(screen.getByText("No mailbox threads")).toBeTruthy();
    expect(screen.getByText("Agent conversations will appear here when created via the mailbox skill.")).toBeTruthy();
  });

  test("open threads first, each section with its count; missing fields read as empty", () => {
    const threads = normaliseThreads([
      { ...thread("a", "closed"), topic: null },
      thread("b"),
      null,
      { id: "c", status: "open" },
    ]);
    render(<MailboxView threads={threads} loading={false} onRefresh={() => {}} />);
    expect(screen.getByText("Open (2)")).toBeTruthy();
    expect(screen.getByText("Closed (1)")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Close" })).toHaveLength(2);
    expect(screen.getAllByText("2 minutes ago", { exact: false })).toHaveLength(2);
    // Close sits beside the header's button, never inside it.
    expect(document.querySelectorAll("button button, [role=button]")).toHaveLength(0);
    expect(screen.getAllByRole("button", { expanded: false })).toHaveLength(3);
  });

  test("expanding B while A's conversation loads shows only B's", async () => {
    const answers = { a: deferred<{ role: string; text: string }[]>(), b: deferred<{ role: string; text: string }[]>() };
    const loadConversation = vi.fn((key: string) => (key.endsWith("-a") ? answers.a.promise : answers.b.promise));
    render(<MailboxView threads={[thread("a"), thread("b")]} loading={false} onRefresh={() => {}} loadConversation={loadConversation} />);
    const card = (id: string) => screen.getByText(`topic ${id}`).closest("button") as HTMLElement;
    fireEvent.click(card("a"));
    expect(screen.getByText("Loading conversation...")).toBeTruthy();
    fireEvent.click(card("b"));
    answers.b.resolve([
      { role: "user", text: "line one\nline two" },
      { role: "assistant", text: "reply from scout" },
    ]);
    await screen.findByText("reply from scout");
    answers.a.resolve([{ role: "user", text: "stale text" }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.queryByText("stale text")).toBeNull();
    expect(screen.getByText(/line one/).textContent).toBe("line one\nline two");
    const speakers = screen.getAllByText(/^(main|scout)$/, { selector: "p" }).map((p) => p.textContent);
    expect(speakers).toEqual(["main", "scout"]);
    fireEvent.click(card("b"));
    expect(screen.queryByText("reply from scout")).toBeNull();
  });

  test("a thread whose history has no text shows that it has no messages", async () => {
    const fake = withFakeBridge({
      answers: { get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:9", token: null, responses_enabled: true } } },
    });
    const load = vi.fn(async () => []);
    render(<MailboxView threads={[thread("a")]} loading={false} onRefresh={() => {}} loadConversation={load} />);
    fireEvent.click(screen.getByText("topic a"));
    await screen.findByText("No messages in this thread yet.");
    expect(fake.calls).toEqual([]);
  });

  test("close: false leaves the thread open; true collapses it and refreshes", async () => {
    const fake = withFakeBridge({ answers: { close_mailbox_thread: [{ value: false }, { value: true }] } });
    const onRefresh = vi.fn();
    render(
      <MailboxView threads={[thread("a")]} loading={false} onRefresh={onRefresh} loadConversation={async () => [{ role: "user", text: "hi" }]} />,
    );
    fireEvent.click(screen.getByText("topic a"));
    await screen.findByText("hi");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByRole("button", { name: "Closing..." })).toBeTruthy();
    await screen.findByRole("button", { name: "Close" });
    expect(onRefresh).not.toHaveBeenCalled();
    expect(screen.getByText("hi")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(onRefresh).toHaveBeenCalledOnce());
    expect(screen.queryByText("hi")).toBeNull();
    expect(fake.callsOf("close_mailbox_thread")).toEqual([{ threadId: "a" }, { threadId: "a" }]);
    expect(within(screen.getByRole("region", { name: "Open" })).getByText("topic a")).toBeTruthy();
  });
});
