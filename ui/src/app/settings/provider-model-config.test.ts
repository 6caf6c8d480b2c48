import { describe, expect, it } from "vitest";
import type { ShellBridge } from "@/lib/backend/bridge";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { modelGroups, readConnectedProviders, readPrimaryModel, saveDefaultModel } from "./provider-model-config";

describe("modelGroups", () => {
  it("puts a current model no connected provider lists first, alone and disabled", () => {
    const groups = modelGroups("mossling-managed/us.anthropic.claude-sonnet-4-6", ["anthropic"]);
    expect(groups.map((g) => g.label)).toEqual(["Current", "Anthropic"]);
    expect(groups[0].options).toEqual([
      {
        id: "mossling-managed/us.anthropic.claude-sonnet-4-6",
        label: "mossling-managed/us.anthropic.claude-sonnet-4-6 (current)",
        disabled: true,
      },
    ]);
    expect(groups[1].options.map((o) => o.label)).toEqual(["Claude Sonnet 4.6", "Claude Opus 4.6", "Claude Haiku 4.5"]);
  });

  it("lists connected providers in table order and no Current group for a listed or empty model", () => {
    const groups = modelGroups("google-antigravity/gemini-3-flash", ["kimi", "gemini", "openai"]);
    expect(groups.map((g) => g.label)).toEqual(["OpenAI", "Google", "Kimi"]);
    expect(groups[0].options[0]).toEqual({ id: "openai/gpt-5.4", label: "gpt-5.4" });
    expect(modelGroups("", ["kimi"]).map((g) => g.label)).toEqual(["Kimi"]);
  });
});

describe("reading the configuration", () => {
  it.each<[string, FakeAnswerScript, string]>([
    ["a Gemini model stored as google/", { value: { primary_model: "google/gemini-3-flash" } }, "google-antigravity/gemini-3-flash"],
    ["no primary model", { value: { primary_model: null } }, ""],
    ["a failed read", { error: "HOME not set" }, ""],
  ])("reads %s", async (_, answer, model) => {
    withFakeBridge({ answers: { get_tidewell_profile: answer } });
    await expect(readPrimaryModel()).resolves.toBe(model);
  });

  it("counts only providers answering exists true, in table order; failures count as none", async () => {
    const fake = withFakeBridge({
      answers: {
        check_existing_auth: {
          handler: ({ provider }) => {
            if (provider === "openai") throw new Error("gateway down");
            return { exists: provider === "kimi" || provider === "anthropic", kind: "api_key", masked: "x" };
          },
        },
      },
    });
    await expect(readConnectedProviders()).resolves.toEqual(["anthropic", "kimi"]);
    expect(fake.callsOf("check_existing_auth")).toEqual([
      { provider: "anthropic" },
      { provider: "openai" },
      { provider: "gemini" },
      { provider: "kimi" },
    ]);
  });
});

describe("saveDefaultModel", () => {
  it.each<[string, FakeAnswerScript, ReturnType<typeof saveDefaultModel> extends Promise<infer T> ? T : never]>([
    ["exit 0", { value: { command: "", output: "ok", exit_code: 0 } }, { ok: true }],
    ["a failure with output", { value: { command: "", output: "Unknown model", exit_code: 1 } }, { ok: false, message: "Unknown model" }],
    ["a failure without output", { value: { command: "", output: "", exit_code: 2 } }, { ok: false, message: "Failed to set model" }],
    ["a rejection with a text", { error: "gateway busy" }, { ok: false, message: "gateway busy" }],
    ["a rejection with an empty text", { error: "" }, { ok: false, message: "Failed to save" }],
  ])("reports %s", async (_, answer, outcome) => {
    withFakeBridge({ answers: { save_provider_config: answer } });
    await expect(saveDefaultModel("anthropic/claude-opus-4-6")).resolves.toEqual(outcome);
  });

  it("reports a rejection that is not a text as an unknown error", async () => {
    withFakeBridge();
    const bridge = (window as unknown as { __MOSSLING_BRIDGE__: ShellBridge }).__MOSSLING_BRIDGE__;
    bridge.invoke = () => Promise.reject({ code: 7 });
    await expect(saveDefaultModel("openai/gpt-5")).resolves.toEqual({ ok: false, message: "Unknown error" });
  });

  it("sends a Gemini model under the configuration's google/ prefix", async () => {
    const fake = withFakeBridge({ answers: { save_provider_config: { value: { command: "", output: "", exit_code: 0 } } } });
    await saveDefaultModel("google-antigravity/gemini-3-pro-low");
    expect(fake.callsOf("save_provider_config")).toEqual([{ model: "google/gemini-3-pro-low" }]);
  });
});
