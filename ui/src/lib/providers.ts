// The interface's AI providers in the order every view lists them, with their
// model lists, and the two spellings of Gemini model ids.

export type ProviderId = "anthropic" | "openai" | "gemini" | "kimi";

export interface ProviderInfo {
  id: ProviderId;
  name: string;
  subtitle: string;
  defaultModel: string;
  /** The provider's page where a user creates an API key. */
  apiKeyUrl: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  {
    id: "anthropic",
    name: "Anthropic",
    subtitle: "Claude models",
    defaultModel: "anthropic/claude-sonnet-4-6",
    apiKeyUrl: "https://console.anthropic.com/settings/keys",
  },
  {
    id: "openai",
    name: "OpenAI",
    subtitle: "GPT models",
    defaultModel: "openai/gpt-5.4",
    apiKeyUrl: "https://platform.openai.com/api-keys",
  },
  {
    id: "gemini",
    name: "Google",
    subtitle: "Gemini models",
    defaultModel: "google-antigravity/gemini-3.1-flash",
    apiKeyUrl: "https://aistudio.google.com/apikey",
  },
  {
    id: "kimi",
    name: "Kimi",
    subtitle: "Moonshot + Kimi K2",
    defaultModel: "moonshot/kimi-k2-0905-preview",
    apiKeyUrl: "https://platform.moonshot.ai/console/api-keys",
  },
];

/** The provider of that id, if it is one of the table's. */
export function providerOf(provider: string): ProviderInfo | undefined {
  return PROVIDERS.find((p) => p.id === provider);
}

/** The model a provider starts with; the first provider's for an unknown id. */
export function defaultModelOf(provider: string): string {
  return (providerOf(provider) ?? PROVIDERS[0]).defaultModel;
}

/** A model shown as a card: its id, a short name and one line about it. */
export interface ModelCard {
  id: string;
  name: string;
  description: string;
}

export const ANTHROPIC_MODELS: readonly ModelCard[] = [
  { id: "anthropic/claude-sonnet-4-6", name: "Claude Sonnet 4.6", description: "Best combination of speed and intelligence" },
  { id: "anthropic/claude-opus-4-6", name: "Claude Opus 4.6", description: "Most intelligent model for agents and coding" },
  {
    id: "anthropic/claude-haiku-4-5-20251001",
    name: "Claude Haiku 4.5",
    description: "Fastest model with near-frontier intelligence",
  },
];

export const GEMINI_MODELS: readonly ModelCard[] = [
  { id: "google-antigravity/gemini-3.1-flash", name: "Gemini 3.1 Flash", description: "Fast and efficient model" },
  { id: "google-antigravity/gemini-3-flash", name: "Gemini 3 Flash", description: "Fast and efficient model" },
  { id: "google-antigravity/gemini-3-pro-high", name: "Gemini 3 Pro High", description: "High quality pro model" },
  { id: "google-antigravity/gemini-3-pro-low", name: "Gemini 3 Pro Low", description: "Cost-efficient pro model" },
];

export const KIMI_MODELS: readonly ModelCard[] = [
  {
    id: "moonshot/kimi-k2-0905-preview",
    name: "Kimi K2 (Moonshot)",
    description: "General-purpose Kimi model via Moonshot API key",
  },
  { id: "kimi-coding/k2p5", name: "Kimi K2.5 (Coding)", description: "Kimi Code model via KIMI_API_KEY" },
];

/** OpenAI's models, offered in a drop-down rather than as cards. */
export const OPENAI_MODEL_IDS: readonly string[] = [
  "openai/gpt-5.4",
  "openai/gpt-5.4-mini",
  "openai/gpt-5.4-nano",
  "openai/gpt-5.4-codex",
  "openai/gpt-5.2",
  "openai/gpt-5.2-chat-latest",
  "openai/gpt-5.2-codex",
  "openai/gpt-5.2-pro",
  "openai/gpt-5.1",
  "openai/gpt-5.1-chat-latest",
  "openai/gpt-5.1-codex",
  "openai/gpt-5.1-codex-max",
  "openai/gpt-5.1-codex-mini",
  "openai/gpt-5",
  "openai/gpt-5-chat-latest",
  "openai/gpt-5-mini",
  "openai/gpt-5-nano",
  "openai/gpt-5-pro",
  "openai/gpt-5-codex",
  "openai/gpt-5.3-codex",
  "openai/gpt-4.1",
  "openai/gpt-4.1-mini",
  "openai/gpt-4.1-nano",
  "openai/gpt-4o",
  "openai/gpt-4o-2024-05-13",
  "openai/gpt-4o-2024-08-06",
  "openai/gpt-4o-2024-11-20",
  "openai/gpt-4o-mini",
  "openai/gpt-4",
  "openai/gpt-4-turbo",
  "openai/codex-mini-latest",
];

const MODEL_CARDS: Record<ProviderId, readonly ModelCard[] | null> = {
  anthropic: ANTHROPIC_MODELS,
  openai: null,
  gemini: GEMINI_MODELS,
  kimi: KIMI_MODELS,
};

/** The provider's model cards; null for OpenAI, whose list is a drop-down. */
export function modelCardsOf(provider: string): readonly ModelCard[] | null {
  const known = providerOf(provider);
  return known ? MODEL_CARDS[known.id] : null;
}

/** The provider's model ids in table order (none for an unknown provider). */
export function modelIdsOf(provider: string): readonly string[] {
  if (provider === "openai") return OPENAI_MODEL_IDS;
  return (modelCardsOf(provider) ?? []).map((m) => m.id);
}

const OPENAI_PREFIX = "openai/";

/** An OpenAI id as its drop-down shows it. */
export const withoutOpenAiPrefix = (id: string) => (id.startsWith(OPENAI_PREFIX) ? id.slice(OPENAI_PREFIX.length) : id);

/** How a model id reads in a list: its card name, else the id without "openai/". */
export function modelLabel(id: string): string {
  for (const cards of Object.values(MODEL_CARDS)) {
    const card = cards?.find((m) => m.id === id);
    if (card) return card.name;
  }
  return withoutOpenAiPrefix(id);
}

// The interface writes Gemini ids under the sign-in provider's prefix; the
// gateway's configuration keeps them under the plain "google/" one.
const GEMINI_UI_PREFIX = "google-antigravity/";
const GEMINI_GATEWAY_PREFIX = "google/";

/** A model id read from the backend, in the interface's spelling. */
export function fromGatewayModelId(id: string): string {
  return id.startsWith(GEMINI_GATEWAY_PREFIX) ? GEMINI_UI_PREFIX + id.slice(GEMINI_GATEWAY_PREFIX.length) : id;
}

/** A model id about to be saved, in the gateway configuration's spelling. */
export function toGatewayModelId(id: string): string {
  return id.startsWith(GEMINI_UI_PREFIX) ? GEMINI_GATEWAY_PREFIX + id.slice(GEMINI_UI_PREFIX.length) : id;
}
