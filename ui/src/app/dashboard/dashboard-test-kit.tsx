// Renders the dashboard in a real store for tests: the store starts in
// application mode with a signed-in account, and `store` reaches it from the
// test.

import { act, configure, render } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { AppStoreProvider, useAppStore, type AppAction, type AppState } from "@/state";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { FAKE_ACCOUNT_URL } from "@/testing/fake-account";
import { Dashboard, type DashboardProps } from "./dashboard";

// A loaded machine can take seconds to settle a chain of backend answers.
configure({ asyncUtilTimeout: 15_000 });

export interface StoreHandle {
  dispatch(action: AppAction): void;
  getState(): AppState;
}

function Capture({ into, setup }: { into: StoreHandle; setup: AppAction[] }) {
  const { dispatch, getState } = useAppStore();
  into.dispatch = dispatch;
  into.getState = getState;
  useLayoutEffect(() => {
    for (const action of setup) dispatch(action);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return null;
}

/** The dashboard appears once the store is in application mode, as on the page. */
function Gate(props: DashboardProps) {
  return useAppStore().state.appMode === "app" ? <Dashboard {...props} /> : null;
}

/** Answers every loader of the dashboard quietly unless the test scripts its own. */
export const QUIET_ANSWERS: Record<string, FakeAnswerScript> = {
  run_tidewell_health: { value: { command: "health", output: '{"ok":true}', exit_code: 0 } },
  get_tidewell_version: { value: "tidewell 2026.3.1-beta.2" },
  get_usage_summary: { value: null },
  list_skills: { value: [] },
  list_custom_skills: { value: [] },
  list_agent_skills: { value: [] },
  list_mailbox_threads: { value: [] },
  write_log: { value: null },
};

export const SIGNED_IN: AppAction = {
  type: "SET_AUTH_SESSION",
  session: { token: "owner-token", user: { name: "Owner", email: "owner@example.com", image: null } },
};

export interface RenderOptions {
  actions?: AppAction[];
  answers?: Record<string, FakeAnswerScript>;
  /** No fake bridge: browser mode. */
  browser?: boolean;
}

export function renderDashboard(props: DashboardProps = {}, options: RenderOptions = {}) {
  const fake: FakeBridgeControl | null = options.browser
    ? null
    : withFakeBridge({ answers: { ...QUIET_ANSWERS, ...options.answers }, authServerUrl: FAKE_ACCOUNT_URL, appVersion: "1.2.3" });
  const store = {} as StoreHandle;
  const setup: AppAction[] = [SIGNED_IN, ...(options.actions ?? []), { type: "SET_MODE", mode: "app" }];
  const tree = (p: DashboardProps) => (
    <AppStoreProvider>
      <Capture into={store} setup={setup} />
      <Gate {...p} />
    </AppStoreProvider>
  );
  const view = render(tree(props));
  return {
    ...view,
    fake,
    store,
    rerenderWith: (next: DashboardProps) => view.rerender(tree(next)),
    act: (action: AppAction) => act(async () => store.dispatch(action)),
  };
}

/** Lets pending promise callbacks run. */
export const settle = () => act(async () => {});
