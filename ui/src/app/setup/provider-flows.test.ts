import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import type { AppState } from "@/state/app-state";
import { GOOGLE_POLL_INTERVAL_MS, GOOGLE_POLL_TRIES, ProviderFlows } from "./provider-flows";
import { SetupSteps } from "./setup-steps";

const ok = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });
const fail = (output = "no") => ({ value: { command: "", output, exit_code: 1 } });
const log = { log: () => undefined, info: () => undefined, warn: () => undefined, error: () => undefined };
const saving = {
  save_provider_onboard: ok(),
  save_setup_token: ok(),
  save_auth_profile: ok(),
  save_provider_config: ok(),
  configure_managed_provider: ok(),
  set_managed_provider_key: ok(),
  get_tidewell_profile: { value: { primary_model: null } },
};
const TOKEN = "sk-ant-oat01-Q1w2E3r4T5y6_-z";

let bridge: FakeBridgeControl;
let store: TestStore;
let flows: ProviderFlows;

function setUp(answers: Record<string, FakeAnswerScript> = {}, initial: Partial<AppState> = {}) {
  bridge = withFakeBridge({ answers: { ...saving, ...answers } });
  store = testStore(initial);
  flows = new ProviderFlows(new SetupSteps({ dispatch: store.dispatch, getState: store.getState, log }));
}

beforeEach(() => setUp());
afterEach(() => {
  vi.useRealTimers();
});

describe("Claude sign-in", () => {
  it("takes the token out of the terminal output, saves it and never logs it", async () => {
    setUp({
      check_claude_cli: ok("2.1.0 (Claude Code)"),
      run_claude_setup_token: ok(`\u001b[2K\rYour token: \u001b[1m${TOKEN}\u001b[0mSaved\r\n`),
    });
    await flows.runClaudeSignIn();
    const s = store.state;
    expect([s.status, s.setupFailed, s.isRunning, s.providerSaved, s.claudeSignInStarted]).toEqual([
      "Provider configured.",
      false,
      false,
      true,
      true,
    ]);
    expect(s.apiKey).toBe(TOKEN);
    expect(bridge.callsOf("save_provider_onboard")).toEqual([{ provider: "anthropic", apiKey: TOKEN }]);
    expect(s.log).toContain("\n$ claude setup-token\n");
    expect(s.log).not.toContain("Q1w2E3r4T5y6");
  });

  it.each([
    [{ check_claude_cli: fail("zsh: command not found: claude") }, "Claude CLI not available. Please reinstall Mossling.", true],
    [{ check_claude_cli: ok(), run_claude_setup_token: ok("cancelled") }, "Sign-in complete. Paste the token below.", false],
    [
      { check_claude_cli: ok(), run_claude_setup_token: ok(TOKEN), save_provider_config: fail() },
      "Could not save token. See logs.",
      true,
    ],
    [{ check_claude_cli: ok(), run_claude_setup_token: { error: "pty failed" } }, "Unexpected error: pty failed", true],
  ])("ends with its status (%#)", async (answers, status, failed) => {
    setUp(answers);
    await flows.runClaudeSignIn();
    expect([store.state.status, store.state.setupFailed, store.state.isRunning]).toEqual([status, failed, false]);
  });
});

describe("a sign-out while a sign-in waits", () => {
  it.each([
    ["Claude", { run_claude_setup_token: { ...ok(`Your token: ${TOKEN}\n`), delayMs: 5_000 } }, (f: ProviderFlows) => f.runClaudeSignIn()],
    [
      "Google",
      { run_google_oauth: ok("opened"), check_existing_auth: { value: { exists: true, kind: "oauth", masked: "ya29…x" } } },
      (f: ProviderFlows) => f.runGoogleSignIn(),
    ],
  ] as const)("%s: what it gets afterwards is not the next user's, and the next set-up need not wait", async (_, answers, run) => {
    vi.useFakeTimers();
    setUp({ check_claude_cli: ok("2.1.0"), ...answers });
    const done = run(flows);
    await vi.advanceTimersByTimeAsync(100);
    expect(store.state.isRunning).toBe(true);
    flows.signedOut();
    expect(store.state.isRunning).toBe(false);
    store.dispatch({ type: "SET_RUNNING", isRunning: true }); // the next user's set-up
    await vi.advanceTimersByTimeAsync(10_000);
    await done;
    expect(bridge.callsOf("save_provider_onboard")).toEqual([]);
    expect(bridge.callsOf("save_provider_config")).toEqual([]);
    expect(store.state.apiKey).toBe("");
    expect(store.state.providerSaved).toBe(false);
    expect(store.state.isRunning).toBe(true);
  });
});

describe("a sign-out while a save runs", () => {
  it("stops the save's fallbacks there, and the automatic save's result counts for nobody", async () => {
    vi.useFakeTimers();
    setUp(
      {
        check_claude_cli: ok("2.1.0"),
        run_claude_setup_token: ok(`Your token: ${TOKEN}\n`),
        save_provider_onboard: { ...fail("not now"), delayMs: 1_000 },
      },
    );
    const done = flows.runClaudeSignIn();
    await vi.advanceTimersByTimeAsync(100);
    flows.signedOut();
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    expect(bridge.callsOf("save_setup_token")).toEqual([]);
    expect(bridge.callsOf("save_auth_profile")).toEqual([]);

    // The finish step's save of the first user's key, signed out while it runs.
    setUp({ save_provider_onboard: { ...ok(), delayMs: 1_000 } }, { appMode: "setup", finishDone: true, apiKey: "sk-ant-api03-first" });
    const saving = flows.retrySave();
    await vi.advanceTimersByTimeAsync(100);
    flows.signedOut();
    store.dispatch({ type: "RESET_SETUP" });
    await vi.advanceTimersByTimeAsync(2_000);
    await saving;
    expect([store.state.providerConfigured, store.state.providerSaved, store.state.status]).toEqual([false, false, "Ready to start setup."]);
  });
});

describe("Google sign-in", () => {
  it("polls every 3 s until the account shows up, then sets the model unchanged", async () => {
    vi.useFakeTimers();
    setUp(
      {
        run_google_oauth: ok("opened"),
        check_existing_auth: [{ value: { exists: false } }, { error: "busy" }, { value: { exists: true, kind: "oauth", masked: "ya29…x" } }],
      },
      { selectedProvider: "gemini", selectedModel: "google-antigravity/gemini-3.1-flash" },
    );
    const done = flows.runGoogleSignIn();
    await vi.advanceTimersByTimeAsync(GOOGLE_POLL_INTERVAL_MS * 3);
    await done;
    expect(bridge.callsOf("check_existing_auth")).toEqual([{ provider: "gemini" }, { provider: "gemini" }, { provider: "gemini" }]);
    expect(bridge.callsOf("save_provider_config")).toEqual([{ model: "google-antigravity/gemini-3.1-flash" }]);
    expect(store.state.status).toBe("Google account connected.");
    expect(store.state.providerAuthCache.gemini).toEqual({ kind: "oauth", masked: "ya29…x" });
    expect(store.state.log).toContain("Auth detected: oauth ya29…x\n");
  });

  it("gives up after 100 tries, 3 s apart", async () => {
    vi.useFakeTimers();
    setUp({ run_google_oauth: ok(""), check_existing_auth: { value: { exists: false } } });
    const done = flows.runGoogleSignIn();
    await vi.advanceTimersByTimeAsync(GOOGLE_POLL_INTERVAL_MS * GOOGLE_POLL_TRIES - 1);
    expect(store.state.isRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(bridge.callsOf("check_existing_auth")).toHaveLength(GOOGLE_POLL_TRIES);
    expect([store.state.status, store.state.setupFailed, store.state.isRunning]).toEqual([
      "Timed out waiting for Google sign-in. Try again.",
      true,
      false,
    ]);
  });

  it("stops at once when the sign-in cannot open", async () => {
    setUp({ run_google_oauth: fail("Failed to spawn OAuth process: nope") });
    await flows.runGoogleSignIn();
    expect(store.state.status).toBe("Failed to open Google sign-in. See logs.");
    expect(bridge.callsOf("check_existing_auth")).toEqual([]);
  });
});

describe("managed provider setup", () => {
  it("needs a session and then configures the managed provider", async () => {
    await flows.runManagedProviderSetup();
    expect(bridge.calls).toEqual([]);
    setUp({}, { authSession: { token: "acct", user: {} } });
    await flows.runManagedProviderSetup();
    expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: "acct" }]);
    expect([store.state.status, store.state.providerSaved]).toEqual(["Managed provider configured.", true]);
  });
});

describe("automatic provider save", () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  async function observe() {
    flows.observe(store.state);
    await settle();
  }

  it("saves a typed key once in the wizard after set-up finished, and then leaves it to the settings", async () => {
    // The install is done, but the pipeline has yet to run: it keeps the running mark for itself.
    setUp({}, { appMode: "setup", installDone: true, apiKey: "sk-typed-0000000000000000" });
    await observe();
    expect(bridge.calls).toEqual([]);
    store.dispatch({ type: "SET_GATEWAY_HEALTHY", healthy: true });
    store.dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    await observe();
    expect(bridge.callsOf("save_provider_onboard")).toHaveLength(1);
    expect([store.state.status, store.state.providerSaved, store.state.providerConfigured]).toEqual([
      "Provider token saved.",
      true,
      true,
    ]);
    store.dispatch({ type: "SET_API_KEY", apiKey: "sk-typed-1111111111111111" });
    await observe();
    expect(bridge.callsOf("save_provider_onboard")).toHaveLength(1);
  });

  it("saves the whole key when typing goes on while a save runs", async () => {
    setUp({}, { appMode: "app", activeTab: "settings" });
    await observe();
    store.dispatch({ type: "SET_API_KEY", apiKey: "s" });
    flows.observe(store.state);
    // Typed while the first save waits for the backend.
    store.dispatch({ type: "SET_API_KEY", apiKey: "sk-ant-typed" });
    await settle();
    expect(store.state.providerSaved).toBe(false);
    await observe();
    expect(bridge.callsOf("save_provider_onboard").map((call) => call.apiKey)).toEqual(["s", "sk-ant-typed"]);
    expect([store.state.status, store.state.providerSaved]).toEqual(["Provider token saved.", true]);
  });

  // The finish step says "You're all set" only with a provider: a failed save
  // shows its failure, waits for Retry, and Retry runs the save alone.
  it("after a failed save in the wizard waits for Retry, which saves once", async () => {
    setUp(
      { configure_managed_provider: [fail("Cannot configure the managed provider"), ok()] },
      { appMode: "setup", finishDone: true, authSession: { token: "acct", user: {} } },
    );
    await observe();
    expect([store.state.status, store.state.setupFailed, store.state.providerConfigured]).toEqual([
      "Could not save token. See logs for details.",
      true,
      false,
    ]);
    await observe();
    expect(bridge.callsOf("configure_managed_provider")).toHaveLength(1);
    await flows.retrySave();
    expect(bridge.callsOf("configure_managed_provider")).toHaveLength(2);
    expect([store.state.status, store.state.setupFailed, store.state.providerConfigured]).toEqual([
      "Managed provider configured.",
      false,
      true,
    ]);
    await flows.retrySave();
    expect(bridge.callsOf("configure_managed_provider")).toHaveLength(2);
    expect(bridge.callsOf("check_npm")).toEqual([]);
  });

  // A wizard reset (sign-out, "Re-run setup") asks again in the same page
  // load: what the configuration holds may have changed since.
  it("decides again in every stay of the wizard", async () => {
    setUp({}, { appMode: "setup", finishDone: true, authSession: { token: "acct", user: {} } });
    await observe();
    expect(bridge.callsOf("get_tidewell_profile")).toHaveLength(1);
    store.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: false });
    store.dispatch({ type: "SET_PROVIDER_SAVED", providerSaved: false });
    await observe();
    expect(bridge.callsOf("get_tidewell_profile")).toHaveLength(2);
  });

  it("keeps the settings tab's opening state as its baseline", async () => {
    setUp(
      {},
      { appMode: "app", activeTab: "settings", apiKey: "sk-stored-000000000000000", authSession: { token: "acct", user: {} } },
    );
    await observe();
    expect(bridge.calls).toEqual([]);
    store.dispatch({ type: "SET_API_KEY", apiKey: "sk-pasted-000000000000000" });
    await observe();
    await observe();
    expect(bridge.callsOf("save_provider_onboard")).toEqual([{ provider: "anthropic", apiKey: "sk-pasted-000000000000000" }]);
    // Back to the key the tab opened with: that one counts as known.
    store.dispatch({ type: "SET_API_KEY", apiKey: "" });
    await observe();
    expect(bridge.callsOf("configure_managed_provider")).toEqual([]);

    // Leaving the tab forgets the baseline; coming back takes a new one.
    store.dispatch({ type: "SET_TAB", tab: "chat" });
    await observe();
    store.dispatch({ type: "SET_API_KEY", apiKey: "sk-other-0000000000000000" });
    store.dispatch({ type: "SET_TAB", tab: "settings" });
    await observe();
    expect(bridge.callsOf("save_provider_onboard")).toHaveLength(1);
  });

  it("configures the managed provider in the wizard but never from settings", async () => {
    setUp({}, { appMode: "setup", finishDone: true, authSession: { token: "acct", user: {} } });
    await observe();
    expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: "acct" }]);
    expect(store.state.status).toBe("Managed provider configured.");

    setUp({}, { appMode: "app", activeTab: "settings", apiKey: "sk-a-00000000000000000000", authSession: { token: "acct", user: {} } });
    await observe();
    store.dispatch({ type: "SET_API_KEY", apiKey: "" });
    await observe();
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    // primary model, what is written, status
    ["openai/gpt-5.1", [], "Managed provider configured."],
    ["  anthropic/claude-sonnet-4-5 ", [], "Managed provider configured."],
    // The model written as a text reaches the page as the same answer.
    ["anthropic/claude-opus-4", [], "Managed provider configured."],
    ["mossling-managed/us.anthropic.claude-sonnet-4-6", ["set_managed_provider_key"], "Managed provider configured."],
    [null, ["configure_managed_provider", "save_provider_config"], "Managed provider configured."],
  ])("in the wizard, with the primary model %s, never replaces a provider the user chose", async (primary, written, status) => {
    setUp(
      { get_tidewell_profile: { value: { primary_model: primary } } },
      { appMode: "setup", finishDone: true, authSession: { token: "acct-2", user: {} } },
    );
    await observe();
    const writes = ["configure_managed_provider", "save_provider_config", "set_managed_provider_key"];
    expect(bridge.calls.map((c) => c.command).filter((c) => writes.includes(c))).toEqual(written);
    if (written.includes("set_managed_provider_key")) expect(bridge.callsOf("set_managed_provider_key")).toEqual([{ authToken: "acct-2" }]);
    expect([store.state.status, store.state.providerConfigured, store.state.setupFailed]).toEqual([status, true, false]);
    if (written.length === 0) expect(store.state.log).toContain(`Keeping the configured model ${String(primary).trim()}`);
    // Saved once: the watcher does not come back to it.
    await observe();
    expect(bridge.callsOf("get_tidewell_profile")).toHaveLength(1);
  });

  it("in the wizard writes nothing when the configured model cannot be read", async () => {
    setUp({ get_tidewell_profile: { error: "HOME not set" } }, { appMode: "setup", finishDone: true, authSession: { token: "acct", user: {} } });
    await observe();
    expect(bridge.calls.map((c) => c.command)).toEqual(["get_tidewell_profile"]);
    expect([store.state.status, store.state.setupFailed]).toEqual(["Could not save token. See logs for details.", true]);
    expect(store.state.log).toContain("Could not read the configured model: HOME not set");
  });

  it("stays out while another operation runs or after a failure", async () => {
    setUp({ save_provider_config: fail() }, { appMode: "setup", finishDone: true, apiKey: "k-000000000000000000" });
    await observe();
    expect([store.state.status, store.state.setupFailed]).toEqual(["Could not save token. See logs for details.", true]);
    await observe();
    expect(bridge.callsOf("save_provider_onboard")).toHaveLength(1);
  });
});
