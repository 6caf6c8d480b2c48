// The interface's AI providers in the order every view lists them. The
// provider views add their model lists and key pages beside this table.

export type ProviderId = "anthropic" | "openai" | "gemini" | "kimi";

export interface ProviderInfo {
  id: ProviderId;
  name: string;
  subtitle: string;
  defaultModel: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  { id: "anthropic", name: "Anthropic", subtitle: "Claude models", defaultModel: "anthropic/claude-sonnet-4-6" },
  { id: "openai", name: "OpenAI", subtitle: "GPT models", defaultModel: "openai/gpt-5.4" },
  { id: "gemini", name: "Google", subtitle: "Gemini models", defaultModel: "google-antigravity/gemini-3.1-flash" },
  { id: "kimi", name: "Kimi", subtitle: "Moonshot + Kimi K2", defaultModel: "moonshot/kimi-k2-0905-preview" },
];

/** The model a provider starts with; the first provider's for an unknown id. */
export function defaultModelOf(provider: string): string {
  return (PROVIDERS.find((p) => p.id === provider) ?? PROVIDERS[0]).defaultModel;
}
