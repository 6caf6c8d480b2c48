import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkNpm } from "@/lib/backend";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import { extractClaudeSetupToken } from "./claude-token";
import { maskSecret, redactSecrets } from "./redact";
import { SetupSteps } from "./setup-steps";

const ok = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });
const fail = (output = "no") => ({ value: { command: "", output, exit_code: 1 } });
const log = { log: () => undefined, info: () => undefined, warn: () => undefined, error: () => undefined };

let bridge: FakeBridgeControl;
let store: TestStore;
let steps: SetupSteps;

function setUp(answers: Record<string, FakeAnswerScript> = {}, apiKey = "") {
  bridge = withFakeBridge({ answers });
  store = testStore({ apiKey });
  steps = new SetupSteps({ dispatch: store.dispatch, getState: store.getState, log });
}

beforeEach(() => setUp());
afterEach(() => {
  vi.useRealTimers();
});

describe("runStep", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-01T10:00:00.000Z"));
  });

  it.each([
    ["output with its own line feed", ok("v1\n"), true, "v1\nexit code: 0\n", "exit=0"],
    ["output without one", fail("missing"), false, "missing\nexit code: 1\n", "exit=1"],
    ["no output", ok(""), true, "(no output)\nexit code: 0\n", "exit=0"],
  ])("logs %s", async (_, answer, expected, body, exit) => {
    setUp({ check_npm: answer });
    vi.setSystemTime(new Date("2026-03-01T10:00:00.000Z"));
    expect(await steps.runStep("node --version", checkNpm)).toBe(expected);
    expect(store.state.log).toBe(
      "\n$ node --version\n[step:start] node --version at 2026-03-01T10:00:00.000Z\n" +
        body +
        `[step:end] node --version ${exit} durationMs=0\n`,
    );
  });

  it("logs a throw with its elapsed time and passes it on", async () => {
    await expect(steps.runStep("x", () => Promise.reject("gone"))).rejects.toBe("gone");
    expect(store.state.log.endsWith("[step:end] x threw after 0ms error=gone\n")).toBe(true);
  });
});

describe("log redaction", () => {
  it("masks the typed key, setup tokens, bot tokens and the gateway token before they reach the store", async () => {
    setUp({}, "my-own-secret-value-42");
    steps.appendLog(
      "key=my-own-secret-value-42\n" +
        "Your token: sk-ant-oat01-FAKE-0123456789abcdef\n" +
        "bot 123456789:AAH-abcdefghijklmnopqrstuvwxyz0123 ok\n" +
        `tidewell config set gateway.auth.token 'qm_${"ab".repeat(32)}'\n`,
    );
    const text = store.state.log;
    for (const secret of ["my-own-secret-value-42", "FAKE-0123456789", "AAH-abcdefghijklmnop", "ab".repeat(32)]) {
      expect(text).not.toContain(secret);
    }
    expect(text).toContain(`key=${maskSecret("my-own-secret-value-42")}\n`);
    expect(redactSecrets("exit code: 0 at 12:30:45")).toBe("exit code: 0 at 12:30:45");
    expect(maskSecret("short")).toBe("****");
  });
});

describe("saveProvider", () => {
  const everythingOk = {
    save_provider_onboard: ok(),
    save_setup_token: ok(),
    save_auth_profile: ok(),
    save_provider_config: ok(),
    configure_managed_provider: ok(),
  };

  it.each([
    ["gemini", "google-antigravity/gemini-3.1-flash", "gemini", "google/gemini-3.1-flash"],
    ["kimi", "kimi-coding/k2", "kimi-coding", "kimi-coding/k2"],
    ["kimi", "moonshot/kimi-k2-0905-preview", "moonshot", "moonshot/kimi-k2-0905-preview"],
    ["openai", "openai/gpt-5.4", "openai", "openai/gpt-5.4"],
  ])("saves %s %s as provider %s with model %s", async (provider, model, name, saved) => {
    setUp(everythingOk);
    expect(await steps.saveProvider(provider, "key-1", model)).toBe(true);
    expect(bridge.callsOf("save_provider_onboard")).toEqual([{ provider: name, apiKey: "key-1" }]);
    expect(bridge.callsOf("save_provider_config")).toEqual([{ model: saved }]);
  });

  it.each([
    [[ok()], ["save_provider_onboard"], true],
    [[fail(), ok()], ["save_provider_onboard", "save_setup_token"], true],
    [[fail(), fail(), ok()], ["save_provider_onboard", "save_setup_token", "save_auth_profile"], true],
    [[fail(), fail(), fail()], ["save_provider_onboard", "save_setup_token", "save_auth_profile"], false],
  ])("tries the credential chain in order (%#)", async (results, tried, saved) => {
    const [onboard, paste = fail(), profile = fail()] = results;
    setUp({ save_provider_onboard: onboard, save_setup_token: paste, save_auth_profile: profile, save_provider_config: ok() });
    expect(await steps.saveProvider("anthropic", "sk-ant-key", "anthropic/claude-sonnet-4-6", "acct")).toBe(saved);
    const chain = ["save_provider_onboard", "save_setup_token", "save_auth_profile"];
    expect(chain.filter((c) => bridge.callsOf(c).length > 0)).toEqual(tried);
    expect(bridge.callsOf("save_setup_token").concat(bridge.callsOf("save_auth_profile"))).toEqual(
      tried.slice(1).map((c) => (c === "save_setup_token" ? { provider: "anthropic", token: "sk-ant-key" } : { provider: "anthropic", apiKey: "sk-ant-key" })),
    );
  });

  it("needs the model step too", async () => {
    setUp({ ...everythingOk, save_provider_config: fail() });
    expect(await steps.saveProvider("openai", "k", "openai/gpt-5.4")).toBe(false);
  });

  it("configures the managed provider when a token is present and the key is empty", async () => {
    setUp(everythingOk);
    expect(await steps.saveProvider("anthropic", "  ", "anthropic/claude-sonnet-4-6", " acct ")).toBe(true);
    expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: "acct" }]);
    expect(bridge.callsOf("save_provider_config")).toEqual([{ model: "mossling-managed/us.anthropic.claude-sonnet-4-6" }]);
    expect(bridge.callsOf("save_provider_onboard")).toEqual([]);
    expect(store.state.log).toContain("\n$ tidewell models set mossling-managed/us.anthropic.claude-sonnet-4-6\n");

    setUp({ ...everythingOk, configure_managed_provider: fail() });
    expect(await steps.saveProvider("anthropic", "", "m", "acct")).toBe(false);
    expect(bridge.callsOf("save_provider_config")).toEqual([]);
    expect(await steps.configureManagedProvider("   ")).toBe(false);
  });
});

describe("Claude setup token", () => {
  const T = "sk-ant-oat01-AbC_12-xyz";
  it.each([
    ["plain", `Your token: ${T}\n`, T],
    ["colours and cursor moves", `\u001b[32mYour token:\u001b[0m \u001b[1m${T}\u001b[22m\r\n`, T],
    ["a control character inside", `${T.slice(0, 15)}\u0007${T.slice(15)}`, T],
    ["glued words", `${T}SavedDone`, T],
    ["glued lower-case words", `${T}\r\nstoredtoken complete`, T],
    ["the next line glued", `Your token: ${T}\nStore it safely; it is shown only once.`, T],
    ["no token", "Opening your browser to sign in...\ncancelled\n", null],
    ["only the prefix", "sk-ant-oat01-Done", null],
  ])("%s", (_, output, expected) => {
    expect(extractClaudeSetupToken(output)).toBe(expected);
  });
});
