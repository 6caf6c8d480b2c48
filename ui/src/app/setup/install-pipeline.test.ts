import { beforeEach, describe, expect, it } from "vitest";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import type { AppState } from "@/state/app-state";
import { DEFAULT_SKILLS } from "./default-skills";
import { InstallPipeline } from "./install-pipeline";
import { okResult as ok, pipelineAnswers as answers } from "./pipeline-fixture";
import { SetupSteps } from "./setup-steps";

const fail = (output = "boom") => ({ value: { command: "", output, exit_code: 1 } });

const ROWS = ["npm", "bun", "git", "tidewell", "workspace", "gatewayMode", "gatewayToken", "responsesEnabled", "hooks"];
const rowsOf = (s: AppState) => [...Object.values(s.installChecklist), ...Object.values(s.finishChecklist)];
/** done up to `failed`, then failed, then idle; `failed` past the last row means all done. */
const expectedRows = (doneCount: number, failedRow: boolean) =>
  ROWS.map((_, i) => (i < doneCount ? "done" : i === doneCount && failedRow ? "failed" : "idle"));

const configSetFailing = (key: string): FakeAnswerScript => ({
  handler: (args) => ({ command: "", output: "", exit_code: args.key === key ? 1 : 0 }),
});

let bridge: FakeBridgeControl;
let store: TestStore;

async function run(overrides: Record<string, FakeAnswerScript> = {}, initial: Partial<AppState> = {}) {
  bridge = withFakeBridge({ answers: { ...answers(), ...overrides } });
  store = testStore(initial);
  const log = { log: () => undefined, info: () => undefined, warn: () => undefined, error: () => undefined };
  await new InstallPipeline(new SetupSteps({ dispatch: store.dispatch, getState: store.getState, log })).run();
  return store.state;
}

const signedIn = { authSession: { token: " acct-token-1 ", user: {} } };

beforeEach(() => {
  store = testStore();
});

describe("install pipeline", () => {
  it("brings a fresh machine to a configured, restarted gateway", async () => {
    const s = await run({}, signedIn);
    expect(rowsOf(s)).toEqual(expectedRows(9, false));
    expect([s.installDone, s.finishDone, s.isRunning, s.setupFailed]).toEqual([true, true, false, false]);
    expect(s.status).toBe("Tidewell installed and configured. Continue to Finish.");
    expect([s.providerSaved, s.providerConfigured]).toEqual([true, true]);
    expect(bridge.callsOf("run_tidewell_config_set_gateway_token")).toEqual([{}]);
    expect(bridge.callsOf("sync_skill_hub")).toEqual([{ token: "acct-token-1" }]);
    expect(bridge.callsOf("register_custom_skill")).toEqual([
      ...DEFAULT_SKILLS.map((skillName) => ({ skillName, agentId: null })),
      { skillName: "roster", agentId: "main" },
    ]);
    expect(bridge.callsOf("install_custom_skill")).toEqual([{ skillName: "checkpoint", agentIds: null }]);
    expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: "acct-token-1" }]);
    expect(bridge.callsOf("save_provider_config")).toEqual([{ model: "mossling-managed/us.anthropic.claude-sonnet-4-6" }]);
    expect(bridge.callsOf("run_tidewell_config_set")).toEqual([
      { key: "gateway.mode", value: "local" },
      { key: "skills.load.watch", value: "true" },
      { key: "browser.defaultProfile", value: "tidewell" },
      { key: "browser.profiles.tidewell.cdpPort", value: "9222" },
      { key: "browser.profiles.tidewell.driver", value: "tidewell" },
      { key: "browser.profiles.tidewell.color", value: "#4285F4" },
      { key: "gateway.http.endpoints.responses.enabled", value: "true" },
    ]);
    expect(bridge.callsOf("ensure_gateway_running")).toEqual([]);
    expect(s.log).toContain('Skill "checkpoint" installed.\n');
    // The session token never reaches the on-screen log.
    expect(s.log).not.toContain("acct-token-1");
  });

  it.each([
    ["check_npm", 0, "Node.js not available. Please reinstall Mossling."],
    ["check_bun", 1, "Bun not available. Please reinstall Mossling."],
    ["check_git", 2, "Git not available. Please reinstall Mossling."],
    ["check_tidewell", 3, "Tidewell CLI not available. Please reinstall Mossling."],
    ["run_tidewell_setup_workspace", 4, "Workspace initialization failed. Please retry."],
    ["run_tidewell_config_set_gateway_token", 6, "Something went wrong. Please retry."],
    ["merge_tidewell_hooks_config", 8, "Something went wrong. Please retry."],
  ])("a failing %s marks its row failed and stops", async (command, row, status) => {
    const s = await run({ [command]: fail() });
    expect(rowsOf(s)).toEqual(expectedRows(row, true));
    expect([s.status, s.setupFailed, s.isRunning, s.finishDone]).toEqual([status, true, false, false]);
  });

  it.each([
    ["gateway.mode", 5],
    ["gateway.http.endpoints.responses.enabled", 7],
  ])("a failing config set of %s marks its row failed", async (key, row) => {
    const s = await run({ run_tidewell_config_set: configSetFailing(key) });
    expect(rowsOf(s)).toEqual(expectedRows(row, true));
    expect(s.status).toBe("Something went wrong. Please retry.");
    expect(s.installDone).toBe(true);
  });

  it.each([
    [
      "a default skill registration",
      { register_custom_skill: { handler: (a: Record<string, unknown>) => ({ output: "", exit_code: a.skillName === "google" ? 1 : 0 }) } },
      5,
      "Failed to register bundled skills. Please retry setup.",
    ],
    ["the checkpoint install", { install_custom_skill: { error: 'Skill "checkpoint" not found in skills/' } }, 5, "Failed to install default skills. Please retry setup."],
    ["the managed provider", { configure_managed_provider: fail() }, 5, "Could not configure managed provider. Please retry."],
    ["the restart", { restart_tidewell_gateway: fail(), ensure_gateway_running: fail() }, 9, "Gateway failed to start. Please retry."],
  ])("a failing %s stops without a failed row", async (_, overrides, doneRows, status) => {
    const s = await run(overrides as Record<string, FakeAnswerScript>, signedIn);
    expect(rowsOf(s)).toEqual(expectedRows(doneRows, false));
    expect([s.status, s.setupFailed, s.finishDone]).toEqual([status, true, false]);
  });

  // An existing token is what the gateway's other clients connect with.
  it("keeps the gateway's existing token, and fails the stage when it cannot tell", async () => {
    let s = await run({ check_config_completeness: { value: { has_gateway_token: true } } });
    expect(bridge.callsOf("run_tidewell_config_set_gateway_token")).toEqual([]);
    expect(rowsOf(s)).toEqual(expectedRows(9, false));
    expect(s.log).toContain("Keeping the gateway's existing token\n");

    s = await run({ check_config_completeness: { error: "bridge gone" } });
    expect(bridge.callsOf("run_tidewell_config_set_gateway_token")).toEqual([]);
    expect(rowsOf(s)).toEqual(expectedRows(6, true));
    expect([s.status, s.setupFailed]).toEqual(["Something went wrong. Please retry.", true]);
  });

  it("stops registering at the first failed default skill", async () => {
    await run({
      register_custom_skill: { handler: (a) => ({ output: "", exit_code: a.skillName === "google" ? 1 : 0 }) },
    });
    expect(bridge.callsOf("register_custom_skill").map((a) => a.skillName)).toEqual(DEFAULT_SKILLS.slice(0, 5));
  });

  it("goes on past the failures it may ignore", async () => {
    const s = await run({
      sync_skill_hub: { error: "offline" },
      register_custom_skill: { handler: (a) => (a.agentId === "main" ? Promise.reject("no roster") : { output: "", exit_code: 0 }) },
      setup_qmd_memory: { error: "no qmd" },
      remediate_missing_config: { error: "locked" },
      run_tidewell_config_set: configSetFailing("browser.defaultProfile"),
      run_tidewell_config_get: fail(""),
    });
    expect(rowsOf(s)).toEqual(expectedRows(9, false));
    expect(s.setupFailed).toBe(false);
    expect(bridge.callsOf("run_tidewell_config_set")).toContainEqual({ key: "session.reset.mode", value: "manual" });
  });

  it("uses the typed key rather than the managed provider, and without a session never configures one", async () => {
    await run({}, { ...signedIn, apiKey: "sk-typed-key-000000000000" });
    expect(bridge.callsOf("configure_managed_provider")).toEqual([]);
    expect([store.state.providerSaved, store.state.providerConfigured]).toEqual([false, false]);
    await run({}, {});
    expect(bridge.callsOf("configure_managed_provider")).toEqual([]);
    expect(bridge.callsOf("sync_skill_hub")).toEqual([{ token: "" }]);
  });

  it.each([
    ["a clean restart", ok("Gateway restarted"), [], false],
    ["not loaded", ok("Service Not Loaded"), [ok()], false],
    ["not running", ok("gateway NOT RUNNING"), [fail()], true],
    ["not installed", ok("daemon not installed"), [ok()], false],
    ["a non-zero exit", fail("whatever"), [ok()], false],
    ["a non-zero exit and a failed start", fail("whatever"), [fail()], true],
    ["a restart that throws", { error: "bridge gone" }, [], true],
  ])("judges the restart after %s, and only a started gateway finishes set-up", async (_, restart, ensure, failed) => {
    // An earlier detection had found the gateway healthy; this start decides now.
    const s = await run(
      { restart_tidewell_gateway: restart, ...(ensure.length ? { ensure_gateway_running: ensure[0] } : {}) },
      { gatewayHealthy: true },
    );
    expect(bridge.callsOf("ensure_gateway_running")).toHaveLength(ensure.length);
    expect([s.setupFailed, s.gatewayHealthy, s.finishDone]).toEqual([failed, !failed, !failed]);
  });

  it.each([
    // the configured primary model, the commands that write, the stage's end
    ["another provider's", "openai/gpt-5.1", [], true],
    ["the managed provider's", "mossling-managed/us.anthropic.claude-sonnet-4-6", ["set_managed_provider_key"], true],
    ["no", null, ["configure_managed_provider", "save_provider_config"], true],
  ])("with %s model configured, the managed stage never replaces a provider the user chose", async (_, primary, written, saved) => {
    const s = await run({ get_tidewell_profile: { value: { primary_model: primary } } }, signedIn);
    const writes = ["configure_managed_provider", "save_provider_config", "set_managed_provider_key"];
    expect(bridge.calls.map((c) => c.command).filter((c) => writes.includes(c))).toEqual(written);
    for (const command of written.filter((c) => c !== "save_provider_config")) {
      expect(bridge.callsOf(command)).toEqual([{ authToken: "acct-token-1" }]);
    }
    expect([s.providerSaved, s.finishDone, s.setupFailed]).toEqual([saved, true, false]);
    expect(s.log).not.toContain("acct-token-1");
  });

  it("stops at the managed stage when the configured model cannot be read, writing nothing", async () => {
    const s = await run({ get_tidewell_profile: { error: "Failed to read tidewell.json" } }, signedIn);
    expect(bridge.callsOf("configure_managed_provider")).toEqual([]);
    expect(bridge.callsOf("save_provider_config")).toEqual([]);
    expect([s.status, s.setupFailed, s.finishDone]).toEqual(["Could not configure managed provider. Please retry.", true, false]);
  });

  it("turns a thrown error into an unexpected-error status and marks the row it broke off", async () => {
    const s = await run({ check_git: { error: "bridge gone" } });
    expect(s.status).toBe("Unexpected error: bridge gone");
    expect([s.setupFailed, s.isRunning]).toEqual([true, false]);
    expect(rowsOf(s)).toEqual(expectedRows(2, true));
    expect(s.log).toMatch(/\[step:end\] git --version threw after \d+ms error=bridge gone\n/);
  });

  it("does nothing while another setup operation runs, and a second run starts from the first row", async () => {
    await run({}, { isRunning: true });
    expect(bridge.calls).toEqual([]);
    await run({ check_bun: fail() });
    bridge.answer("check_bun", ok());
    const log = { log: () => undefined, info: () => undefined, warn: () => undefined, error: () => undefined };
    await new InstallPipeline(new SetupSteps({ dispatch: store.dispatch, getState: store.getState, log })).run();
    expect(rowsOf(store.state)).toEqual(expectedRows(9, false));
    expect(bridge.callsOf("check_npm")).toHaveLength(2);
  });
});
