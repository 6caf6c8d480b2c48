// The one reducer of the interface's state: pure and total. An unknown action
// type, or an action that changes nothing, hands back the very same record so
// unaffected screens do not re-render.

import { NO_PIECES } from "@/lib/text-pieces";
import type { AppAction, ChatAction, FieldAction, SetupAction } from "./actions";
import type { AppState } from "./app-state";
import { chatReducer } from "./chat-reducer";
import { patch, updateChat } from "./patch";
import { setupReducer } from "./setup-reducer";

/**
 * A configuration is finished only with a gateway that answered healthy, so a
 * gateway found down takes the finished mark with it.
 */
function withGatewayHealth(state: AppState, healthy: boolean): AppState {
  return patch(state, { gatewayHealthy: healthy, finishDone: state.finishDone && healthy });
}

/** Actions that copy their payload into fields. */
function fieldReducer(state: AppState, action: FieldAction): AppState {
  switch (action.type) {
    case "SET_MODE":
      return patch(state, { appMode: action.mode });
    case "SET_TAB":
      return patch(state, { activeTab: action.tab });
    case "SET_TIDEWELL_DETECTION":
      return withGatewayHealth(
        patch(state, { tidewellDetection: action.detection }),
        action.detection?.status === "running_healthy",
      );
    case "CLEAR_TIDEWELL_DETECTION":
      return withGatewayHealth(patch(state, { tidewellDetection: null }), false);
    case "SET_GATEWAY_HEALTHY":
      return withGatewayHealth(state, action.healthy);
    case "SET_STEP":
      return patch(state, { step: action.step });
    case "SET_RUNNING":
      return patch(state, { isRunning: action.isRunning });
    case "UPDATE_CHECKLIST":
      return patch(state, { installChecklist: patch(state.installChecklist, { [action.item]: action.status }) });
    case "SET_INSTALL_DONE":
      return patch(state, { installDone: action.installDone });
    case "UPDATE_FINISH_CHECKLIST":
      return patch(state, { finishChecklist: patch(state.finishChecklist, { [action.item]: action.status }) });
    case "SET_FINISH_DONE":
      return patch(state, { finishDone: action.finishDone && state.gatewayHealthy });
    case "SET_MODEL":
      return patch(state, { selectedModel: action.model });
    case "SET_CHANNEL":
      return patch(state, { selectedChannel: action.channel });
    case "SET_PROVIDER_SAVED":
      return patch(state, { providerSaved: action.providerSaved });
    case "SET_PROVIDER_CONFIGURED":
      return patch(state, { providerConfigured: action.configured });
    case "SET_CLAUDE_SIGNIN_STARTED":
      return patch(state, { claudeSignInStarted: action.started });
    case "SET_WHATSAPP_DONE":
      return patch(state, { whatsappDone: action.whatsappDone });
    case "CLEAR_WHATSAPP_OUTPUT":
      return patch(state, { whatsappOutput: "" });
    case "SET_TELEGRAM_DONE":
      return patch(state, { telegramDone: action.telegramDone });
    case "SET_TELEGRAM_VALIDATED":
      return patch(state, { telegramValidated: action.validated });
    case "SET_TELEGRAM_TOKEN":
      return patch(state, { telegramToken: action.token });
    case "SET_TELEGRAM_PAIRING_REQUESTS":
      return patch(state, { telegramPairingRequests: action.requests });
    case "SET_WHATSAPP_ALLOW_FROM":
      return patch(state, { whatsappAllowFrom: action.allowFrom });
    case "SET_TELEGRAM_ALLOW_FROM":
      return patch(state, { telegramAllowFrom: action.allowFrom });
    case "SET_WHATSAPP_RELINKING":
      return patch(state, { whatsappRelinking: action.relinking });
    case "SET_EDITING_ALLOWLIST":
      return patch(state, { editingAllowlist: action.channel });
    case "SET_CHANNEL_DISCONNECTING":
      return patch(state, { channelDisconnecting: action.channel });
    case "SET_CHAT_INPUT":
      return patch(state, { chatInput: action.input });
    case "REMOVE_CHAT_ATTACHMENT": {
      const kept = state.chatAttachments.filter((a) => a.id !== action.id);
      return kept.length === state.chatAttachments.length ? state : { ...state, chatAttachments: kept };
    }
    case "CLEAR_CHAT_ATTACHMENTS":
      return state.chatAttachments.length === 0 ? state : { ...state, chatAttachments: [] };
    case "CLEAR_STREAMING":
      return updateChat(state, action.chatId, (chat) =>
        patch(chat, { streamingText: "", ...(chat.streamingPieces !== undefined && { streamingPieces: NO_PIECES }) }),
      );
    case "SET_CHAT_ERROR":
      return updateChat(state, action.chatId, (chat) => patch(chat, { error: action.error }));
    case "ENQUEUE_MESSAGE":
      return { ...state, messageQueue: [...state.messageQueue, action.message] };
    case "REMOVE_QUEUED_MESSAGE": {
      const kept = state.messageQueue.filter((m) => m.id !== action.id);
      return kept.length === state.messageQueue.length ? state : { ...state, messageQueue: kept };
    }
    case "CLEAR_QUEUE":
      return state.messageQueue.length === 0 ? state : { ...state, messageQueue: [] };
    case "SET_DEBUG":
      return patch(state, { debug: action.debug });
    case "SET_DEV_MODE":
      return patch(state, { devMode: action.enabled });
    case "SET_APP_ENVIRONMENT":
      return patch(state, {
        isDev: action.isDev,
        updatesEnabled: action.updatesEnabled,
        runningFromApplications: action.runningFromApplications,
        appEnvironmentKnown: true,
      });
    case "INCREMENT_USAGE_REFRESH":
      return { ...state, usageRefreshTrigger: state.usageRefreshTrigger + 1 };
    case "SET_PERSONA_SAVED":
      return patch(state, { personaSaved: action.saved });
    case "SET_IDENTITY_FILLED":
      return patch(state, { identityFilled: action.filled });
    case "SET_SETUP_CHECK":
      return patch(state, { setupCheck: action.report });
    case "CLEAR_AUTH_SESSION":
      return patch(state, { authSession: null });
    case "SET_AUTH_LOADING":
      return patch(state, { authLoading: action.loading });
    case "SET_AUTH_CHECKED":
      return patch(state, { authChecked: action.checked });
  }
}

// Each table must name exactly the types of its union, so the compiler
// catches an action that no rule handles.
const FIELD_TYPES = {
  SET_MODE: true,
  SET_TAB: true,
  SET_TIDEWELL_DETECTION: true,
  CLEAR_TIDEWELL_DETECTION: true,
  SET_GATEWAY_HEALTHY: true,
  SET_STEP: true,
  SET_RUNNING: true,
  UPDATE_CHECKLIST: true,
  SET_INSTALL_DONE: true,
  UPDATE_FINISH_CHECKLIST: true,
  SET_FINISH_DONE: true,
  SET_MODEL: true,
  SET_CHANNEL: true,
  SET_PROVIDER_SAVED: true,
  SET_PROVIDER_CONFIGURED: true,
  SET_CLAUDE_SIGNIN_STARTED: true,
  SET_WHATSAPP_DONE: true,
  CLEAR_WHATSAPP_OUTPUT: true,
  SET_TELEGRAM_DONE: true,
  SET_TELEGRAM_VALIDATED: true,
  SET_TELEGRAM_TOKEN: true,
  SET_TELEGRAM_PAIRING_REQUESTS: true,
  SET_WHATSAPP_ALLOW_FROM: true,
  SET_TELEGRAM_ALLOW_FROM: true,
  SET_WHATSAPP_RELINKING: true,
  SET_EDITING_ALLOWLIST: true,
  SET_CHANNEL_DISCONNECTING: true,
  SET_CHAT_INPUT: true,
  REMOVE_CHAT_ATTACHMENT: true,
  CLEAR_CHAT_ATTACHMENTS: true,
  CLEAR_STREAMING: true,
  SET_CHAT_ERROR: true,
  ENQUEUE_MESSAGE: true,
  REMOVE_QUEUED_MESSAGE: true,
  CLEAR_QUEUE: true,
  SET_DEBUG: true,
  SET_DEV_MODE: true,
  SET_APP_ENVIRONMENT: true,
  INCREMENT_USAGE_REFRESH: true,
  SET_PERSONA_SAVED: true,
  SET_IDENTITY_FILLED: true,
  SET_SETUP_CHECK: true,
  CLEAR_AUTH_SESSION: true,
  SET_AUTH_LOADING: true,
  SET_AUTH_CHECKED: true,
} satisfies Record<FieldAction["type"], true>;

const SETUP_TYPES = {
  SET_CHANNEL_RUNNING: true,
  SET_PROVIDER: true,
  SET_API_KEY: true,
  APPEND_WHATSAPP_OUTPUT: true,
  RESET_CHANNEL: true,
  SET_STATUS: true,
  APPEND_LOG: true,
  RESET_SETUP: true,
  HYDRATE_CHECKLIST: true,
  HYDRATE_PROVIDER: true,
  CACHE_PROVIDER_AUTH: true,
  SET_PERSONA_FIELD: true,
  SET_PERSONA_PRESET: true,
  SET_CUSTOM_PERSONA_EXPANDED: true,
  SET_AUTH_SESSION: true,
  SET_AUTH_ERROR: true,
  SET_AGENTS: true,
  SET_ACTIVE_AGENT: true,
} satisfies Record<SetupAction["type"], true>;

const CHAT_TYPES = {
  PUSH_MESSAGE: true,
  CREATE_CHAT: true,
  CREATE_CHAT_WITH_ID: true,
  UPSERT_CHAT_SESSION: true,
  SET_ACTIVE_CHAT: true,
  SET_CHAT_TITLE: true,
  DELETE_CHAT: true,
  ARCHIVE_CHAT: true,
  UNARCHIVE_CHAT: true,
  PRUNE_INACTIVE_SESSIONS: true,
  ADD_CHAT_ATTACHMENT: true,
  SET_CHAT_BUSY: true,
  APPEND_STREAMING_DELTA: true,
  SET_STREAMING_PHASE: true,
  SET_WORKING_REARM_COUNT: true,
  CLEAR_CHAT_ERROR_IF: true,
  SET_CHAT_MESSAGES: true,
  PREPEND_CHAT_MESSAGES: true,
} satisfies Record<ChatAction["type"], true>;

export function appReducer(state: AppState, action: AppAction): AppState {
  // Actions also arrive from untyped callbacks; anything unknown is ignored.
  const type = (action as { type?: unknown } | null)?.type;
  if (typeof type !== "string") return state;
  if (Object.hasOwn(FIELD_TYPES, type)) return fieldReducer(state, action as FieldAction);
  if (Object.hasOwn(SETUP_TYPES, type)) return setupReducer(state, action as SetupAction);
  if (Object.hasOwn(CHAT_TYPES, type)) return chatReducer(state, action as ChatAction);
  return state;
}
