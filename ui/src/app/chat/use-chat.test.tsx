import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AppStoreProvider, useAppStore, type AppAction, type AppState } from "@/state";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { CHAT_TIMING, useChat } from "./use-chat";

let fake: FakeBridgeControl;
let api: { chat: ReturnType<typeof useChat>; dispatch: (a: AppAction) => void; getState: () => AppState };
let sent: string[];

function Harness({ connected }: { connected: boolean }) {
  const { state, dispatch, getState } = useAppStore();
  const chat = useChat({
    state,
    getState,
    dispatch,
    gatewayConnected: connected,
    sendChatMessage: async (message) => void sent.push(message),
    reloadBackgroundRuns: () => {},
  });
  api = { chat, dispatch, getState };
  return null;
}

function mount(connected = false) {
  const view = render(
    <AppStoreProvider>
      <Harness connected={connected} />
    </AppStoreProvider>,
  );
  act(() => api.dispatch({ type: "SET_MODE", mode: "app" }));
  return { rerender: (c: boolean) => view.rerender(<AppStoreProvider><Harness connected={c} /></AppStoreProvider>) };
}

const userTexts = () => api.getState().chats.main.messages.filter((m) => m.role === "user").map((m) => m.text);
const step = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  sent = [];
  fake = withFakeBridge({ answers: { write_log: { value: null }, send_tidewell_message: { value: null } } });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("queue driver", () => {
  test("three messages typed while busy go out as one turn 300 ms after the chat is free; an error holds them", async () => {
    mount(true);
    act(() => api.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true }));
    for (const text of ["one", "two", "three"]) act(() => api.chat.sendMessage(text));
    act(() => {
      api.dispatch({ type: "SET_CHAT_ERROR", chatId: "main", error: "Lost connection" });
      api.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: false });
    });
    await step(CHAT_TIMING.queueDelayMs * 3);
    expect(sent).toEqual([]);
    act(() => api.dispatch({ type: "SET_CHAT_ERROR", chatId: "main", error: null }));
    await step(CHAT_TIMING.queueDelayMs - 1);
    expect(sent).toEqual([]);
    await step(1);
    expect(sent).toEqual(["one\ntwo\nthree"]);
    expect(userTexts()).toEqual(["one\ntwo\nthree"]);
    expect(api.getState().messageQueue).toEqual([]);
  });

  test("a message typed into a chat held by its error sends the queue with it", async () => {
    mount(true);
    act(() => api.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true }));
    act(() => api.chat.sendMessage("B"));
    act(() => {
      api.dispatch({ type: "SET_CHAT_ERROR", chatId: "main", error: "Lost connection" });
      api.dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: false });
    });
    await step(CHAT_TIMING.queueDelayMs * 3);
    expect(sent).toEqual([]);
    act(() => api.chat.sendMessage("C"));
    await step(CHAT_TIMING.queueDelayMs);
    expect(sent).toEqual(["B\nC"]);
    expect(api.getState().messageQueue).toEqual([]);
    expect(api.getState().chats.main.error).toBeNull();
  });

  test("backend reply events reach the chat of the last send", async () => {
    mount(false);
    act(() => api.chat.sendMessage("over http"));
    await step(0);
    act(() => {
      fake.emit("tidewell-delta", "Streamed ");
      fake.emit("tidewell-delta", "reply");
    });
    expect(api.getState().chats.main.streamingText).toBe("Streamed reply");
    act(() => fake.emit("tidewell-done"));
    expect(api.getState().chats.main.messages.at(-1)?.text).toBe("Streamed reply");
    expect(api.getState().chats.main.busy).toBe(false);
  });
});

describe("the pending first message", () => {
  test("is sent once when the gateway connects", async () => {
    const view = mount(false);
    act(() => api.chat.setPendingFirstMessage("Bootstrap: My name is Ana."));
    await step(1_000);
    expect(sent).toEqual([]);
    view.rerender(true);
    await step(0);
    expect(sent).toEqual(["Bootstrap: My name is Ana."]);
    await step(CHAT_TIMING.pendingFallbackMs * 2);
    expect(sent).toHaveLength(1);
    expect(userTexts()).toEqual(["Bootstrap: My name is Ana."]);
  });

  test("goes by the HTTP road after 10 seconds in the dashboard without a connection", async () => {
    mount(false);
    act(() => api.chat.setPendingFirstMessage("Bootstrap: hello"));
    await step(CHAT_TIMING.pendingFallbackMs - 1);
    expect(fake.callsOf("send_tidewell_message")).toEqual([]);
    await step(1);
    expect(fake.callsOf("send_tidewell_message")).toEqual([{ message: "Bootstrap: hello", sessionKey: "agent:main:main" }]);
    await step(CHAT_TIMING.pendingFallbackMs);
    expect(fake.callsOf("send_tidewell_message")).toHaveLength(1);
  });

  test.each([
    ["a sign-out", { type: "SET_AUTH_CHECKED", checked: true } as AppAction],
    ["a way back into a fresh wizard", { type: "SET_MODE", mode: "setup" } as AppAction],
  ])("is dropped by %s: it introduces the user who finished the set-up", async (_, leave) => {
    const view = mount(false);
    act(() => api.chat.setPendingFirstMessage("Bootstrap: My name is Sam."));
    await step(1_000);
    act(() => api.dispatch(leave));
    await step(CHAT_TIMING.pendingFallbackMs * 2);
    view.rerender(true);
    await step(CHAT_TIMING.pendingFallbackMs);
    expect(fake.callsOf("send_tidewell_message")).toEqual([]);
    expect(sent).toEqual([]);
  });
});
