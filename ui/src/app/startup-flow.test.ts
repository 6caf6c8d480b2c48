import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl, type FakeBridgeScript } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import {
  ACCOUNT_CHECK_SUBTITLE,
  SETUP_START_WAIT_MS,
  STARTUP_TITLE,
  StartupFlow,
  type GatewaySettings,
  type StartupDeps,
} from "./startup-flow";
import type { SetupCheckReport } from "@/state/app-state";

const healthy = { status: "running_healthy", endpoint: "cli", message: "ok", logs_path: null };
const detection = (status: string) => ({ ...healthy, status });
const allConfig = {
  has_provider: true,
  has_session_reset_mode: true,
  has_gateway_mode: true,
  has_gateway_token: true,
  has_responses_enabled: true,
  has_hooks: true,
  has_commands: true,
  has_messages: true,
  has_agents_list: true,
  has_memory: true,
};
const snapshot = { npm: true, bun: true, git: false, tidewell: true, workspace: false };
const ok = (output = "") => ({ command: "", output, exit_code: 0 });

function baseAnswers(): FakeBridgeScript["answers"] {
  return {
    detect_tidewell: { value: healthy },
    check_config_completeness: { value: allConfig },
    get_install_snapshot: { value: snapshot },
    sanitize_tidewell_browser_config: { value: ok("No browser config changes needed") },
    run_tidewell_config_get: { value: ok("manual\n") },
    run_tidewell_config_set: { value: ok() },
    remediate_missing_config: { value: ok() },
    setup_qmd_memory: { value: ok() },
    get_tidewell_profile: { value: { identity_md: "" } },
    get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:18789", token: "t", responses_enabled: true } },
    list_agents: { value: [{ id: "main", name: "Main", emoji: "", workspacePath: "/w" }] },
    start_proxy_server: { value: 18800 },
    check_existing_auth: { handler: ({ provider }) => ({ exists: provider === "openai", kind: "api_key", masked: "sk-***" }) },
    get_tidewell_chat_debug: { value: {} },
    ensure_gateway_running: { value: ok() },
    check_runtimes: { value: ok() },
    get_app_environment: { value: { isDev: false, updatesEnabled: true, runningFromApplications: true } },
    is_debug_mode: { value: false },
  };
}

let bridge: FakeBridgeControl;
let store: TestStore;
let settings: GatewaySettings | null;
let pipelineRuns: number;
let lines: string[];
let reports: (SetupCheckReport | null)[];
let renewals: (string | null)[];
let texts: [string | null, string | null][];
let session: { token: string; user: object } | null;

function makeFlow() {
  return new StartupFlow(makeFlowDeps());
}

function makeFlowDeps(): StartupDeps {
  return {
    dispatch: store.dispatch,
    getState: store.getState,
    setLoadingTexts: (title, subtitle) => void texts.push([title, subtitle]),
    setGatewaySettings: (s) => void (settings = s),
    hasGatewaySettings: () => settings !== null,
    setAppDirName: () => undefined,
    setWindowTitle: (t) => void lines.push(`title ${t}`),
    checkExistingSession: async () => session,
    runInstallPipeline: () => void pipelineRuns++,
    reportSetupCheck: (report) => void reports.push(report),
    reportManagedKeyRenewal: (failure) => void renewals.push(failure),
    log: {
      log: (m) => lines.push(m),
      info: (m) => lines.push(`INFO ${m}`),
      warn: (m) => lines.push(`WARN ${m}`),
      error: (m) => lines.push(`ERROR ${m}`),
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => bridge.calls.map((c) => c.command);

beforeEach(() => {
  bridge = withFakeBridge({ answers: baseAnswers() });
  store = testStore();
  settings = null;
  pipelineRuns = 0;
  lines = [];
  reports = [];
  renewals = [];
  texts = [];
  session = { token: "owner-token", user: {} };
});

afterEach(() => vi.useRealTimers());

describe("detectAndRoute", () => {
  it.each([
    ["healthy enters the app", [healthy], true, 0, "app", 0],
    ["stopped with a gateway mode starts it once and enters on a healthy re-check", [detection("installed_not_running"), healthy], true, 0, "app", 1],
    ["stopped, started but still not healthy, goes to setup", [detection("installed_not_running"), detection("installed_not_running")], true, 0, "setup", 1],
    ["unhealthy whose start fails goes to setup", [detection("running_unhealthy")], true, 1, "setup", 1],
    ["stopped without a gateway mode never starts it", [detection("installed_not_running")], false, 0, "setup", 0],
    ["missing goes to setup", [detection("not_found")], true, 0, "setup", 0],
  ] as const)("%s", async (_name, detections, gatewayMode, ensureExit, mode, ensureCalls) => {
    bridge.answer("detect_tidewell", detections.map((d) => ({ value: d })));
    bridge.answer("check_config_completeness", { value: { ...allConfig, has_gateway_mode: gatewayMode } });
    bridge.answer("ensure_gateway_running", { value: { command: "", output: "", exit_code: ensureExit } });
    await makeFlow().detectAndRoute();
    await settle();
    expect(store.state.appMode).toBe(mode);
    expect(bridge.callsOf("ensure_gateway_running")).toHaveLength(ensureCalls);
    if (mode === "setup") expect(store.state.step).toBe(0);
    if (ensureCalls === 1) {
      const order = commands().filter((c) =>
        ["detect_tidewell", "check_config_completeness", "sanitize_tidewell_browser_config", "ensure_gateway_running"].includes(c),
      );
      expect(order.slice(0, 4)).toEqual([
        "detect_tidewell",
        "check_config_completeness",
        "sanitize_tidewell_browser_config",
        "ensure_gateway_running",
      ]);
    }
  });

  it("clears a broken installation's detection and a failed detection's too", async () => {
    bridge.answer("detect_tidewell", { value: detection("installed_broken") });
    await makeFlow().detectAndRoute();
    expect(store.state.tidewellDetection).toBeNull();
    expect(store.types()).toContain("CLEAR_TIDEWELL_DETECTION");

    bridge.answer("detect_tidewell", { error: "boom" });
    await makeFlow().detectAndRoute();
    expect(store.state.appMode).toBe("setup");
    expect(store.state.installChecklist.git).toBe("idle");
    expect(store.state.installChecklist.npm).toBe("done");
  });

  it("shares one detection between concurrent callers", async () => {
    bridge.answer("detect_tidewell", { value: healthy, delayMs: 10 });
    const flow = makeFlow();
    const a = flow.detectOnce();
    const b = flow.detectOnce();
    expect(a).toBe(b);
    await a;
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(1);
    await flow.detectOnce();
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(2);
  });
});

describe("enterApp", () => {
  // The persona step shows only while the main agent's identity is not filled in.
  // A document the user or the agent wrote in any form is theirs: only a
  // missing one, a blank one or a template is not filled in.
  it.each<[string, string | null, 1 | 2, Record<string, string>?]>([
    ["without an identity document at step 1", null, 1],
    ["with an empty identity document at step 1", "  \n", 1],
    ["with the identity template and no name at step 1", "# Identity\n\n**Name:**\n**Nature:**\n**Vibe:**\n**Emoji:**\n", 1],
    ["with a template of placeholders and guidance at step 1", "# Who I am\n\n_Fill this in._\n- **Name:** _(pick one)_\n- Vibe:\n", 1],
    ["with headings alone at step 1", "  # Me\n## More\n", 1],
    ["with an identity filled in at step 2", "# Identity\n\n**Name:** Kit\n", 2],
    ["with an identity filled in by hand at step 2", "- **Name:** Moss\n", 2],
    ["with a plain name line at step 2", "Name: Kit\n", 2],
    ["with a name in a list item, its colon after the bold, at step 2", "- **Name**: Kit\n", 2],
    ["with a heading and prose at step 2", "# Kit\n\nA fox who keeps my notes.\n", 2],
    ["with a document that cannot be read at step 2", null, 2, { identity_md: "stream did not contain valid UTF-8" }],
  ])("sends a gateway without a provider to the wizard %s, install and finish done", async (_n, identity, step, unreadable) => {
    bridge.answer("check_config_completeness", { value: { ...allConfig, has_provider: false, has_agents_list: false } });
    bridge.answer("get_tidewell_profile", { value: { identity_md: identity, ...(unreadable ? { unreadable } : {}) } });
    await makeFlow().enterApp(healthy);
    await settle();
    expect(store.state).toMatchObject({
      appMode: "setup",
      step,
      installDone: true,
      finishDone: true,
      identityFilled: step === 2,
      providerConfigured: false,
    });
    expect(bridge.callsOf("remediate_missing_config")).toHaveLength(1);
    expect(bridge.callsOf("start_proxy_server")).toHaveLength(0);
  });

  it("repairs what is missing, then enters the app and caches the provider credentials", async () => {
    bridge.answer("run_tidewell_config_get", { value: ok("  \n") });
    bridge.answer("check_config_completeness", { value: { ...allConfig, has_hooks: false, has_memory: false } });
    await makeFlow().enterApp(healthy);
    await settle();
    expect(bridge.callsOf("run_tidewell_config_set")).toEqual([{ key: "session.reset.mode", value: "manual" }]);
    expect(bridge.callsOf("remediate_missing_config")).toHaveLength(1);
    expect(bridge.callsOf("setup_qmd_memory")).toHaveLength(1);
    expect(store.state.appMode).toBe("app");
    expect(settings?.base_url).toBe("http://127.0.0.1:18789");
    expect(store.state.agents.map((a) => a.id)).toEqual(["main"]);
    expect(bridge.callsOf("check_existing_auth").map((a) => a.provider)).toEqual(["anthropic", "openai", "gemini", "kimi"]);
    expect(store.state.providerAuthCache).toEqual({ openai: { kind: "api_key", masked: "sk-***" } });
    expect(lines).toContain("INFO Proxy server started on port 18800");
    expect(lines.some((l) => l.startsWith("INFO chat debug: "))).toBe(true);
  });

  it("leaves a complete configuration alone and logs a proxy that does not start", async () => {
    bridge.answer("start_proxy_server", { error: "port 18800 in use" });
    await makeFlow().enterApp(healthy);
    await settle();
    expect(bridge.callsOf("run_tidewell_config_set")).toHaveLength(0);
    expect(bridge.callsOf("remediate_missing_config")).toHaveLength(0);
    expect(bridge.callsOf("setup_qmd_memory")).toHaveLength(0);
    expect(lines).toContain("ERROR Failed to start proxy: port 18800 in use");
  });
});

describe("start-up and setup start", () => {
  it("without a session shows the sign-in and starts the install pipeline for a missing gateway", async () => {
    session = null;
    bridge.answer("detect_tidewell", { value: detection("not_found") });
    bridge.answer("check_config_completeness", {
      value: Object.fromEntries(Object.keys(allConfig).map((k) => [k, false])),
    });
    bridge.answer("is_debug_mode", { value: true });
    bridge.answer("get_app_dir_name", { value: "mossling-dev" });
    makeFlow().start();
    await vi.waitFor(() => expect(pipelineRuns).toBe(1));
    expect(store.state).toMatchObject({ authChecked: true, appMode: "setup", step: 0, debug: true });
    expect(lines).toContain("title Mossling [mossling-dev]");
  });

  it("without a session still enters a healthy gateway in the background, without the pipeline", async () => {
    session = null;
    makeFlow().start();
    await vi.waitFor(() => expect(store.state.appMode).toBe("app"));
    await settle();
    expect(store.state.authSession).toBeNull();
    expect(bridge.callsOf("start_proxy_server")).toHaveLength(1);
    expect(pipelineRuns).toBe(0);
  });

  it("logs runtime check failures", async () => {
    bridge.answer("check_runtimes", { value: { command: "", output: "node missing", exit_code: 1 } });
    makeFlow().start();
    await vi.waitFor(() => expect(lines).toContain("WARN checkRuntimes failed: node missing"));
  });

  it("waits at most five seconds for a running detection, then moves a not-ready gateway to the persona step", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const flow = makeFlow();
    bridge.answer("detect_tidewell", { value: detection("installed_not_running"), delayMs: 60_000 });
    bridge.answer("check_config_completeness", { value: { ...allConfig, has_gateway_mode: false } });
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    store.dispatch({ type: "RESET_SETUP" });
    store.dispatch({ type: "SET_TIDEWELL_DETECTION", detection: detection("installed_not_running") });
    void flow.detectOnce();
    store.dispatch({ type: "RESET_SETUP" });
    const started = flow.setupStart();
    await vi.advanceTimersByTimeAsync(SETUP_START_WAIT_MS - 1);
    expect(store.state.step).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await started;
    expect(store.state.step).toBe(1);
    expect(pipelineRuns).toBe(1);
    await flow.setupStart();
    expect(pipelineRuns).toBe(1);
  });

  it("after set-up behind the sign-in screen, signing in leads to the persona step though the gateway now runs", async () => {
    session = null;
    // A fresh home: only the tools start-up copies, so the detection reads broken.
    bridge.answer("detect_tidewell", { value: detection("installed_broken") });
    bridge.answer("check_config_completeness", {
      value: Object.fromEntries(Object.keys(allConfig).map((k) => [k, false])),
    });
    const flow = makeFlow();
    flow.start();
    await vi.waitFor(() => expect(pipelineRuns).toBe(1));
    expect(store.state.tidewellDetection).toBeNull();
    // Set-up finished and started the gateway; the user signs in.
    bridge.answer("detect_tidewell", { value: healthy });
    store.dispatch({ type: "SET_INSTALL_DONE", installDone: true });
    store.dispatch({ type: "SET_GATEWAY_HEALTHY", healthy: true });
    store.dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    await flow.setupStart();
    expect(store.state).toMatchObject({ appMode: "setup", step: 1 });
    expect(bridge.callsOf("detect_tidewell")).toHaveLength(1);
    expect(pipelineRuns).toBe(1);
  });

  it("stops the setup start when the user signs out while it waits", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const flow = makeFlow();
    bridge.answer("detect_tidewell", { value: detection("not_found"), delayMs: 1_000 });
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    store.dispatch({ type: "RESET_SETUP" });
    void flow.detectOnce();
    store.dispatch({ type: "RESET_SETUP" });
    const started = flow.setupStart();
    store.dispatch({ type: "CLEAR_AUTH_SESSION" });
    await vi.advanceTimersByTimeAsync(1_000);
    await started;
    expect(store.state.step).toBe(0);
    expect(pipelineRuns).toBe(0);
  });

  it("the sign-out watch resets a wizard past its first step and the dashboard", () => {
    const flow = makeFlow();
    store.dispatch({ type: "SET_AUTH_CHECKED", checked: true });
    store.dispatch({ type: "SET_MODE", mode: "app" });
    store.dispatch({ type: "SET_API_KEY", apiKey: "sk-ant-owner" });
    store.dispatch({ type: "SET_CHAT_INPUT", input: "draft of the owner" });
    store.dispatch({ type: "ADD_CHAT_ATTACHMENT", attachment: { id: "a1", mimeType: "text/plain", filePath: "/tmp/notes.txt", fileName: "notes.txt" } });
    flow.signOutWatch();
    expect(store.state.appMode).toBe("setup");
    // The signed-out user's key, draft and set-up check are not shown to the next one.
    expect(store.state.apiKey).toBe("");
    expect(store.state.chatInput).toBe("");
    expect(store.state.chatAttachments).toEqual([]);
    expect(reports).toEqual([null]);
    store.dispatch({ type: "SET_STEP", step: 2 });
    flow.signOutWatch();
    expect(store.state.step).toBe(0);
  });
});

describe("what starts the install pipeline", () => {
  const none = Object.fromEntries(Object.keys(allConfig).map((k) => [k, false]));
  const installed = { npm: true, bun: true, git: true, tidewell: true, workspace: true };
  const failedStart = { value: { command: "", output: "Gateway spawned but health check timed out after 30s.", exit_code: 1 } };
  // Every case has the runtimes and the workspace of a set-up that got past them.
  const cases = [
    ["a set-up stopped before the gateway's configuration", detection("not_found"), none],
    ["a set-up stopped with a gateway mode but no token", detection("installed_not_running"), { ...none, has_gateway_mode: true }],
    ["a complete configuration whose gateway will not start", detection("installed_not_running"), allConfig],
    ["a complete configuration of an unhealthy gateway that will not start", detection("running_unhealthy"), allConfig],
  ] as const;

  it.each(cases)("signed in: %s runs set-up after the persona", async (_name, found, config) => {
    bridge.answer("detect_tidewell", { value: found });
    bridge.answer("get_install_snapshot", { value: installed });
    bridge.answer("check_config_completeness", { value: config });
    bridge.answer("ensure_gateway_running", failedStart);
    const flow = makeFlow();
    flow.start();
    await vi.waitFor(() => expect(store.state).toMatchObject({ appMode: "setup", authChecked: true }));
    await flow.setupStart();
    expect(store.state).toMatchObject({ step: 1, installDone: true, finishDone: false });
    expect(pipelineRuns).toBe(1);
  });

  it.each(cases)("signed out: %s runs set-up behind the sign-in screen", async (_name, found, config) => {
    session = null;
    bridge.answer("detect_tidewell", { value: found });
    bridge.answer("get_install_snapshot", { value: installed });
    bridge.answer("check_config_completeness", { value: config });
    bridge.answer("ensure_gateway_running", failedStart);
    makeFlow().start();
    await vi.waitFor(() => expect(pipelineRuns).toBe(1));
    expect(store.state.finishDone).toBe(false);
  });

  it("leaves a healthy gateway's dashboard alone, and forgets its health at a sign-out", async () => {
    makeFlow().start();
    await vi.waitFor(() => expect(store.state.appMode).toBe("app"));
    expect(pipelineRuns).toBe(0);

    // What the last detection found may no longer hold after a sign-out: the
    // wizard waits for a fresh answer before anything counts as finished.
    const flow = makeFlow();
    store.dispatch({ type: "SET_AUTH_CHECKED", checked: true });
    store.dispatch({ type: "CLEAR_AUTH_SESSION" });
    flow.signOutWatch();
    await settle();
    expect(store.state).toMatchObject({ appMode: "setup", finishDone: false, gatewayHealthy: false, tidewellDetection: null });
  });
});

// Within the page load of a first set-up, a sign-out or "Re-run setup" and
// then a gateway that went down, or one still healthy.
describe("the same page load after a first set-up", () => {
  const filledIn = { value: { identity_md: "# Identity\n\n**Name:** Kit\n", primary_model: "mossling-managed/m" } };

  async function afterFirstSetUp(): Promise<StartupFlow> {
    session = null;
    bridge.answer("detect_tidewell", { value: detection("not_found") });
    bridge.answer("check_config_completeness", { value: Object.fromEntries(Object.keys(allConfig).map((k) => [k, false])) });
    const flow = makeFlow();
    flow.start();
    await vi.waitFor(() => expect(pipelineRuns).toBe(1));
    // The pipeline finished and started the gateway; the wizard finished.
    bridge.answer("check_config_completeness", { value: allConfig });
    bridge.answer("get_tidewell_profile", filledIn);
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    store.dispatch({ type: "SET_GATEWAY_HEALTHY", healthy: true });
    store.dispatch({ type: "SET_INSTALL_DONE", installDone: true });
    store.dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    store.dispatch({ type: "SET_MODE", mode: "app" });
    return flow;
  }

  const signOutAndIn = async (flow: StartupFlow) => {
    store.dispatch({ type: "CLEAR_AUTH_SESSION" });
    flow.signOutWatch();
    await settle();
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
  };
  const rerun = async (flow: StartupFlow) => flow.rerunSetup();

  it.each([
    ["a sign-out and sign-in", signOutAndIn],
    ["\"Re-run setup\"", rerun],
  ])("%s with the gateway down detects afresh and sets it up again at the finish step", async (_name, leave) => {
    const flow = await afterFirstSetUp();
    const detections = bridge.callsOf("detect_tidewell").length;
    bridge.answer("detect_tidewell", { value: detection("installed_not_running") });
    bridge.answer("ensure_gateway_running", { value: { command: "", output: "Gateway failed to start", exit_code: 1 } });
    await leave(flow);
    await flow.setupStart();
    expect(bridge.callsOf("detect_tidewell").length).toBeGreaterThan(detections);
    // Nothing counts as finished on a gateway found down; the identity is not asked again.
    expect(store.state).toMatchObject({ appMode: "setup", step: 2, identityFilled: true, finishDone: false });
    expect(pipelineRuns).toBe(2);
    expect(reports.filter((r) => r !== null)).toEqual([]);
  });

  it.each([
    ["a sign-out and sign-in", signOutAndIn, null],
    [
      "\"Re-run setup\"",
      rerun,
      { ok: true, text: "Tidewell is running and its configuration is complete." },
    ],
  ])("%s with the gateway healthy goes back to the dashboard", async (_name, leave, report) => {
    const flow = await afterFirstSetUp();
    bridge.answer("detect_tidewell", { value: healthy });
    await leave(flow);
    await flow.setupStart();
    expect(store.state.appMode).toBe("app");
    expect(pipelineRuns).toBe(1);
    expect(bridge.callsOf("write_identity_md")).toEqual([]);
    expect(reports.filter((r) => r !== null)).toEqual(report ? [report] : []);
  });
});

describe("start-up's loading texts and environment", () => {
  it("name the account while its check runs, then the gateway's detection and start", async () => {
    let answer: (s: null) => void = () => undefined;
    const flow = new StartupFlow({
      ...makeFlowDeps(),
      checkExistingSession: () => new Promise((resolve) => (answer = resolve)),
    });
    bridge.answer("check_runtimes", { value: ok(), delayMs: 5 });
    bridge.answer("detect_tidewell", { value: detection("installed_not_running") });
    bridge.answer("ensure_gateway_running", { value: { command: "", output: "", exit_code: 1 } });
    flow.start();
    // The runtimes come back while the account service has not answered yet.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(texts.at(-1)).toEqual([STARTUP_TITLE, ACCOUNT_CHECK_SUBTITLE]);
    expect(texts).toContainEqual([STARTUP_TITLE, ACCOUNT_CHECK_SUBTITLE]);
    answer(null);
    await vi.waitFor(() => expect(store.state.authChecked).toBe(true));
    await flow.detectAndRoute();
    expect(texts.slice(-2)).toEqual([
      [null, null],
      ["Starting Tidewell", "Starting the gateway service..."],
    ]);
  });

  it.each([
    ["every field", { isDev: true, updatesEnabled: false, runningFromApplications: false }, [true, false, false]],
    ["no fields", {}, [false, true, true]],
    ["only isDev", { isDev: true }, [true, true, true]],
    ["fields of other types", { isDev: "yes", updatesEnabled: 0, runningFromApplications: null }, [false, true, true]],
    ["no object at all", null, [false, true, true]],
  ] as const)("an environment answer with %s keeps the default of every field it lacks", async (_name, env, expected) => {
    bridge.answer("get_app_environment", { value: env });
    makeFlow().start();
    await vi.waitFor(() => expect(store.state.appEnvironmentKnown).toBe(true));
    const { isDev, updatesEnabled, runningFromApplications } = store.state;
    expect([isDev, updatesEnabled, runningFromApplications]).toEqual(expected);
  });
});

describe("re-running setup from the dashboard", () => {
  const fixed = (output: string, exit_code = 0) => ({ value: { command: "", output, exit_code } });
  it.each([
    ["a complete configuration", {}, {}, { ok: true, text: "Tidewell is running and its configuration is complete." }],
    [
      "missing settings",
      { has_hooks: false },
      { run_tidewell_config_get: { value: ok("") }, remediate_missing_config: fixed("Fixed: hooks, gateway.auth.token") },
      { ok: true, text: "Tidewell is running. Repaired its configuration: session.reset.mode, hooks, gateway.auth.token." },
    ],
    [
      "values of the user's own",
      {},
      {
        remediate_missing_config: fixed("Fixed: hooks. Kept: skills.allowBundled (skills is a text, not an object)"),
        sanitize_tidewell_browser_config: fixed("No browser config changes needed. Kept: plugins.allow (plugins.allow is a text, not an array)"),
      },
      {
        ok: true,
        text:
          "Tidewell is running. Repaired its configuration: hooks. Kept your own values: plugins.allow (plugins.allow " +
          "is a text, not an array), skills.allowBundled (skills is a text, not an object).",
      },
    ],
    [
      "a repair that fails",
      { has_hooks: false },
      { remediate_missing_config: fixed("Cannot parse tidewell.json: bad", 1) },
      { ok: false, text: "Tidewell is running, but not every check passed: configuration repair: Cannot parse tidewell.json: bad." },
    ],
    [
      "a repair that could not fix everything",
      {},
      { remediate_missing_config: fixed("Fixed: hooks. Cannot fix: agents.list (agents is a text, not an object)", 1) },
      {
        ok: false,
        text: "Tidewell is running, but not every check passed: configuration repair: Fixed: hooks. Cannot fix: agents.list (agents is a text, not an object).",
      },
    ],
    [
      "browser settings that cannot be enforced",
      {},
      { sanitize_tidewell_browser_config: fixed("Cannot enforce the browser config in tidewell.json: browser.profiles is a text, not an object", 1) },
      {
        ok: false,
        text:
          "Tidewell is running, but not every check passed: browser settings: Cannot enforce the browser config in " +
          "tidewell.json: browser.profiles is a text, not an object.",
      },
    ],
    [
      "a memory set-up that fails",
      {},
      { setup_qmd_memory: fixed("Cannot add the qmd server to /h/.mcporter/mcporter.json: mcpServers is an array, not an object", 1) },
      {
        ok: false,
        text:
          "Tidewell is running, but not every check passed: memory set-up: Cannot add the qmd server to " +
          "/h/.mcporter/mcporter.json: mcpServers is an array, not an object.",
      },
    ],
    [
      "a memory back-end of the user's choice",
      { has_memory: false },
      { setup_qmd_memory: fixed('QMD memory not set up: memory.backend "claude" is kept') },
      { ok: true, text: "Tidewell is running and its configuration is complete." },
    ],
  ] as const)("with %s reports what it found once the dashboard is back", async (_name, config, answers, report) => {
    bridge.answer("check_config_completeness", { value: { ...allConfig, ...config } });
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    const flow = makeFlow();
    await flow.enterApp(healthy);
    for (const [command, answer] of Object.entries(answers)) bridge.answer(command, answer);
    expect(reports).toEqual([]);
    const before = ["remediate_missing_config", "setup_qmd_memory"].map((c) => bridge.callsOf(c).length);
    flow.rerunSetup();
    expect(reports).toEqual([null]);
    await flow.setupStart();
    expect(store.state.appMode).toBe("app");
    expect(reports).toEqual([null, report]);
    // A re-run checks everything, whatever the completeness flags say.
    const after = ["remediate_missing_config", "setup_qmd_memory"].map((c) => bridge.callsOf(c).length);
    expect(after).toEqual(before.map((n) => n + 1));
  });

  it("runs again and reports again when chosen twice in a row", async () => {
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    const flow = makeFlow();
    await flow.enterApp(healthy);
    bridge.answer("get_tidewell_chat_debug", { value: {}, delayMs: 300 });
    for (const run of [1, 2]) {
      flow.rerunSetup();
      const check = flow.setupStart();
      // The page's effect runs as the mode changes, while the check has yet to end.
      await vi.waitFor(() => expect(store.state.appMode).toBe("app"));
      await flow.setupStart();
      await check;
      expect(reports.filter((r) => r !== null)).toHaveLength(run);
    }
  });

  it("reports nothing when the re-run ends in the wizard", async () => {
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    const flow = makeFlow();
    await flow.enterApp(healthy);
    bridge.answer("detect_tidewell", { value: detection("running_unhealthy") });
    bridge.answer("ensure_gateway_running", { value: { command: "", output: "", exit_code: 1 } });
    flow.rerunSetup();
    await flow.setupStart();
    bridge.answer("detect_tidewell", { value: healthy });
    await flow.enterApp(healthy);
    expect(reports).toEqual([null]);
  });
});

// The account service relays the managed provider's calls for the signed-in user only.
describe("the managed provider's key", () => {
  it.each([
    ["the managed model", "mossling-managed/us.anthropic.claude-sonnet-4-6", 1],
    ["a model of the user's own", "anthropic/claude-opus-4", 0],
    ["no model", null, 0],
  ])("with %s gets the signed-in account's token once per token", async (_name, primary, renewals) => {
    bridge.answer("get_tidewell_profile", { value: { primary_model: primary } });
    bridge.answer("set_managed_provider_key", { value: ok("Managed provider key set") });
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    const flow = makeFlow();
    await flow.enterApp(healthy);
    await flow.enterApp(healthy);
    await vi.waitFor(() => expect(bridge.callsOf("get_tidewell_profile").length).toBeGreaterThan(0));
    await settle();
    expect(bridge.callsOf("set_managed_provider_key")).toEqual(Array(renewals).fill({ authToken: "owner-token" }));
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "other-token", user: {} } });
    await flow.enterApp(healthy);
    await settle();
    await settle();
    expect(bridge.callsOf("set_managed_provider_key")).toHaveLength(renewals * 2);
  });

  // The gateway keeps the previous account's key: said beside the credit, never only logged.
  it.each<[string, Record<string, FakeAnswerScript>, string]>([
    [
      "a failed renewal",
      { set_managed_provider_key: { value: { command: "", output: "Cannot write tidewell.json: disk full", exit_code: 1 } } },
      "Cannot write tidewell.json: disk full",
    ],
    ["a rejected renewal", { set_managed_provider_key: { error: "HOME not set" } }, "HOME not set"],
    ["a failed read of the model", { get_tidewell_profile: { error: "Invalid tidewell.json: x" } }, "Invalid tidewell.json: x"],
  ])("after %s is told, and Retry runs the renewal alone", async (_name, failing, why) => {
    bridge.answer("get_tidewell_profile", { value: { primary_model: "mossling-managed/us.anthropic.claude-sonnet-4-6" } });
    bridge.answer("set_managed_provider_key", { value: ok("Managed provider key set") });
    for (const [command, answer] of Object.entries(failing)) bridge.answer(command, answer);
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "other-token", user: {} } });
    const flow = makeFlow();
    await flow.enterApp(healthy);
    await vi.waitFor(() => expect(renewals).toEqual([`The assistant still uses the previous account: ${why}`]));

    bridge.answer("get_tidewell_profile", { value: { primary_model: "mossling-managed/us.anthropic.claude-sonnet-4-6" } });
    bridge.answer("set_managed_provider_key", { value: ok("Managed provider key set") });
    const before = commands().length;
    await flow.retryManagedKeyRenewal();
    expect(commands().slice(before)).toEqual(["get_tidewell_profile", "set_managed_provider_key"]);
    expect(renewals.at(-1)).toBeNull();
    expect(bridge.callsOf("set_managed_provider_key").at(-1)).toEqual({ authToken: "other-token" });
  });
});
