// The interface's one state record and its parts. Records are never changed in
// place: the reducer builds new ones, or hands back the same one when nothing
// changes.

import { MAIN_CHAT_ID, sessionKeyFor } from "@/lib/session-keys";
import { NO_PIECES } from "@/lib/text-pieces";

export type AppMode = "loading" | "setup" | "app";
export type ChecklistStatus = "idle" | "running" | "done" | "failed";
export type StreamingPhase = null | "receiving" | "thinking" | "working";

export interface TidewellDetection {
  status: string;
  endpoint: string | null;
  message: string;
  logs_path: string | null;
}

export interface InstallChecklist {
  npm: ChecklistStatus;
  bun: ChecklistStatus;
  git: ChecklistStatus;
  tidewell: ChecklistStatus;
  workspace: ChecklistStatus;
}

export interface FinishChecklist {
  gatewayMode: ChecklistStatus;
  gatewayToken: ChecklistStatus;
  responsesEnabled: ChecklistStatus;
  hooks: ChecklistStatus;
}

export interface ProviderAuth {
  kind: string;
  masked: string;
}

export interface TelegramPairingRequest {
  id: string;
  code: string;
}

export interface Persona {
  userName: string;
  botName: string;
  nature: string;
  vibe: string;
  emoji: string;
}

export interface ChatMessage {
  role: "user" | "assistant";
  text: string;
  timestamp?: number;
  images?: string[];
  omittedImageCount?: number;
  provisional?: boolean;
  interrupted?: boolean;
  /** The page's copy of a reply the user stopped, as far as it had shown it: the history's copy of that turn takes its place. */
  stopped?: boolean;
  /** An error the gateway or the relay reported for a turn: no history holds it, so loads keep it in place. */
  errorReply?: boolean;
}

export interface ChatRecord {
  id: string;
  sessionKey: string;
  updatedAt: number;
  messages: ChatMessage[];
  generation: number;
  olderCount: number;
  hasMore: boolean;
  busy: boolean;
  streamingText: string;
  /**
   * The same text in the pieces it came in (see text-pieces.ts): what the
   * chat view reads of a long reply streaming in. Absent in a record made
   * elsewhere than newChatRecord.
   */
  streamingPieces?: readonly string[];
  error: string | null;
  streamingPhase: StreamingPhase;
  workingRearmCount: number;
  title?: string;
  previewLabel?: string;
  previewReply?: string;
  archived?: boolean;
}

export interface ChatAttachment {
  id: string;
  mimeType: string;
  filePath: string;
  fileName: string;
}

export interface QueuedMessage {
  id: string;
  chatId: string;
  text: string;
  attachments: ChatAttachment[];
  queuedAt: number;
}

export interface AuthUser {
  name?: string | null;
  email?: string | null;
  image?: string | null;
}

export interface AuthSession {
  token: string;
  user: AuthUser;
}

export interface AgentSummary {
  id: string;
  name: string;
  emoji: string;
  workspacePath: string;
}

/** What a set-up check found: the wizard's run, or a "Re-run setup" that came back to the dashboard. */
export interface SetupCheckReport {
  ok: boolean;
  text: string;
}

export type Tab = "chat" | "cron" | "background_tasks" | "skills" | "profile" | "usage" | "mailbox" | "settings";

export interface AppState {
  appMode: AppMode;
  activeTab: Tab;
  tidewellDetection: TidewellDetection | null;
  /**
   * The last detection or gateway start found the gateway healthy. The
   * configuration counts as finished (`finishDone`) only while this holds.
   */
  gatewayHealthy: boolean;
  step: number;
  selectedProvider: string;
  selectedModel: string;
  selectedChannel: string;
  apiKey: string;
  existingAuthKind: string;
  existingAuthMasked: string;
  providerSaved: boolean;
  /**
   * The gateway's configuration names the agents' model: set-up configured one
   * (the pipeline's managed-provider stage or the automatic save) or found one
   * the user set, in whatever form. The wizard is finished only with it.
   */
  providerConfigured: boolean;
  providerAuthCache: Record<string, ProviderAuth>;
  claudeSignInStarted: boolean;
  isRunning: boolean;
  installDone: boolean;
  finishDone: boolean;
  setupFailed: boolean;
  status: string;
  log: string;
  installChecklist: InstallChecklist;
  finishChecklist: FinishChecklist;
  whatsappRunning: boolean;
  telegramRunning: boolean;
  whatsappDone: boolean;
  telegramDone: boolean;
  whatsappOutput: string;
  whatsappAllowFrom: string;
  telegramAllowFrom: string;
  whatsappRelinking: boolean;
  telegramValidated: boolean;
  telegramToken: string;
  telegramPairingRequests: TelegramPairingRequest[];
  editingAllowlist: string;
  channelDisconnecting: string;
  persona: Persona;
  personaPresetId: string | null;
  personaSaved: boolean;
  /** The last set-up check's result line; null before one ended, while one runs, and after a sign-out. */
  setupCheck: SetupCheckReport | null;
  /**
   * The main agent's identity is filled in (its IDENTITY.md names it): the
   * wizard skips the persona step, and nothing writes the identity or sends
   * the first message again.
   */
  identityFilled: boolean;
  customPersonaExpanded: boolean;
  chats: Record<string, ChatRecord>;
  activeChatId: string;
  chatInput: string;
  chatAttachments: ChatAttachment[];
  messageQueue: QueuedMessage[];
  usageRefreshTrigger: number;
  activeAgentId: string;
  agents: AgentSummary[];
  authSession: AuthSession | null;
  authLoading: boolean;
  authError: string | null;
  authChecked: boolean;
  debug: boolean;
  devMode: boolean;
  isDev: boolean;
  updatesEnabled: boolean;
  runningFromApplications: boolean;
  /** True once the backend's application environment arrived (updates wait for it). */
  appEnvironmentKnown: boolean;
}

export const READY_STATUS = "Ready to start setup.";

export const idleInstallChecklist = (): InstallChecklist => ({
  npm: "idle",
  bun: "idle",
  git: "idle",
  tidewell: "idle",
  workspace: "idle",
});

export const idleFinishChecklist = (): FinishChecklist => ({
  gatewayMode: "idle",
  gatewayToken: "idle",
  responsesEnabled: "idle",
  hooks: "idle",
});

export const emptyPersona = (): Persona => ({ userName: "", botName: "", nature: "", vibe: "", emoji: "" });

export function newChatRecord(id: string, sessionKey: string, updatedAt: number = Date.now()): ChatRecord {
  return {
    id,
    sessionKey,
    updatedAt,
    messages: [],
    generation: 0,
    olderCount: 0,
    hasMore: true,
    busy: false,
    streamingText: "",
    streamingPieces: NO_PIECES,
    error: null,
    streamingPhase: null,
    workingRearmCount: 0,
  };
}

export function createInitialState(): AppState {
  return {
    appMode: "loading",
    activeTab: "chat",
    tidewellDetection: null,
    gatewayHealthy: false,
    step: 0,
    selectedProvider: "anthropic",
    selectedModel: "anthropic/claude-sonnet-4-6",
    selectedChannel: "whatsapp",
    apiKey: "",
    existingAuthKind: "",
    existingAuthMasked: "",
    providerSaved: false,
    providerConfigured: false,
    providerAuthCache: {},
    claudeSignInStarted: false,
    isRunning: false,
    installDone: false,
    finishDone: false,
    setupFailed: false,
    status: READY_STATUS,
    log: "",
    installChecklist: idleInstallChecklist(),
    finishChecklist: idleFinishChecklist(),
    whatsappRunning: false,
    telegramRunning: false,
    whatsappDone: false,
    telegramDone: false,
    whatsappOutput: "",
    whatsappAllowFrom: "",
    telegramAllowFrom: "",
    whatsappRelinking: false,
    telegramValidated: false,
    telegramToken: "",
    telegramPairingRequests: [],
    editingAllowlist: "",
    channelDisconnecting: "",
    persona: emptyPersona(),
    personaPresetId: null,
    personaSaved: false,
    setupCheck: null,
    identityFilled: false,
    customPersonaExpanded: false,
    chats: { [MAIN_CHAT_ID]: newChatRecord(MAIN_CHAT_ID, sessionKeyFor("main", MAIN_CHAT_ID)) },
    activeChatId: MAIN_CHAT_ID,
    chatInput: "",
    chatAttachments: [],
    messageQueue: [],
    usageRefreshTrigger: 0,
    activeAgentId: "main",
    agents: [],
    authSession: null,
    authLoading: false,
    authError: null,
    authChecked: false,
    debug: false,
    devMode: false,
    isDev: false,
    updatesEnabled: true,
    runningFromApplications: true,
    appEnvironmentKnown: false,
  };
}
