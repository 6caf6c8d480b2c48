import { describe, expect, it } from "vitest";
import {
  PROVIDERS,
  defaultModelOf,
  fromGatewayModelId,
  modelCardsOf,
  modelIdsOf,
  modelLabel,
  toGatewayModelId,
} from "./providers";

describe("provider table", () => {
  it("lists each provider's models in order, starting with its default model", () => {
    const expected: Record<string, { count: number; last: string; cards: boolean }> = {
      anthropic: { count: 3, last: "anthropic/claude-haiku-4-5-20251001", cards: true },
      openai: { count: 31, last: "openai/codex-mini-latest", cards: false },
      gemini: { count: 4, last: "google-antigravity/gemini-3-pro-low", cards: true },
      kimi: { count: 2, last: "kimi-coding/k2p5", cards: true },
    };
    expect(PROVIDERS.map((p) => p.id)).toEqual(["anthropic", "openai", "gemini", "kimi"]);
    for (const provider of PROVIDERS) {
      const ids = modelIdsOf(provider.id);
      const want = expected[provider.id];
      expect(ids).toHaveLength(want.count);
      expect(ids[0]).toBe(provider.defaultModel);
      expect(ids.at(-1)).toBe(want.last);
      expect(new Set(ids).size).toBe(ids.length);
      expect(modelCardsOf(provider.id) !== null).toBe(want.cards);
      expect(provider.apiKeyUrl).toMatch(/^https:\/\/[^/]+\//);
    }
    expect(modelIdsOf("openai").slice(0, 5)).toEqual([
      "openai/gpt-5.4",
      "openai/gpt-5.4-mini",
      "openai/gpt-5.4-nano",
      "openai/gpt-5.4-codex",
      "openai/gpt-5.2",
    ]);
    expect(modelIdsOf("mistral")).toEqual([]);
    expect(defaultModelOf("mistral")).toBe("anthropic/claude-sonnet-4-6");
  });

  it.each([
    ["anthropic/claude-opus-4-6", "Claude Opus 4.6"],
    ["google-antigravity/gemini-3-pro-high", "Gemini 3 Pro High"],
    ["kimi-coding/k2p5", "Kimi K2.5 (Coding)"],
    ["openai/gpt-4o-mini", "gpt-4o-mini"],
    ["mossling-managed/us.anthropic.claude-sonnet-4-6", "mossling-managed/us.anthropic.claude-sonnet-4-6"],
  ])("labels %s as %s", (id, label) => {
    expect(modelLabel(id)).toBe(label);
  });
});

describe("Gemini model ids", () => {
  it.each([
    // [read from the backend, shown by the interface]
    ["google/gemini-3-flash", "google-antigravity/gemini-3-flash"],
    ["google-antigravity/gemini-3-flash", "google-antigravity/gemini-3-flash"],
    ["anthropic/claude-sonnet-4-6", "anthropic/claude-sonnet-4-6"],
    ["vendor/google/gemini", "vendor/google/gemini"],
    ["", ""],
  ])("reads %j as %j", (stored, shown) => {
    expect(fromGatewayModelId(stored)).toBe(shown);
  });

  it.each([
    // [chosen in the interface, sent to the backend]
    ["google-antigravity/gemini-3.1-flash", "google/gemini-3.1-flash"],
    ["google/gemini-3.1-flash", "google/gemini-3.1-flash"],
    ["openai/gpt-5.4", "openai/gpt-5.4"],
    ["proxy/google-antigravity/gemini", "proxy/google-antigravity/gemini"],
  ])("saves %j as %j", (chosen, sent) => {
    expect(toGatewayModelId(chosen)).toBe(sent);
  });
});
