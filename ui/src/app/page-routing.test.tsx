// The page's routing with a backend that takes its time, as the real one does
// (every answer goes through a login shell): a healthy gateway without an AI
// provider, re-running setup from the dashboard, and a failed environment
// read.

import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { FAKE_ACCOUNT_URL, installFakeAccount } from "@/testing/fake-account";
import { COMPLETE_CONFIG, withFakeBridge, type FakeAnswer } from "@/testing/fake-bridge";
import { AppStoreProvider } from "@/state";
import App from "./App";
import { Page } from "./page";
import { okResult as ok } from "./setup/pipeline-fixture";

const SLOW_MS = 40;

const NO_PROVIDER: FakeAnswer = { value: { ...(COMPLETE_CONFIG.value as object), has_provider: false } };

/** A set-up machine with a healthy gateway; every answer arrives SLOW_MS late. */
function machine(changes: Record<string, FakeAnswer> = {}) {
  const answers: Record<string, FakeAnswer> = {
    get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
    is_debug_mode: { value: false },
    check_runtimes: ok(),
    detect_tidewell: { value: { status: "running_healthy", endpoint: "http://127.0.0.1:18789", message: "", logs_path: null } },
    sanitize_tidewell_browser_config: ok(),
    run_tidewell_config_get: ok("manual"),
    check_config_completeness: COMPLETE_CONFIG,
    get_install_snapshot: { value: { npm: true, bun: true, git: true, tidewell: true, workspace: true } },
    get_tidewell_profile: { value: { identity_md: "" } },
    remediate_missing_config: ok(),
    get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:9", token: "t", responses_enabled: true } },
    list_agents: { value: [] },
    start_proxy_server: { value: 18800 },
    check_existing_auth: { value: { exists: false, kind: "", masked: "" } },
    get_tidewell_chat_debug: { value: {} },
    set_pairing_owner: { value: null },
    write_log: { value: null },
    ...changes,
  };
  const slow = Object.fromEntries(Object.entries(answers).map(([name, answer]) => [name, { delayMs: SLOW_MS, ...answer }]));
  return withFakeBridge({ authServerUrl: FAKE_ACCOUNT_URL, answers: slow });
}

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 10 * SLOW_MS)));

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
  installFakeAccount();
});

describe("routing with a healthy gateway", () => {
  it("without an AI provider opens the persona step after one detection and one repair, without going back to loading", async () => {
    const bridge = machine({ check_config_completeness: NO_PROVIDER });
    render(
      <AppStoreProvider>
        <Page dashboard={() => <main aria-label="Dashboard" />} />
      </AppStoreProvider>,
    );
    await screen.findByRole("heading", { name: "Meet your assistant" }, { timeout: 15_000 });
    await settle();
    expect(screen.getByRole("heading", { name: "Meet your assistant" })).toBeTruthy();
    expect(screen.queryByRole("heading", { name: "Preparing Tidewell" })).toBeNull();
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(1);
    expect(bridge.callsOf("run_tidewell_config_get")).toHaveLength(1);
    // The repair reads the identity; the automatic managed save, which
    // follows, reads the configured model before it writes anything.
    expect(bridge.callsOf("get_tidewell_profile")).toHaveLength(2);
    expect(bridge.callsOf("check_npm")).toEqual([]);
  }, 30_000);

  it("re-running setup from the dashboard passes through step 0, detects and repairs again, and returns to the dashboard", async () => {
    const bridge = machine();
    render(
      <AppStoreProvider>
        <Page
          dashboard={(bindings) => (
            <main aria-label="Dashboard">
              <button onClick={bindings.onRerunSetup}>Re-run setup</button>
            </main>
          )}
        />
      </AppStoreProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: "Re-run setup" }, { timeout: 15_000 }));
    expect(screen.queryByRole("main", { name: "Dashboard" })).toBeNull();
    await screen.findByRole("main", { name: "Dashboard" }, { timeout: 15_000 });
    await settle();
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(2);
    expect(bridge.callsOf("run_tidewell_config_get")).toHaveLength(2);
    expect(bridge.callsOf("get_install_snapshot")).toHaveLength(1);
    expect(screen.getByRole("main", { name: "Dashboard" })).toBeTruthy();
  }, 30_000);
});

describe("the managed provider's key after a sign-in", () => {
  it("a renewal that fails is told beside the credit, and Retry renews it alone", async () => {
    const managed = { identity_md: "", primary_model: "mossling-managed/us.anthropic.claude-sonnet-4-6" };
    const bridge = machine({
      get_tidewell_profile: { value: managed },
      set_managed_provider_key: { value: { command: "", output: "Cannot write tidewell.json: disk full", exit_code: 1 } },
    });
    render(<App />);
    const told = await screen.findByText("The assistant still uses the previous account: Cannot write tidewell.json: disk full", {}, { timeout: 15_000 });
    await screen.findByText("$20.00 left", {}, { timeout: 15_000 });
    expect(bridge.callsOf("set_managed_provider_key")).toEqual([{ authToken: "owner-token" }]);

    bridge.answer("set_managed_provider_key", { delayMs: SLOW_MS, ...ok("Managed provider key set") });
    const detections = bridge.callsOf("detect_tidewell").length;
    fireEvent.click(within(told).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByText(/The assistant still uses the previous account/)).toBeNull(), { timeout: 15_000 });
    expect(bridge.callsOf("set_managed_provider_key")).toEqual([{ authToken: "owner-token" }, { authToken: "owner-token" }]);
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(detections);
    expect(screen.getByText("$20.00 left")).toBeTruthy();
  }, 30_000);
});

describe("the application environment", () => {
  it("when it cannot be read keeps the defaults, updates on, and still checks for updates", async () => {
    const bridge = machine({ get_app_environment: { error: "HOME not set" } });
    render(<App />);
    await waitFor(() => expect(bridge.callsOf("updater.check")).toHaveLength(1), { timeout: 15_000 });
  }, 30_000);
});
