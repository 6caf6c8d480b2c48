import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { GatewaySettings } from "@/lib/gateway";
import { AppStoreProvider, useAppStore } from "@/state";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { fakeSockets } from "@/testing/fake-websocket";
import { handshake, openAndChallenge, quietConsole, until } from "@/testing/gateway-fakes";
import { GATEWAY_TIMING, useGateway } from "./use-gateway";

vi.setConfig({ testTimeout: 30_000 });

const SETTINGS: GatewaySettings = { base_url: "http://127.0.0.1:18789", token: "S" };
let fake: FakeBridgeControl;
let reloads: string[];
let stored: GatewaySettings[];

const wrapper = ({ children }: { children: ReactNode }) => <AppStoreProvider>{children}</AppStoreProvider>;

function mountGateway(settings: GatewaySettings | null, active = true) {
  const sockets = fakeSockets();
  const hook = renderHook(
    (props: { settings: GatewaySettings | null; active: boolean }) => {
      const { dispatch, getState } = useAppStore();
      return useGateway({
        settings: props.settings,
        onSettings: (s) => stored.push(s),
        active: props.active,
        getState,
        dispatch,
        reloadHistory: (reason) => void reloads.push(reason),
        sessionKey: "agent:main:main",
        activeChatId: "main",
        createSocket: sockets.factory,
      });
    },
    { wrapper, initialProps: { settings, active } },
  );
  return { sockets, hook };
}

beforeEach(() => {
  quietConsole();
  reloads = [];
  stored = [];
  fake = withFakeBridge({ answers: { get_tidewell_chat_config: { value: { ...SETTINGS, token: "fresh" } } } });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("useGateway", () => {
  test("connects while active with settings, reloads the chat on connect, and disconnects when inactive", async () => {
    const { sockets, hook } = mountGateway(SETTINGS);
    await until(() => sockets.sockets.length === 1, "a socket");
    await act(() => handshake(sockets.last()));
    expect(hook.result.current.gatewayState).toBe("connected");
    expect(reloads).toEqual(["on-connect-or-session-change"]);
    hook.rerender({ settings: SETTINGS, active: false });
    expect(hook.result.current.gatewayState).toBe("disconnected");
    hook.unmount();
  });

  test("a burst of chat events raises session activity at most every 500 ms, with one raise after the burst", async () => {
    const { sockets, hook } = mountGateway(SETTINGS);
    await until(() => sockets.sockets.length === 1, "a socket");
    await act(() => handshake(sockets.last()));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const afterConnect = hook.result.current.sessionActivityCounter;
    let atLastEvent = 0;
    for (let i = 0; i < 20; i++) {
      act(() =>
        sockets.last().receive({
          type: "event",
          event: "chat",
          payload: { runId: "ext", sessionKey: "agent:main:other", state: "delta", message: { content: "x" } },
        }),
      );
      atLastEvent = hook.result.current.sessionActivityCounter;
      await act(() => vi.advanceTimersByTimeAsync(50));
    }
    await act(() => vi.advanceTimersByTimeAsync(GATEWAY_TIMING.activityCoalesceMs));
    const raised = hook.result.current.sessionActivityCounter - afterConnect;
    // One second of events: a raise at 500 ms and one trailing raise after the last event.
    expect(raised).toBe(2);
    expect(hook.result.current.sessionActivityCounter).toBeGreaterThan(atLastEvent);
    await act(() => vi.advanceTimersByTimeAsync(GATEWAY_TIMING.activityCoalesceMs * 4));
    expect(hook.result.current.sessionActivityCounter - afterConnect).toBe(2);
    hook.unmount();
  });

  test("an authentication rejection reads fresh settings once and connects again, not again within 5 s", async () => {
    const { sockets, hook } = mountGateway(SETTINGS);
    await until(() => sockets.sockets.length === 1, "a socket");
    await openAndChallenge(sockets.last());
    act(() => sockets.last().answer("connect", { error: "unauthorized: token_mismatch" }));
    await until(() => sockets.sockets.length === 2, "a second socket after the refresh");
    expect(fake.callsOf("get_tidewell_chat_config")).toHaveLength(1);
    expect(stored).toEqual([{ ...SETTINGS, token: "fresh" }]);
    await openAndChallenge(sockets.last());
    act(() => sockets.last().answer("connect", { error: "unauthorized" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(fake.callsOf("get_tidewell_chat_config")).toHaveLength(1);
    hook.unmount();
  });
});
