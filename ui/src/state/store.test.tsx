import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, test } from "vitest";
import { AppStoreProvider, createInitialState, useAppStore, useStreamedText, type AppAction, type AppState } from "@/state";
import { withoutStreamedText } from "./store";

const wrapper = ({ children }: { children: ReactNode }) => <AppStoreProvider>{children}</AppStoreProvider>;

describe("the store", () => {
  // Flows read getState() between awaits while the view renders `state`: a new
  // chat must be the same chat in both, or a message sent to it shows nowhere.
  test("a new chat has one id in the rendered state and in getState()", () => {
    const { result } = renderHook(() => useAppStore(), { wrapper });
    act(() => result.current.dispatch({ type: "CREATE_CHAT" }));
    act(() => result.current.dispatch({ type: "CREATE_CHAT" }));

    const rendered = result.current.state;
    const latest = result.current.getState();
    expect(latest.activeChatId).toBe(rendered.activeChatId);
    expect(Object.keys(latest.chats).sort()).toEqual(Object.keys(rendered.chats).sort());
    expect(Object.keys(rendered.chats)).toHaveLength(3);
    expect(rendered.chats[rendered.activeChatId].sessionKey).toBe(`agent:main:mossling-${rendered.activeChatId}`);
  });
});

describe("streamed text", () => {
  const append = (delta: string): AppAction => ({ type: "APPEND_STREAMING_DELTA", chatId: "main", delta });

  // What each component drew, and how often.
  function watch() {
    const drawn = { page: 0, stream: [] as string[] };
    function Page() {
      useAppStore();
      drawn.page += 1;
      return <Stream />;
    }
    function Stream() {
      const { state } = useAppStore();
      drawn.stream.push(useStreamedText(state, "main"));
      return null;
    }
    let store: ReturnType<typeof useAppStore> | null = null;
    function Grab() {
      store = useAppStore();
      return null;
    }
    render(
      <AppStoreProvider>
        <Grab />
        <Page />
      </AppStoreProvider>,
    );
    return { drawn, dispatch: (action: AppAction) => act(() => store!.dispatch(action)) };
  }

  test("draws the components that show it and leaves the rest of the page as it was", () => {
    const { drawn, dispatch } = watch();
    dispatch({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    const pageBefore = drawn.page;
    dispatch(append("Hel"));
    dispatch(append("lo"));
    expect(drawn.page).toBe(pageBefore);
    expect(drawn.stream.at(-1)).toBe("Hello");
    // Any other change draws the page again, with the text as it is.
    dispatch({ type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" });
    expect(drawn.page).toBe(pageBefore + 1);
    expect(drawn.stream.at(-1)).toBe("Hello");
  });

  test("a view given a state of its own shows that state's text", () => {
    const own = createInitialState();
    own.chats.main = { ...own.chats.main, streamingText: "its own" };
    let shown = "";
    function View() {
      shown = useStreamedText(own, "main");
      return null;
    }
    render(
      <AppStoreProvider>
        <View />
      </AppStoreProvider>,
    );
    expect(shown).toBe("its own");
  });

  const base = createInitialState();
  const chat = base.chats.main;
  const cases: [string, AppState, boolean][] = [
    ["only a chat's streamed text changed", { ...base, chats: { ...base.chats, main: { ...chat, streamingText: "x" } } }, true],
    ["the same state", base, true],
    ["the phase changed too", { ...base, chats: { ...base.chats, main: { ...chat, streamingText: "x", streamingPhase: "receiving" } } }, false],
    ["a chat was added", { ...base, chats: { ...base.chats, other: { ...chat, id: "other" } } }, false],
    ["another field of the store changed", { ...base, activeTab: "skills" }, false],
    ["a field was added to the chat", { ...base, chats: { ...base.chats, main: { ...chat, title: "T" } } }, false],
  ];
  test.each(cases)("the page keeps the state it saw, or not, when %s", (_, next, kept) => {
    expect(withoutStreamedText(base, next) === base).toBe(kept);
  });
});
