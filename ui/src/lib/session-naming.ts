// How the sidebar names, dates and orders the chats of the active agent.

import type { ChatRecord } from "@/state";
import { MAIN_CHAT_ID } from "./session-keys";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const TITLE_LENGTH = 50;

export function relativeTimeLabel(time: number, now = Date.now()): string {
  if (!Number.isFinite(time) || time <= 0) return "";
  const age = now - time;
  if (age < MINUTE) return "just now";
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  const days = Math.floor(age / DAY);
  if (days === 1) return "Yesterday";
  if (days < 7) return `${days}d ago`;
  if (days < 28) return `${Math.floor(days / 7)}w ago`;
  return new Date(time).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

const oneLine = (text: string) => text.trim().replace(/\s+/g, " ");

/** Cut by code points, so a character outside the basic plane is never split. */
function cut(text: string): string {
  const points = Array.from(text);
  return points.length > TITLE_LENGTH ? `${points.slice(0, TITLE_LENGTH).join("")}...` : text;
}

/**
 * The chat's display name. `messageBody` reduces a user message (and the
 * preview of a session's first one) to what the user typed (the chat message
 * parser strips markers and envelopes).
 */
export function sessionTitle(chat: ChatRecord, messageBody: (text: string) => string = (text) => text): string {
  if (chat.id === MAIN_CHAT_ID) return "Main";
  const title = chat.title?.trim();
  if (title) return title;
  const firstUser = chat.messages.find((m) => m.role === "user" && m.text.trim() !== "");
  const fromMessage = firstUser ? oneLine(messageBody(firstUser.text)) : "";
  if (!chat.hasMore && fromMessage !== "") return cut(fromMessage);
  // The preview is the session's first message as the gateway holds it:
  // reduced like the message itself would be.
  const preview = oneLine(messageBody(chat.previewLabel ?? ""));
  if (preview !== "") return cut(preview);
  if (fromMessage !== "") return cut(fromMessage);
  return "Untitled session";
}

/** The main chat first, then newest first; equal times keep their order. */
export function orderChats(chats: Record<string, ChatRecord>): ChatRecord[] {
  const main = chats[MAIN_CHAT_ID];
  const others = Object.values(chats)
    .filter((chat) => chat.id !== MAIN_CHAT_ID)
    .sort((a, b) => (b.updatedAt || 0) - (a.updatedAt || 0));
  return main ? [main, ...others] : others;
}
