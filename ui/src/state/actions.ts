// Every change to the interface's state is one of these actions.

import type {
  AgentSummary,
  AppMode,
  AuthSession,
  ChatAttachment,
  ChatMessage,
  ChecklistStatus,
  FinishChecklist,
  InstallChecklist,
  Persona,
  ProviderAuth,
  QueuedMessage,
  SetupCheckReport,
  StreamingPhase,
  Tab,
  TelegramPairingRequest,
  TidewellDetection,
} from "./app-state";

/**
 * A streamed text as its sender keeps it in pieces (see text-pieces.ts): the
 * pieces before a delta and after it. A store whose streamed text is held in
 * the pieces `from` keeps `to` rather than appending the delta to pieces of
 * its own: the text is then held once, not once by the sender and again by
 * the store.
 */
export interface SenderPieces {
  from: readonly string[];
  to: readonly string[];
}

/** Actions that copy their payload into fields. */
export type FieldAction =
  | { type: "SET_MODE"; mode: AppMode }
  | { type: "SET_TAB"; tab: Tab }
  | { type: "SET_TIDEWELL_DETECTION"; detection: TidewellDetection | null }
  | { type: "CLEAR_TIDEWELL_DETECTION" }
  | { type: "SET_GATEWAY_HEALTHY"; healthy: boolean }
  | { type: "SET_STEP"; step: number }
  | { type: "SET_RUNNING"; isRunning: boolean }
  | { type: "UPDATE_CHECKLIST"; item: keyof InstallChecklist; status: ChecklistStatus }
  | { type: "SET_INSTALL_DONE"; installDone: boolean }
  | { type: "UPDATE_FINISH_CHECKLIST"; item: keyof FinishChecklist; status: ChecklistStatus }
  | { type: "SET_FINISH_DONE"; finishDone: boolean }
  | { type: "SET_MODEL"; model: string }
  | { type: "SET_CHANNEL"; channel: string }
  | { type: "SET_PROVIDER_SAVED"; providerSaved: boolean }
  | { type: "SET_PROVIDER_CONFIGURED"; configured: boolean }
  | { type: "SET_CLAUDE_SIGNIN_STARTED"; started: boolean }
  | { type: "SET_WHATSAPP_DONE"; whatsappDone: boolean }
  | { type: "CLEAR_WHATSAPP_OUTPUT" }
  | { type: "SET_TELEGRAM_DONE"; telegramDone: boolean }
  | { type: "SET_TELEGRAM_VALIDATED"; validated: boolean }
  | { type: "SET_TELEGRAM_TOKEN"; token: string }
  | { type: "SET_TELEGRAM_PAIRING_REQUESTS"; requests: TelegramPairingRequest[] }
  | { type: "SET_WHATSAPP_ALLOW_FROM"; allowFrom: string }
  | { type: "SET_TELEGRAM_ALLOW_FROM"; allowFrom: string }
  | { type: "SET_WHATSAPP_RELINKING"; relinking: boolean }
  | { type: "SET_EDITING_ALLOWLIST"; channel: string }
  | { type: "SET_CHANNEL_DISCONNECTING"; channel: string }
  | { type: "SET_CHAT_INPUT"; input: string }
  | { type: "REMOVE_CHAT_ATTACHMENT"; id: string }
  | { type: "CLEAR_CHAT_ATTACHMENTS" }
  | { type: "CLEAR_STREAMING"; chatId: string }
  | { type: "SET_CHAT_ERROR"; chatId: string; error: string | null }
  | { type: "ENQUEUE_MESSAGE"; message: QueuedMessage }
  | { type: "REMOVE_QUEUED_MESSAGE"; id: string }
  | { type: "CLEAR_QUEUE" }
  | { type: "SET_DEBUG"; debug: boolean }
  | { type: "SET_DEV_MODE"; enabled: boolean }
  | { type: "SET_APP_ENVIRONMENT"; isDev: boolean; updatesEnabled: boolean; runningFromApplications: boolean }
  | { type: "INCREMENT_USAGE_REFRESH" }
  | { type: "SET_PERSONA_SAVED"; saved: boolean }
  | { type: "SET_IDENTITY_FILLED"; filled: boolean }
  | { type: "SET_SETUP_CHECK"; report: SetupCheckReport | null }
  | { type: "CLEAR_AUTH_SESSION" }
  | { type: "SET_AUTH_LOADING"; loading: boolean }
  | { type: "SET_AUTH_CHECKED"; checked: boolean };

export interface HydrateChecklistConfig {
  hasGatewayMode: boolean;
  hasGatewayToken: boolean;
  hasResponsesEnabled: boolean;
  hasHooks: boolean;
}

/** Setup, provider, channel, persona, account and agent actions with rules of their own. */
export type SetupAction =
  | { type: "SET_CHANNEL_RUNNING"; channel: string; running: boolean }
  | { type: "SET_PROVIDER"; provider: string }
  | { type: "SET_API_KEY"; apiKey: string }
  | { type: "APPEND_WHATSAPP_OUTPUT"; text: string }
  | { type: "RESET_CHANNEL"; channel: string }
  | { type: "SET_STATUS"; status: string; failed?: boolean }
  | { type: "APPEND_LOG"; text: string }
  | { type: "RESET_SETUP" }
  | {
      type: "HYDRATE_CHECKLIST";
      npm: boolean;
      bun: boolean;
      git: boolean;
      tidewell: boolean;
      workspace: boolean;
      config?: HydrateChecklistConfig;
    }
  | { type: "HYDRATE_PROVIDER"; provider: string; kind: string; masked: string }
  | { type: "CACHE_PROVIDER_AUTH"; provider: string; auth: ProviderAuth | null }
  | { type: "SET_PERSONA_FIELD"; field: keyof Persona; value: string }
  | { type: "SET_PERSONA_PRESET"; presetId: string; nature: string; vibe: string }
  | { type: "SET_CUSTOM_PERSONA_EXPANDED"; expanded: boolean }
  | { type: "SET_AUTH_SESSION"; session: AuthSession | null }
  | { type: "SET_AUTH_ERROR"; error: string | null }
  | { type: "SET_AGENTS"; agents: AgentSummary[] }
  | { type: "SET_ACTIVE_AGENT"; agentId: string };

/** Chat list, composer, run and history actions. */
export type ChatAction =
  | { type: "PUSH_MESSAGE"; chatId: string; message: ChatMessage }
  | { type: "CREATE_CHAT" }
  | { type: "CREATE_CHAT_WITH_ID"; id: string }
  | {
      type: "UPSERT_CHAT_SESSION";
      chatId: string;
      sessionKey: string;
      title?: string;
      updatedAt?: number;
      previewLabel?: string;
      previewReply?: string;
    }
  | { type: "SET_ACTIVE_CHAT"; chatId: string }
  | { type: "SET_CHAT_TITLE"; chatId: string; title: string }
  | { type: "DELETE_CHAT"; chatId: string }
  | { type: "ARCHIVE_CHAT"; chatId: string }
  | { type: "UNARCHIVE_CHAT"; chatId: string }
  | { type: "PRUNE_INACTIVE_SESSIONS"; activeChatIds: ReadonlySet<string> | readonly string[] }
  | { type: "ADD_CHAT_ATTACHMENT"; attachment: ChatAttachment }
  | { type: "SET_CHAT_BUSY"; chatId: string; busy: boolean }
  | { type: "APPEND_STREAMING_DELTA"; chatId: string; delta: string; pieces?: SenderPieces }
  | { type: "SET_STREAMING_PHASE"; chatId: string; phase: StreamingPhase }
  | { type: "SET_WORKING_REARM_COUNT"; chatId: string; count: number }
  | { type: "CLEAR_CHAT_ERROR_IF"; chatId: string; error: string }
  | {
      type: "SET_CHAT_MESSAGES";
      chatId: string;
      messages: ChatMessage[];
      generation: number;
      requestedLimit?: number;
      rawCount?: number;
    }
  | { type: "PREPEND_CHAT_MESSAGES"; chatId: string; messages: ChatMessage[]; hasMore?: boolean };

export type AppAction = FieldAction | SetupAction | ChatAction;
export type ActionType = AppAction["type"];
