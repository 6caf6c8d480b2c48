// Rules of the setup, provider, channel, persona, account and agent actions.

import { defaultModelOf } from "@/lib/providers";
import { MAIN_CHAT_ID, sessionKeyFor } from "@/lib/session-keys";
import type { SetupAction } from "./actions";
import {
  emptyPersona,
  idleFinishChecklist,
  idleInstallChecklist,
  newChatRecord,
  READY_STATUS,
  type AppState,
  type ChecklistStatus,
} from "./app-state";
import { patch } from "./patch";

const WHATSAPP_OUTPUT_LINES = 200;

function keepLastLines(text: string, count: number): string {
  const lines = text.split("\n");
  return lines.length > count ? lines.slice(-count).join("\n") : text;
}

const whatsappReset = {
  whatsappDone: false,
  whatsappRunning: false,
  whatsappOutput: "",
  whatsappAllowFrom: "",
  whatsappRelinking: false,
} satisfies Partial<AppState>;

const telegramReset = {
  telegramDone: false,
  telegramValidated: false,
  telegramToken: "",
  telegramPairingRequests: [],
  telegramAllowFrom: "",
} satisfies Partial<AppState>;

function resetChannel(state: AppState, channel: string): AppState {
  const common = { channelDisconnecting: "", editingAllowlist: "" };
  if (channel === "whatsapp") return { ...state, ...common, ...whatsappReset };
  if (channel === "telegram") return { ...state, ...common, ...telegramReset, telegramPairingRequests: [] };
  return { ...state, ...common };
}

function resetSetup(state: AppState): AppState {
  return {
    ...state,
    appMode: "setup",
    step: 0,
    setupFailed: false,
    installDone: false,
    finishDone: false,
    providerSaved: false,
    providerConfigured: false,
    claudeSignInStarted: false,
    status: READY_STATUS,
    log: "",
    installChecklist: idleInstallChecklist(),
    finishChecklist: idleFinishChecklist(),
    channelDisconnecting: "",
    editingAllowlist: "",
    ...whatsappReset,
    ...telegramReset,
    telegramPairingRequests: [],
    telegramRunning: false,
    messageQueue: [],
    persona: emptyPersona(),
    personaPresetId: null,
    personaSaved: false,
    identityFilled: false,
    customPersonaExpanded: false,
  };
}

const doneOrIdle = (flag: boolean): ChecklistStatus => (flag ? "done" : "idle");

function hydrateChecklist(state: AppState, action: Extract<SetupAction, { type: "HYDRATE_CHECKLIST" }>): AppState {
  const { npm, bun, git, tidewell, workspace, config } = action;
  const allInstalled = npm && bun && git && tidewell && workspace;
  let status = state.status;
  if (allInstalled) status = "Tidewell is already installed and workspace is initialized.";
  else if (tidewell) status = "Tidewell is installed. Click Install Tidewell to finish missing steps.";
  const next: AppState = {
    ...state,
    installChecklist: {
      npm: doneOrIdle(npm),
      bun: doneOrIdle(bun),
      git: doneOrIdle(git),
      tidewell: doneOrIdle(tidewell),
      workspace: doneOrIdle(workspace),
    },
    installDone: allInstalled,
    status,
    setupFailed: state.setupFailed && !allInstalled,
  };
  if (!config) return next;
  return {
    ...next,
    finishChecklist: {
      gatewayMode: doneOrIdle(config.hasGatewayMode),
      gatewayToken: doneOrIdle(config.hasGatewayToken),
      responsesEnabled: doneOrIdle(config.hasResponsesEnabled),
      hooks: doneOrIdle(config.hasHooks),
    },
    finishDone:
      config.hasGatewayMode && config.hasGatewayToken && config.hasResponsesEnabled && config.hasHooks && state.gatewayHealthy,
  };
}

function setProvider(state: AppState, provider: string): AppState {
  if (provider === state.selectedProvider) return state;
  const cached = Object.hasOwn(state.providerAuthCache, provider) ? state.providerAuthCache[provider] : undefined;
  return {
    ...state,
    selectedProvider: provider,
    selectedModel: defaultModelOf(provider),
    apiKey: "",
    claudeSignInStarted: false,
    providerSaved: cached !== undefined,
    existingAuthKind: cached?.kind ?? "",
    existingAuthMasked: cached?.masked ?? "",
  };
}

function hydrateProvider(state: AppState, provider: string, kind: string, masked: string): AppState {
  if (kind === "") return state;
  const next = { ...state, providerAuthCache: { ...state.providerAuthCache, [provider]: { kind, masked } } };
  if (provider !== state.selectedProvider) return next;
  return {
    ...next,
    existingAuthKind: kind,
    existingAuthMasked: masked,
    providerSaved: true,
    status: kind === "setup_token" ? "Setup token already configured." : "API key already configured.",
  };
}

function cacheProviderAuth(state: AppState, action: Extract<SetupAction, { type: "CACHE_PROVIDER_AUTH" }>): AppState {
  const { provider, auth } = action;
  if (!auth) {
    if (!Object.hasOwn(state.providerAuthCache, provider)) return state;
    const cache = { ...state.providerAuthCache };
    delete cache[provider];
    return { ...state, providerAuthCache: cache };
  }
  const next = { ...state, providerAuthCache: { ...state.providerAuthCache, [provider]: { ...auth } } };
  if (provider !== state.selectedProvider) return next;
  return { ...next, existingAuthKind: auth.kind, existingAuthMasked: auth.masked, providerSaved: true };
}

/** Switches the shown agent: a fresh main chat and an empty composer. */
function switchAgent(state: AppState, agentId: string): AppState {
  if (agentId === state.activeAgentId) return state;
  return {
    ...state,
    activeAgentId: agentId,
    chats: { ...state.chats, [MAIN_CHAT_ID]: newChatRecord(MAIN_CHAT_ID, sessionKeyFor(agentId, MAIN_CHAT_ID)) },
    activeChatId: MAIN_CHAT_ID,
    chatInput: "",
    chatAttachments: [],
    messageQueue: [],
  };
}

function setAgents(state: AppState, agents: AppState["agents"]): AppState {
  const withAgents = { ...state, agents };
  if (agents.some((agent) => agent.id === state.activeAgentId)) return withAgents;
  return switchAgent(withAgents, agents[0]?.id ?? "main");
}

export function setupReducer(state: AppState, action: SetupAction): AppState {
  switch (action.type) {
    case "SET_CHANNEL_RUNNING":
      return action.channel === "whatsapp"
        ? patch(state, { whatsappRunning: action.running })
        : patch(state, { telegramRunning: action.running });
    case "SET_PROVIDER":
      return setProvider(state, action.provider);
    case "SET_API_KEY":
      return patch(state, { apiKey: action.apiKey, providerSaved: false });
    case "APPEND_WHATSAPP_OUTPUT":
      return { ...state, whatsappOutput: keepLastLines(state.whatsappOutput + action.text, WHATSAPP_OUTPUT_LINES) };
    case "RESET_CHANNEL":
      return resetChannel(state, action.channel);
    case "SET_STATUS":
      return patch(state, { status: action.status, setupFailed: action.failed ?? false });
    case "APPEND_LOG":
      return action.text === "" ? state : { ...state, log: state.log + action.text };
    case "RESET_SETUP":
      return resetSetup(state);
    case "HYDRATE_CHECKLIST":
      return hydrateChecklist(state, action);
    case "HYDRATE_PROVIDER":
      return hydrateProvider(state, action.provider, action.kind, action.masked);
    case "CACHE_PROVIDER_AUTH":
      return cacheProviderAuth(state, action);
    case "SET_PERSONA_FIELD": {
      const persona = patch(state.persona, { [action.field]: action.value });
      const clearsPreset = action.field === "nature" || action.field === "vibe" || action.field === "emoji";
      return patch(state, { persona, ...(clearsPreset ? { personaPresetId: null } : {}) });
    }
    case "SET_PERSONA_PRESET":
      return {
        ...state,
        personaPresetId: action.presetId,
        customPersonaExpanded: false,
        persona: { ...state.persona, nature: action.nature, vibe: action.vibe },
      };
    case "SET_CUSTOM_PERSONA_EXPANDED":
      if (!action.expanded) return patch(state, { customPersonaExpanded: false });
      return {
        ...state,
        customPersonaExpanded: true,
        personaPresetId: null,
        persona: { ...state.persona, nature: "", vibe: "" },
      };
    case "SET_AUTH_SESSION":
      return { ...state, authSession: action.session, authLoading: false, authError: null };
    case "SET_AUTH_ERROR":
      return patch(state, { authError: action.error, authLoading: false });
    case "SET_AGENTS":
      return setAgents(state, action.agents);
    case "SET_ACTIVE_AGENT":
      return switchAgent(state, action.agentId);
  }
}
