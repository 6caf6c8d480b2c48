import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, test } from "vitest";
import { AppStoreProvider, useAppStore } from "@/state";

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
