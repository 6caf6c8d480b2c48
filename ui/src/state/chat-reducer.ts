// Rules of the chat list, composer, run and history actions. Every
// chat-scoped action on a chat that no longer exists is ignored: answers from
// the backend and the gateway may arrive after the chat was deleted.

import { MAIN_CHAT_ID, NEW_CHAT_ID, newChatId, sessionKeyFor } from "@/lib/session-keys";
import { appendPiece, NO_PIECES, piecesLength, piecesText } from "@/lib/text-pieces";
import type { ChatAction } from "./actions";
import { newChatRecord, type AppState, type ChatRecord } from "./app-state";
import { mergeHistory } from "./chat-history";
import { hasChat, patch, updateChat, without } from "./patch";

const MAX_ATTACHMENTS = 5;

function createChat(state: AppState, id: string): AppState {
  return {
    ...state,
    chats: { ...state.chats, [id]: newChatRecord(id, sessionKeyFor(state.activeAgentId, id)) },
    activeChatId: id,
  };
}

/** Trimmed text, or undefined for an empty or missing one. */
function present(text: string | undefined): string | undefined {
  const trimmed = text?.trim();
  return trimmed ? trimmed : undefined;
}

function upsertChatSession(state: AppState, action: Extract<ChatAction, { type: "UPSERT_CHAT_SESSION" }>): AppState {
  const chatId = action.chatId.trim();
  const sessionKey = action.sessionKey.trim();
  if (!chatId || !sessionKey) return state;
  const title = present(action.title);
  const previewLabel = present(action.previewLabel);
  const previewReply = present(action.previewReply);
  const updatedAt = action.updatedAt ? action.updatedAt : undefined;
  if (!hasChat(state, chatId)) {
    const record: ChatRecord = newChatRecord(chatId, sessionKey, updatedAt ?? Date.now());
    if (title !== undefined) record.title = title;
    if (previewLabel !== undefined) record.previewLabel = previewLabel;
    if (previewReply !== undefined) record.previewReply = previewReply;
    return { ...state, chats: { ...state.chats, [chatId]: record } };
  }
  return updateChat(state, chatId, (chat) =>
    patch(chat, {
      sessionKey,
      ...(title !== undefined && { title }),
      ...(updatedAt !== undefined && { updatedAt }),
      ...(previewLabel !== undefined && { previewLabel }),
      ...(previewReply !== undefined && { previewReply }),
    }),
  );
}

function deleteChat(state: AppState, chatId: string): AppState {
  if (!hasChat(state, chatId)) return state;
  const chats = { ...state.chats };
  delete chats[chatId];
  let activeChatId = state.activeChatId;
  if (activeChatId === chatId) {
    const remaining = Object.keys(chats);
    activeChatId = hasChat({ ...state, chats }, MAIN_CHAT_ID) ? MAIN_CHAT_ID : (remaining[0] ?? NEW_CHAT_ID);
  }
  return { ...state, chats, activeChatId };
}

function archiveChat(state: AppState, chatId: string): AppState {
  if (chatId === MAIN_CHAT_ID || !hasChat(state, chatId)) return state;
  const next = updateChat(state, chatId, (chat) => patch(chat, { archived: true }));
  return state.activeChatId === chatId ? patch(next, { activeChatId: MAIN_CHAT_ID }) : next;
}

function pruneInactiveSessions(state: AppState, activeChatIds: ReadonlySet<string> | readonly string[]): AppState {
  const listed = new Set(activeChatIds);
  const prefix = `agent:${state.activeAgentId}:`;
  const stale = (chat: ChatRecord) =>
    chat.id !== MAIN_CHAT_ID &&
    chat.id !== state.activeChatId &&
    !listed.has(chat.id) &&
    Boolean(chat.title || chat.previewLabel || chat.previewReply) &&
    chat.sessionKey.startsWith(prefix);
  const kept = Object.entries(state.chats).filter(([, chat]) => !stale(chat));
  if (kept.length === Object.keys(state.chats).length) return state;
  return { ...state, chats: Object.fromEntries(kept) };
}

export function chatReducer(state: AppState, action: ChatAction): AppState {
  switch (action.type) {
    case "PUSH_MESSAGE":
      return updateChat(state, action.chatId, (chat) => ({
        ...chat,
        messages: [...chat.messages, action.message],
        generation: chat.generation + 1,
        updatedAt: Date.now(),
      }));
    case "CREATE_CHAT":
      return createChat(state, newChatId());
    case "CREATE_CHAT_WITH_ID":
      return hasChat(state, action.id) ? state : createChat(state, action.id);
    case "UPSERT_CHAT_SESSION":
      return upsertChatSession(state, action);
    case "SET_ACTIVE_CHAT":
      if (action.chatId !== NEW_CHAT_ID && !hasChat(state, action.chatId)) return state;
      return patch(state, { activeChatId: action.chatId });
    case "SET_CHAT_TITLE": {
      const title = action.title.trim();
      return updateChat(state, action.chatId, (chat) => (title ? patch(chat, { title }) : without(chat, "title")));
    }
    case "DELETE_CHAT":
      return deleteChat(state, action.chatId);
    case "ARCHIVE_CHAT":
      return archiveChat(state, action.chatId);
    case "UNARCHIVE_CHAT":
      return updateChat(state, action.chatId, (chat) => without(chat, "archived"));
    case "PRUNE_INACTIVE_SESSIONS":
      return pruneInactiveSessions(state, action.activeChatIds);
    case "ADD_CHAT_ATTACHMENT":
      if (state.chatAttachments.length >= MAX_ATTACHMENTS) return state;
      return { ...state, chatAttachments: [...state.chatAttachments, action.attachment] };
    case "SET_CHAT_BUSY":
      return updateChat(state, action.chatId, (chat) =>
        patch(chat, action.busy ? { busy: true } : { busy: false, workingRearmCount: 0 }),
      );
    case "APPEND_STREAMING_DELTA":
      // An empty delta changes nothing (and two texts of one length compare by their characters).
      if (action.delta === "") return state;
      return updateChat(state, action.chatId, (chat) => {
        // Pieces that do not hold the text (a record made without them) start from the text.
        const kept = chat.streamingPieces ?? NO_PIECES;
        const from = piecesLength(kept) === chat.streamingText.length ? kept : [chat.streamingText];
        // Pieces its sender keeps, going on from these, are kept as they are: the text is held once.
        const pieces = action.pieces?.from === from ? action.pieces.to : appendPiece(from, action.delta);
        return patch(chat, { streamingText: piecesText(pieces), streamingPieces: pieces });
      });
    case "SET_STREAMING_PHASE":
      return updateChat(state, action.chatId, (chat) => patch(chat, { streamingPhase: action.phase }));
    case "SET_WORKING_REARM_COUNT":
      return updateChat(state, action.chatId, (chat) => patch(chat, { workingRearmCount: action.count }));
    case "CLEAR_CHAT_ERROR_IF":
      return updateChat(state, action.chatId, (chat) => (chat.error === action.error ? patch(chat, { error: null }) : chat));
    case "SET_CHAT_MESSAGES":
      return updateChat(state, action.chatId, (chat) =>
        chat.generation === action.generation ? mergeHistory(chat, action) : chat,
      );
    case "PREPEND_CHAT_MESSAGES":
      return updateChat(state, action.chatId, (chat) => ({
        ...chat,
        messages: [...action.messages, ...chat.messages],
        olderCount: chat.olderCount + action.messages.length,
        hasMore: action.hasMore ?? chat.hasMore,
      }));
  }
}
