import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { AppStoreProvider, useAppStore, type AppAction } from "@/state";
import { useBackgroundRuns } from "./use-background-runs";

let send: (action: AppAction) => void = () => {};
let shown: unknown[] = [];

function Page({ counter }: { counter: number }) {
  const { dispatch } = useAppStore();
  useEffect(() => {
    send = dispatch;
  }, [dispatch]);
  shown = useBackgroundRuns(counter).runs;
  return null;
}

afterEach(() => vi.useRealTimers());

test("runs load on the chat and background tabs, every 15 s and on session activity", async () => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  const fake = withFakeBridge({ answers: { get_tidewell_active_subagent_runs: { value: [{ runId: "r1" }] } } });
  const calls = () => fake.callsOf("get_tidewell_active_subagent_runs").length;
  const view = render(
    <AppStoreProvider>
      <Page counter={0} />
    </AppStoreProvider>,
  );
  expect(calls()).toBe(0);
  await act(async () => send({ type: "SET_MODE", mode: "app" }));
  expect(calls()).toBe(1);
  expect(shown).toEqual([{ runId: "r1" }]);
  await act(async () => vi.advanceTimersByTime(15_000));
  expect(calls()).toBe(2);
  view.rerender(
    <AppStoreProvider>
      <Page counter={1} />
    </AppStoreProvider>,
  );
  expect(calls()).toBe(3);
  await act(async () => send({ type: "SET_TAB", tab: "skills" }));
  await act(async () => vi.advanceTimersByTime(60_000));
  expect(calls()).toBe(3);
  await act(async () => send({ type: "SET_TAB", tab: "background_tasks" }));
  expect(calls()).toBe(4);
});
