// Keeps the store's chats in step with the gateway: loads a chat's history
// (gateway first, the backend's transcript as fallback and as the source of
// images the gateway leaves out), pages older history in, lists the agent's
// sessions into the sidebar, prefetches a few messages of empty sessions and
// names sessions after their first exchange. Every load is best effort.

import { callBackend, createLogger, errorText, getTidewellChatConfig, readTranscript, renameTidewellSession } from "@/lib/backend";
import { agentIdOfSessionKey, canonicalSessionKey, chatIdForSessionKey, MAIN_CHAT_ID } from "@/lib/session-keys";
import { isHighSurrogate } from "@/lib/text-runs";
import type { AppAction, AppState, ChatMessage } from "@/state";
import { clampHistoryLimit, fetchHistoryOnce, fetchRawHistoryOnce, MAX_HISTORY_LIMIT } from "./fetch-history-once";
import type { GatewayClient } from "./gateway-client";
import type { GatewaySettings } from "./gateway-url";
import type { SocketFactory } from "./protocol";
import { convertHistoryEntries, hasOmittedImages, hydrateImages, normaliseHistory, removeRepeats, transcriptMessages } from "./history";

const log = createLogger("chat-history", "use-chat-history");

export interface HistorySyncHost {
  getState(): AppState;
  dispatch(action: AppAction): void;
  client(): GatewayClient | null;
  /** The chat and session of the run being awaited, if any. */
  run?(): { chatId: string; sessionKey: string } | null;
  /** The chat view shows a marker while older history loads. */
  onLoadingOlder?(loading: boolean): void;
  /** Opens the one-shot connections (tests pass a fake). */
  createSocket?: SocketFactory;
}

export interface ChatSessionSummary {
  sessionKey?: string;
  label?: string;
  updatedAt?: number;
  firstUserMessage?: string;
  firstAssistantMessage?: string;
}

const PAGE_STEP = 1_000;
const REFRESH_SYNC_AT_MS = [0, 500, 1_500];
const REFRESH_PREVIEWS_AT_MS = 2_500;

const entriesOf = (payload: unknown): unknown[] => {
  const messages = (payload as { messages?: unknown } | null)?.messages;
  return Array.isArray(messages) ? messages : [];
};

async function transcriptOf(limit: number, sessionKey: string, agentId?: string): Promise<ChatMessage[]> {
  return transcriptMessages(await readTranscript(limit, sessionKey, agentId));
}

/** Fills omitted images from the transcript; a failed read leaves the messages as they are. */
async function withImages(messages: ChatMessage[], limit: number, sessionKey: string, agentId?: string) {
  if (!hasOmittedImages(messages)) return messages;
  try {
    return hydrateImages(messages, await transcriptOf(limit, sessionKey, agentId));
  } catch {
    return messages;
  }
}

/**
 * What of the first reply goes with a request for a title. The title is made
 * from the user's message alone; the command only asks that a reply come
 * with it. A reply of megabytes, sent whole, held the page while it was
 * written out and passed over in parts just as that reply landed.
 */
export const TITLE_REPLY_CHARS = 1_000;
/**
 * What of the user's first message goes: the title is its first words after
 * any greeting, at most 40 bytes. A message over the command's limit was
 * refused, and asked again at every change of the chats.
 */
export const TITLE_MESSAGE_CHARS = 16_000;

/** The first `most` characters of `text`, never half a character. */
function textStart(text: string, most: number): string {
  if (text.length <= most) return text;
  return text.slice(0, isHighSurrogate(text.charCodeAt(most - 1)) ? most - 1 : most);
}

export class HistorySync {
  private readonly titled = new Set<string>();
  private pageTarget = 0;
  private loadingOlder = false;
  private previewsRunning = false;
  private refreshTimers: ReturnType<typeof setTimeout>[] = [];

  constructor(private readonly host: HistorySyncHost) {}

  private connectedClient(): GatewayClient | null {
    const client = this.host.client();
    return client && client.getState() === "connected" ? client : null;
  }

  /** Reloads the run's (else the active chat's) history over the page's client; the loaded messages, or null. */
  async reloadServerHistory(reason: string, generation?: number): Promise<ChatMessage[] | null> {
    const client = this.connectedClient();
    if (!client) return null;
    const state = this.host.getState();
    const run = this.host.run?.() ?? null;
    const chatId = run?.chatId ?? state.activeChatId;
    const chat = state.chats[chatId];
    const sessionKey = (run?.sessionKey || chat?.sessionKey || "").trim();
    if (!chat || sessionKey === "") return null;
    // The guard belongs to the chat being reloaded, which may not be the one on screen.
    const gen = generation ?? chat.generation;
    log.info(`Loading server history (${reason}), gen=${gen} chatId=${chatId}`);
    try {
      const entries = entriesOf(await client.request("chat.history", { sessionKey, limit: MAX_HISTORY_LIMIT }));
      const messages = await withImages(normaliseHistory(entries), MAX_HISTORY_LIMIT, sessionKey);
      this.host.dispatch({
        type: "SET_CHAT_MESSAGES",
        chatId,
        messages,
        generation: gen,
        requestedLimit: MAX_HISTORY_LIMIT,
        rawCount: entries.length,
      });
      log.info(`History load complete (${reason}): messages=${messages.length} raw=${entries.length}`);
      return messages;
    } catch (error) {
      log.warn(`History load failed (${reason}): ${errorText(error)}`);
      return null;
    }
  }

  /** The active chat's history over the page's client. */
  async fetchHistory(limit = MAX_HISTORY_LIMIT): Promise<{ messages: ChatMessage[]; rawCount: number }> {
    const client = this.connectedClient();
    if (!client) throw new Error("Gateway not connected");
    const state = this.host.getState();
    const sessionKey = state.chats[state.activeChatId]?.sessionKey ?? "";
    const entries = entriesOf(
      await client.request("chat.history", { sessionKey, limit: clampHistoryLimit(limit, MAX_HISTORY_LIMIT) }),
    );
    return { messages: normaliseHistory(entries), rawCount: entries.length };
  }

  /** The active chat's history by a one-shot connection, the transcript when that gives nothing. */
  async loadChatHistory(limit = MAX_HISTORY_LIMIT): Promise<void> {
    const state = this.host.getState();
    const chat = state.chats[state.activeChatId];
    if (!chat) return;
    const { id: chatId, generation, sessionKey } = chat;
    const agentId = state.activeAgentId;
    let fromGateway: ChatMessage[] = [];
    let rawCount = 0;
    let gatewayError: string | null = null;
    try {
      const settings = await getTidewellChatConfig<GatewaySettings>();
      const { entries } = await fetchRawHistoryOnce(settings, limit, sessionKey, this.host.createSocket);
      fromGateway = convertHistoryEntries(entries);
      rawCount = entries.length;
    } catch (error) {
      gatewayError = errorText(error);
    }
    let messages = fromGateway;
    let transcriptCount = 0;
    if (fromGateway.length === 0) {
      messages = await transcriptOf(limit, sessionKey, agentId).catch(() => []);
      transcriptCount = rawCount = messages.length;
    } else {
      messages = await withImages(fromGateway, limit, sessionKey, agentId);
    }
    messages = removeRepeats(messages);
    log.info(
      `history load: chatId=${chatId} gateway=${fromGateway.length} transcript=${transcriptCount} ` +
        `gatewayError=${gatewayError ?? "none"} final=${messages.length} raw=${rawCount}`,
    );
    this.host.dispatch({ type: "SET_CHAT_MESSAGES", chatId, messages, generation, requestedLimit: limit, rawCount });
    try {
      log.info(`chat debug written: ${await callBackend<string>("dump_tidewell_chat_debug")}`);
    } catch {
      // Diagnostics only.
    }
  }

  /** Pages older messages into the active chat (the chat view's "load more"). */
  async loadOlderHistory(): Promise<void> {
    if (this.loadingOlder) return;
    const state = this.host.getState();
    const chat = state.chats[state.activeChatId];
    if (!chat || chat.messages.length === 0) return;
    const target = Math.max(this.pageTarget + PAGE_STEP, chat.messages.length + PAGE_STEP);
    this.pageTarget = target;
    this.setLoadingOlder(true);
    try {
      const { messages, rawCount } = await this.loadPage(target, chat.sessionKey, state.activeAgentId);
      const loaded = await withImages(messages, target, chat.sessionKey, state.activeAgentId);
      const current = this.host.getState().chats[chat.id];
      if (!current) return;
      // An error reply is the page's own: no history holds it, and counted
      // as held it would hide the oldest message the page still lacks.
      const fresh = loaded.length - current.messages.filter((m) => !m.errorReply).length;
      // The gateway answers at most 1,000 entries: a page that adds nothing
      // cannot be followed by one that does, so the marker stops asking.
      const hasMore = fresh > 0 && rawCount >= Math.min(target, MAX_HISTORY_LIMIT);
      this.host.dispatch({
        type: "PREPEND_CHAT_MESSAGES",
        chatId: chat.id,
        messages: fresh > 0 ? loaded.slice(0, fresh) : [],
        hasMore,
      });
    } finally {
      this.setLoadingOlder(false);
    }
  }

  private async loadPage(target: number, sessionKey: string, agentId: string) {
    if (this.connectedClient()) {
      const page = await this.fetchHistory(target).catch(() => null);
      if (page && page.messages.length > 0) return page;
    }
    try {
      const settings = await getTidewellChatConfig<GatewaySettings>();
      const { entries } = await fetchRawHistoryOnce(settings, target, sessionKey, this.host.createSocket);
      const messages = removeRepeats(convertHistoryEntries(entries));
      if (messages.length > 0) return { messages, rawCount: entries.length };
    } catch {
      // The transcript below is the last source.
    }
    const messages = await transcriptOf(target, sessionKey, agentId).catch(() => []);
    return { messages, rawCount: messages.length };
  }

  private setLoadingOlder(loading: boolean): void {
    this.loadingOlder = loading;
    this.host.onLoadingOlder?.(loading);
  }

  async listSessions(agentId: string): Promise<ChatSessionSummary[]> {
    try {
      const sessions = await callBackend<unknown>("get_tidewell_active_chat_sessions", { agentId });
      return Array.isArray(sessions) ? (sessions as ChatSessionSummary[]) : [];
    } catch {
      return [];
    }
  }

  /** The agent's sessions into the sidebar; chats the gateway no longer lists are pruned. */
  async syncSessionList(): Promise<void> {
    const agentId = this.host.getState().activeAgentId;
    const prefix = `agent:${agentId}:`;
    const sessions = await this.listSessions(agentId);
    if (this.host.getState().activeAgentId !== agentId) return;
    const seen = new Set<string>();
    for (const session of sessions) {
      const sessionKey = canonicalSessionKey(session?.sessionKey);
      if (!sessionKey.startsWith(prefix)) continue;
      const chatId = chatIdForSessionKey(sessionKey);
      seen.add(chatId);
      this.host.dispatch({
        type: "UPSERT_CHAT_SESSION",
        chatId,
        sessionKey,
        ...(typeof session.label === "string" && { title: session.label }),
        ...(typeof session.updatedAt === "number" && session.updatedAt > 0 && { updatedAt: session.updatedAt }),
        ...(typeof session.firstUserMessage === "string" && { previewLabel: session.firstUserMessage }),
        ...(typeof session.firstAssistantMessage === "string" && { previewReply: session.firstAssistantMessage }),
      });
    }
    if (sessions.length > 0) this.host.dispatch({ type: "PRUNE_INACTIVE_SESSIONS", activeChatIds: seen });
  }

  /** A few messages of the newest sessions that show none yet, each over its own connection. */
  async loadSessionPreviews(maxChats = 10, maxMessages = 5): Promise<void> {
    if (this.previewsRunning) return;
    this.previewsRunning = true;
    try {
      const chats = Object.values(this.host.getState().chats)
        .filter((chat) => chat.sessionKey !== "" && chat.messages.length === 0)
        .sort((a, b) => (b.updatedAt || 0) - (a.updatedAt || 0))
        .slice(0, maxChats);
      if (chats.length === 0) return;
      let settings: GatewaySettings;
      try {
        settings = await getTidewellChatConfig<GatewaySettings>();
      } catch {
        return;
      }
      await Promise.all(
        chats.map(async ({ id, sessionKey }) => {
          const messages = await fetchHistoryOnce(settings, maxMessages, sessionKey, this.host.createSocket).catch(() => []);
          const current = this.host.getState().chats[id];
          if (messages.length === 0 || !current || current.messages.length > 0) return;
          this.host.dispatch({
            type: "SET_CHAT_MESSAGES",
            chatId: id,
            messages,
            generation: current.generation,
            requestedLimit: maxMessages,
          });
        }),
      );
    } finally {
      this.previewsRunning = false;
    }
  }

  /** The session list now and twice more as the gateway settles, then the previews. */
  refreshSessions(): void {
    this.cancelRefresh();
    for (const at of REFRESH_SYNC_AT_MS) this.refreshTimers.push(setTimeout(() => void this.syncSessionList(), at));
    this.refreshTimers.push(setTimeout(() => void this.loadSessionPreviews(), REFRESH_PREVIEWS_AT_MS));
  }

  /** Names each untitled chat once after its first exchange. */
  nameSessions(): void {
    const state = this.host.getState();
    if (state.appMode !== "app") return;
    for (const chat of Object.values(state.chats)) {
      if (chat.id === MAIN_CHAT_ID || chat.title?.trim() || chat.busy || chat.archived || this.titled.has(chat.id)) continue;
      const firstUser = chat.messages.find((m) => m.role === "user");
      const firstReply = chat.messages.find((m) => m.role === "assistant");
      if (!firstUser || !firstReply) continue;
      this.titled.add(chat.id);
      const firstMessage = textStart(firstUser.text, TITLE_MESSAGE_CHARS);
      const firstReplyStart = textStart(firstReply.text, TITLE_REPLY_CHARS);
      void this.nameSession(chat.id, chat.sessionKey, firstMessage, firstReplyStart);
    }
  }

  private async nameSession(chatId: string, sessionKey: string, firstMessage: string, firstReply: string) {
    let title: string;
    try {
      // Only a text names a session (browser mode answers other commands with an empty result).
      const answer = await callBackend<unknown>("generate_session_title", { firstMessage, firstReply });
      title = typeof answer === "string" ? answer.trim() : "";
    } catch {
      this.titled.delete(chatId);
      return;
    }
    // A name the user gave meanwhile stays.
    const chat = this.host.getState().chats[chatId];
    if (title === "" || !chat || chat.title?.trim()) return;
    this.host.dispatch({ type: "SET_CHAT_TITLE", chatId, title });
    if (sessionKey === "") return;
    await renameTidewellSession(sessionKey, title, agentIdOfSessionKey(sessionKey)).catch(() => {});
  }

  cancelRefresh(): void {
    for (const timer of this.refreshTimers) clearTimeout(timer);
    this.refreshTimers = [];
  }

  dispose(): void {
    this.cancelRefresh();
  }
}
