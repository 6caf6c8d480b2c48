// Small helpers that keep the "same record when nothing changes" rule in one
// place.

import type { AppState, ChatRecord } from "./app-state";

/** A copy of `record` with `changes`, or `record` itself when no field differs. */
export function patch<T extends object>(record: T, changes: Partial<T>): T {
  for (const key of Object.keys(changes) as (keyof T)[]) {
    if (!Object.is(record[key], changes[key])) return { ...record, ...changes };
  }
  return record;
}

/**
 * Applies `change` to one chat. An unknown chat id, or a change that hands back
 * the same record, leaves the whole state as it is.
 */
export function updateChat(state: AppState, chatId: string, change: (chat: ChatRecord) => ChatRecord): AppState {
  const chat = Object.hasOwn(state.chats, chatId) ? state.chats[chatId] : undefined;
  if (!chat) return state;
  const next = change(chat);
  if (next === chat) return state;
  return { ...state, chats: { ...state.chats, [chatId]: next } };
}

export function hasChat(state: AppState, chatId: string): boolean {
  return Object.hasOwn(state.chats, chatId);
}

/** A copy of `record` without `key`, or `record` itself when it has none. */
export function without<T extends object, K extends keyof T>(record: T, key: K): T {
  if (!(key in record)) return record;
  const copy = { ...record };
  delete copy[key];
  return copy;
}
