import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge, type FakeBridgeControl, type FakeBridgeScript } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import { SETUP_START_WAIT_MS, StartupFlow, type GatewaySettings } from "./startup-flow";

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
    sanitize_tidewell_browser_config: { value: false },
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
let session: { token: string; user: object } | null;

function makeFlow() {
  return new StartupFlow({
    dispatch: store.dispatch,
    getState: store.getState,
    setLoadingTexts: () => undefined,
    setGatewaySettings: (s) => void (settings = s),
    hasGatewaySettings: () => settings !== null,
    setAppDirName: () => undefined,
    setWindowTitle: (t) => void lines.push(`title ${t}`),
    checkExistingSession: async () => session,
    runInstallPipeline: () => void pipelineRuns++,
    log: {
      log: (m) => lines.push(m),
      info: (m) => lines.push(`INFO ${m}`),
      warn: (m) => lines.push(`WARN ${m}`),
      error: (m) => lines.push(`ERROR ${m}`),
    },
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => bridge.calls.map((c) => c.command);

beforeEach(() => {
  bridge = withFakeBridge({ answers: baseAnswers() });
  store = testStore();
  settings = null;
  pipelineRuns = 0;
  lines = [];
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
  it.each([
    ["without an identity document at step 1", "", 1],
    ["with an identity document at step 2", "  # Me\n", 2],
  ])("sends a gateway without a provider to the wizard %s, install and finish done", async (_n, identity, step) => {
    bridge.answer("check_config_completeness", { value: { ...allConfig, has_provider: false, has_agents_list: false } });
    bridge.answer("get_tidewell_profile", { value: { identity_md: identity } });
    await makeFlow().enterApp(healthy);
    await settle();
    expect(store.state).toMatchObject({ appMode: "setup", step, installDone: true, finishDone: true });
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
    flow.signOutWatch();
    expect(store.state.appMode).toBe("setup");
    store.dispatch({ type: "SET_STEP", step: 2 });
    flow.signOutWatch();
    expect(store.state.step).toBe(0);
  });
});
