import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import type { Persona } from "@/state/app-state";
import { buildFirstMessage, continueFromPersona, finishWizard, FIRST_MESSAGE_DELAY_MS, footerState } from "./wizard";

const full: Persona = { userName: " Ada ", botName: "Kit", nature: "A fox", vibe: "Sly", emoji: "🦊" };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let store: TestStore;
let warnings: string[];
const log = {
  log: () => undefined,
  info: () => undefined,
  warn: (m: string) => void warnings.push(m),
  error: () => undefined,
};

beforeEach(() => {
  store = testStore();
  warnings = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe("footer", () => {
  it.each([
    // step, state, connected, grace over -> label, enabled, what it retries
    // Nothing runs and set-up is not finished: the only way on is running it again.
    [2, { finishDone: false }, true, false, "Retry", true, "pipeline"],
    [2, { finishDone: false, isRunning: true }, true, false, "Configuring...", false, null],
    [2, { finishDone: true, isRunning: true }, true, false, "Configuring...", false, null],
    [2, { finishDone: true, providerConfigured: true }, false, false, "Connecting...", false, null],
    [2, { finishDone: true, providerConfigured: true }, false, true, "Finish", true, null],
    [2, { finishDone: true, providerConfigured: true }, true, false, "Finish", true, null],
    [2, { setupFailed: true }, true, false, "Retry", true, "pipeline"],
    [2, { setupFailed: true, isRunning: true }, true, false, "Configuring...", false, null],
    // Installed and configured, but no AI provider: a failed save is retried alone.
    [2, { setupFailed: true, finishDone: true }, true, false, "Retry", true, "provider"],
    [2, { finishDone: true }, true, true, "Retry", true, "provider"],
    [2, { finishDone: true, isRunning: true, providerConfigured: false }, true, true, "Configuring...", false, null],
    [2, { finishDone: false, providerConfigured: true }, true, true, "Retry", true, "pipeline"],
  ] as const)("step %i %o connected=%s grace=%s -> %s", (step, fields, connected, grace, label, enabled, retries) => {
    const f = footerState({ ...store.state, ...fields, step }, connected, grace);
    expect([f.forwardLabel, f.forwardEnabled, f.backVisible]).toEqual([label, enabled, true]);
    expect(f.forwardRetries).toBe(retries);
  });

  it("offers no way back to a persona step that was skipped for an identity filled in", () => {
    const f = footerState({ ...store.state, step: 2, identityFilled: true, finishDone: true }, true, true);
    expect([f.backVisible, f.backEnabled]).toEqual([false, false]);
  });
});

describe("first message", () => {
  it.each([
    [full, "Bootstrap: My name is Ada. Your name is Kit.\nYou are A fox.\nYour vibe is Sly.\nYour emoji is 🦊."],
    [{ ...full, nature: " ", emoji: "" }, "Bootstrap: My name is Ada. Your name is Kit.\nYour vibe is Sly."],
    [{ ...full, botName: "  " }, null],
    [{ ...full, userName: "" }, null],
  ])("%o", (persona, expected) => {
    expect(buildFirstMessage(persona)).toBe(expected);
  });
});

describe("persona forward", () => {
  it("writes the identity trimmed and advances even when the write fails", async () => {
    const bridge = withFakeBridge({
      answers: {
        write_identity_md: [{ value: { command: "", output: "disk full", exit_code: 1 } }, { error: "HOME not set" }],
      },
    });
    for (const [field, value] of Object.entries(full)) {
      store.dispatch({ type: "SET_PERSONA_FIELD", field: field as keyof Persona, value });
    }
    await continueFromPersona({ ...store, log });
    expect(bridge.callsOf("write_identity_md")).toEqual([
      { userName: "Ada", botName: "Kit", nature: "A fox", vibe: "Sly", emoji: "🦊" },
    ]);
    expect(store.state.step).toBe(2);
    expect(store.state.personaSaved).toBe(false);
    store.dispatch({ type: "SET_STEP", step: 1 });
    await continueFromPersona({ ...store, log });
    expect(store.state.step).toBe(2);
    expect(warnings).toEqual(["Failed to write IDENTITY.md: disk full", "Failed to write IDENTITY.md: HOME not set"]);
  });

  it("never writes over an identity filled in", async () => {
    const bridge = withFakeBridge({ answers: { write_identity_md: { value: { command: "", output: "ok", exit_code: 0 } } } });
    for (const [field, value] of Object.entries(full)) {
      store.dispatch({ type: "SET_PERSONA_FIELD", field: field as keyof Persona, value });
    }
    store.dispatch({ type: "SET_IDENTITY_FILLED", filled: true });
    await continueFromPersona({ ...store, log });
    expect(bridge.callsOf("write_identity_md")).toEqual([]);
  });

  it("does nothing with a field missing and writes a saved persona only once", async () => {
    const bridge = withFakeBridge({ answers: { write_identity_md: { value: { command: "", output: "ok", exit_code: 0 } } } });
    store.dispatch({ type: "SET_STEP", step: 1 });
    store.dispatch({ type: "SET_PERSONA_FIELD", field: "userName", value: "Ada" });
    await continueFromPersona({ ...store, log });
    expect(store.state.step).toBe(1);
    for (const [field, value] of Object.entries(full)) {
      store.dispatch({ type: "SET_PERSONA_FIELD", field: field as keyof Persona, value });
    }
    await continueFromPersona({ ...store, log });
    store.dispatch({ type: "SET_STEP", step: 1 });
    await continueFromPersona({ ...store, log });
    expect(bridge.callsOf("write_identity_md")).toHaveLength(1);
    expect(store.state.personaSaved).toBe(true);
  });
});

describe("finish", () => {
  function finishing(persona: Persona) {
    store.dispatch({ type: "SET_GATEWAY_HEALTHY", healthy: true });
    store.dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    store.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: true });
    for (const [field, value] of Object.entries(persona)) {
      store.dispatch({ type: "SET_PERSONA_FIELD", field: field as keyof Persona, value });
    }
  }

  it("enters the dashboard and sends the first message 500 ms later when connected", async () => {
    vi.useFakeTimers();
    withFakeBridge({ answers: { list_agents: { value: [{ id: "ops", name: "Ops", emoji: "", workspacePath: "/w" }] } } });
    finishing(full);
    const sent: [string, { pending: boolean }][] = [];
    let loads = 0;
    await finishWizard({
      ...store,
      log,
      gatewayConnected: true,
      ensureGatewaySettings: async () => void loads++,
      sendFirstMessage: (text, options) => void sent.push([text, options]),
    });
    expect(store.state.appMode).toBe("app");
    expect(loads).toBe(1);
    await vi.advanceTimersByTimeAsync(FIRST_MESSAGE_DELAY_MS - 1);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual([[buildFirstMessage(full), { pending: false }]]);
    expect(store.state.agents.map((a) => a.id)).toEqual(["ops"]);
  });

  it("leaves the message pending while the gateway is not connected, and sends none without a bot name", async () => {
    withFakeBridge({ answers: { list_agents: { value: [] } } });
    finishing(full);
    const sent: [string, { pending: boolean }][] = [];
    const deps = {
      ...store,
      log,
      gatewayConnected: false,
      ensureGatewaySettings: () => Promise.reject(new Error("no config")),
      sendFirstMessage: (text: string, options: { pending: boolean }) => void sent.push([text, options]),
    };
    await finishWizard(deps);
    expect(sent).toEqual([[buildFirstMessage(full), { pending: true }]]);

    store.dispatch({ type: "SET_MODE", mode: "setup" });
    store.dispatch({ type: "SET_PERSONA_FIELD", field: "botName", value: "" });
    await finishWizard({ ...deps, gatewayConnected: true });
    await settle();
    expect(store.state.appMode).toBe("app");
    expect(sent).toHaveLength(1);
  });

  it("never finishes without an AI provider, and never introduces the persona again over an identity filled in", async () => {
    withFakeBridge({ answers: { list_agents: { value: [] } } });
    finishing(full);
    store.dispatch({ type: "SET_MODE", mode: "setup" });
    store.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: false });
    const sent: string[] = [];
    const deps = {
      ...store,
      log,
      gatewayConnected: true,
      ensureGatewaySettings: async () => undefined,
      sendFirstMessage: (text: string) => void sent.push(text),
    };
    await finishWizard(deps);
    expect(store.state.appMode).toBe("setup");

    store.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: true });
    store.dispatch({ type: "SET_IDENTITY_FILLED", filled: true });
    await finishWizard(deps);
    await vi.waitFor(() => expect(store.state.appMode).toBe("app"));
    await new Promise((resolve) => setTimeout(resolve, FIRST_MESSAGE_DELAY_MS + 50));
    expect(sent).toEqual([]);
  });
});
