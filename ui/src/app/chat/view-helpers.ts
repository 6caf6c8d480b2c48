// Small pure rules of the chat view: which part of the streaming text is new,
// message time labels, the agent's display identity and attachments made from
// file paths.

import { keyValues } from "@/lib/identity-lines";
import { newChatId } from "@/lib/session-keys";
import { textOf } from "@/lib/shape";
import type { TextView } from "@/lib/text-pieces";
import type { ChatAttachment, ChatMessage } from "@/state";

/** A streamed text: a string, or a long one read through its pieces. */
type StreamText = string | TextView;

/** What follows the first `count` characters of `text`, trimmed. */
const after = <T extends StreamText>(text: T, count: number): T =>
  (typeof text === "string" ? text.slice(count).trim() : text.view(count).trim()) as T;

/** Whether `shown` starts with all of `text` (a view is compared a piece at a time, never joined). */
const holds = (shown: string, text: StreamText) =>
  typeof text === "string" ? shown.startsWith(text) : text.matches(shown, text.length);

/**
 * The streaming text the busy row shows, minus what the list already shows
 * (a provisional reply pushed by a final, or the history that caught up).
 */
export function visibleStreamingText<T extends StreamText>(streaming: T, messages: ChatMessage[]): T {
  if (streaming.length === 0) return streaming;
  const text = streaming.trim() as T;
  if (text.length < 5) return text;
  let start = messages.length;
  while (start > 0 && messages[start - 1].role === "assistant") start -= 1;
  const trailing = messages
    .slice(start)
    .map((m) => m.text)
    .join("")
    .trim();
  if (trailing.length >= 5) {
    if (holds(trailing, text)) return after(text, text.length);
    if (text.startsWith(trailing)) return after(text, trailing.length);
  }
  for (const message of messages.slice(-3).reverse()) {
    if (message.role !== "assistant") continue;
    const shown = message.text.trim();
    if (holds(shown, text)) return after(text, text.length);
    if (shown.length >= 30 && text.startsWith(shown)) return after(text, shown.length);
  }
  return text;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// One formatter each for the whole page: building one per message would cost
// more than the rest of drawing a long chat.
let timeFormat: Intl.DateTimeFormat | null = null;
let dayFormat: Intl.DateTimeFormat | null = null;

export function formatMessageTime(timestamp: number, now: Date = new Date()): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
  dayFormat ??= new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });
  const date = new Date(timestamp);
  const time = timeFormat.format(date);
  if (sameDay(date, now)) return time;
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (sameDay(date, yesterday)) return `Yesterday ${time}`;
  return `${dayFormat.format(date)} ${time}`;
}

export interface AgentIdentity {
  name: string;
  emoji: string | null;
  avatar: string | null;
}

export const DEFAULT_IDENTITY: AgentIdentity = { name: "Tidewell", emoji: null, avatar: null };

export const isImageUrl = (url: string) => url.startsWith("http") || url.startsWith("data:");

/**
 * Name, emoji and avatar from an identity document's key lines. The document
 * is a file of the agent's workspace: anything but text reads as an empty one.
 */
export function parseIdentity(document: unknown): AgentIdentity {
  const values = keyValues(textOf(document));
  const avatar = values.get("avatar");
  return {
    name: values.get("name") ?? DEFAULT_IDENTITY.name,
    emoji: values.get("emoji") ?? DEFAULT_IDENTITY.emoji,
    avatar: avatar !== undefined && isImageUrl(avatar) ? avatar : DEFAULT_IDENTITY.avatar,
  };
}

export const MAX_ATTACHMENTS = 5;
export const limitNotice = () => `Maximum ${MAX_ATTACHMENTS} attachments per message.`;

/**
 * A pasted file is read whole and travels in one call, as base64, so it may
 * be no larger than that call carries (the backend's bound for a paste:
 * 10 MiB). Its size is checked before anything is read.
 */
export const MAX_PASTE_BYTES = 10 * 1024 * 1024;
export const PASTE_TOO_LARGE = "File is too large to attach (max 10 MB)";

export function lastPathSegment(path: string): string {
  return path.split("/").filter(Boolean).pop() ?? "";
}

/** A picked or dropped file as a composer attachment. */
export function attachmentFromPath(path: string): ChatAttachment {
  return { id: newChatId(), mimeType: "application/octet-stream", filePath: path, fileName: lastPathSegment(path) };
}

/**
 * React keys for the list: role and time where the message has a time (so a
 * page of older messages put in front moves no existing bubble), the position
 * otherwise.
 */
export function messageKeys(messages: ChatMessage[]): string[] {
  const seen = new Map<string, number>();
  return messages.map((message, i) => {
    if (message.timestamp === undefined) return `at-${i}`;
    const base = `${message.role}-${message.timestamp}`;
    const count = seen.get(base) ?? 0;
    seen.set(base, count + 1);
    return `${base}-${count}`;
  });
}
