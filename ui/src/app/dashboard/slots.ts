// The views other areas mount into the dashboard, and the inputs each one
// gets. The dashboard hosts them; the areas build them. A view left out of
// `DashboardViews` shows a quiet placeholder in its place.

import type { ComponentType, Dispatch } from "react";
import type { AppAction } from "@/state/actions";
import type { AgentSummary, AppState, ChatAttachment, QueuedMessage } from "@/state/app-state";
import type { ChatViewProps } from "../chat/chat-view";
import type { SetupCheckReport } from "@/state/app-state";

/** The chat controller's bindings, handed from the page through the dashboard unchanged. */
export interface ChatBindings {
  onChatInputChange?: (text: string) => void;
  onAddAttachment?: (attachment: ChatAttachment) => void;
  onRemoveAttachment?: (id: string) => void;
  /** Sends the text, or the composer's input when none is given (or queues it while busy). */
  onSendMessage?: (text?: string) => void | Promise<void>;
  /** Given only while the gateway is connected. */
  onStopAgent?: () => void;
  onLoadMoreChatHistory?: () => void | Promise<void>;
  chatLoadingMore?: boolean;
  chatHasMore?: boolean;
  onTestHistoryLoad?: () => void;
  messageQueue?: QueuedMessage[];
  onCancelQueuedMessage?: (id: string) => void;
  onClearQueue?: () => void;
}

/** The chat view's inputs, as the chat area defines them. */
export type { ChatViewProps };

/** The skills view's inputs, with the three lists the dashboard loads. */
export interface SkillsViewProps {
  skills: unknown[];
  loading: boolean;
  onRefresh: () => void;
  customSkills: unknown[];
  customSkillsLoading: boolean;
  onRefreshCustomSkills: () => void;
  agentSkills: unknown[];
  agentSkillsLoading: boolean;
  onRefreshAgentSkills?: () => void;
  agentName: string;
  agents: AgentSummary[];
  activeAgentId: string;
  onNotifySkillChange?: (skillName: string, action: "installed" | "removed") => void;
  debug: boolean;
  devMode: boolean;
  userEmail?: string;
}

/** The six profile documents by their field in the agent profile. */
export type ProfileSection = "identity_md" | "soul_md" | "user_md" | "agents_md" | "tools_md" | "heartbeat_md";

export interface ProfileViewProps {
  /** The document to show, or null for the view's own hint. */
  activeSection: ProfileSection | null;
  activeAgentId: string;
}

/** The setup flows' bindings for the provider and model sections. */
export interface ProviderBindings {
  onClaudeSignIn?: () => void;
  onGoogleSignIn?: () => void;
  onManagedProviderSetup?: () => Promise<void> | void;
  onRerunSetup?: () => void;
  /** What the last "Re-run setup" found. */
  setupCheck?: SetupCheckReport | null;
  /** Why the managed provider still uses the previous account's key, shown beside the credit. */
  managedKeyRenewal?: string | null;
  /** Runs the managed key's renewal alone again. */
  onRetryManagedKeyRenewal?: () => void;
}

/** The channel flows' bindings for the channel section. */
export interface ChannelBindings {
  onLaunchWhatsApp?: (allowFrom: string) => void;
  onLaunchTelegram?: (token: string) => void;
  onCancelChannelSetup?: (channel: string) => void;
  onChannelLogout?: (channel: string) => void;
  onApproveTelegramPairing?: (code: string) => Promise<void> | void;
  onRejectTelegramPairing?: (code: string) => void;
  onWhatsAppRelink?: () => void;
  onSaveAllowlist?: (channel: string, allowFrom: string) => void;
  onEditingAllowlistChange?: (channel: string) => void;
}

/** The provider, model and channel sections of the settings tab. */
export interface SettingsSectionsProps extends ProviderBindings, ChannelBindings {
  state: AppState;
  dispatch: Dispatch<AppAction>;
  /** null shows every section; "provider", "model" or "channels" shows that one; anything else none. */
  activeSection: string | null;
}

export interface BugReportModalProps {
  open: boolean;
  onClose: () => void;
  screenshot: string | null;
  appVersion: string | null;
  tidewellVersion: string | null;
  isDev: boolean;
  authEmail: string | null;
}

export interface DashboardViews {
  ChatView?: ComponentType<ChatViewProps>;
  SkillsView?: ComponentType<SkillsViewProps>;
  ProfileDocumentsView?: ComponentType<ProfileViewProps>;
  /** Provider, model and channel sections; each shows only what `activeSection` picks. */
  SettingsSections?: ComponentType<SettingsSectionsProps>;
  MemorySettings?: ComponentType;
  MobileAccess?: ComponentType;
  BugReportModal?: ComponentType<BugReportModalProps>;
}
