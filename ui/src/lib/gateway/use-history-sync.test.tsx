import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { quietConsole } from "@/testing/gateway-fakes";
import { AppStoreProvider, useAppStore, type AppAction } from "@/state";
import { useHistorySync } from "./use-history-sync";

let send: (action: AppAction) => void = () => {};

function Page() {
  const { dispatch } = useAppStore();
  useEffect(() => {
    send = dispatch;
  }, [dispatch]);
  useHistorySync({ client: null, clientState: "disconnected", sessionActivityCounter: 0 });
  return null;
}

beforeEach(quietConsole);

test("the chat tab without a connection loads the history and the sessions; an agent change does both again", async () => {
  const fake = withFakeBridge({
    answers: {
      get_tidewell_chat_config: { value: { base_url: "http://10.255.255.1:1", token: null } },
      get_tidewell_chat_history: { value: [] },
      get_tidewell_active_chat_sessions: { value: [] },
      dump_tidewell_chat_debug: { value: "" },
    },
  });
  render(
    <AppStoreProvider>
      <Page />
    </AppStoreProvider>,
  );
  expect(fake.calls).toEqual([]);
  await act(async () => send({ type: "SET_MODE", mode: "app" }));
  await vi.waitFor(() => expect(fake.callsOf("get_tidewell_chat_history")).toHaveLength(1));
  await vi.waitFor(() => expect(fake.callsOf("get_tidewell_active_chat_sessions")).toEqual([{ agentId: "main" }]));

  await act(async () => send({ type: "SET_ACTIVE_AGENT", agentId: "research" }));
  await vi.waitFor(() =>
    expect(fake.callsOf("get_tidewell_chat_history").at(-1)).toEqual({ limit: 1_000, sessionKey: "agent:research:main", agentId: "research" }),
  );
  await vi.waitFor(() => expect(fake.callsOf("get_tidewell_active_chat_sessions").at(-1)).toEqual({ agentId: "research" }));
});
