// The gateway's history entries and the backend's transcript items as the
// store's chat messages, and the images the gateway leaves out filled in from
// the transcript.

import { createLogger, type TranscriptMessage } from "@/lib/backend";
import type { ChatMessage } from "@/state";
import { contentImages, contentText } from "./content";
import { isObject } from "./objects";

const hydrationLog = createLogger("image-hydration", "image-hydration");

/** An entry's fields may sit on it or inside its `message`; the inner ones win. */
function entryFields(entry: unknown): Record<string, unknown> | null {
  if (!isObject(entry)) return null;
  return isObject(entry.message) ? { ...entry, ...entry.message } : entry;
}

function roleOf(value: unknown): "user" | "assistant" | null {
  const role = typeof value === "string" ? value.toLowerCase() : "";
  if (role === "user") return "user";
  return role === "assistant" || role === "agent" ? "assistant" : null;
}

function timestampOf(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string") {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? undefined : parsed;
  }
  return undefined;
}

/** Entries as messages, without removing repeats (the one-shot fetch stops here). */
export function convertHistoryEntries(entries: unknown[]): ChatMessage[] {
  const messages: ChatMessage[] = [];
  const assistantTexts = new Set<string>();
  for (const entry of entries) {
    const fields = entryFields(entry);
    const role = fields && roleOf(fields.role);
    if (!fields || !role) continue;
    let text = contentText(fields.content, role === "assistant");
    if (text === "" && typeof fields.text === "string") text = fields.text.trim();
    const { images, omittedCount } = contentImages(fields.content);
    if (fields.model === "delivery-mirror" && (text === "" || assistantTexts.has(text))) continue;
    if (role === "assistant" && text !== "") assistantTexts.add(text);
    const empty = text === "" && images.length === 0 && omittedCount === 0;
    if (empty && role === "assistant" && fields.stopReason === "aborted") {
      messages.push({ role, text: "", interrupted: true });
      continue;
    }
    if (empty) continue;
    const message: ChatMessage = { role, text };
    const timestamp = timestampOf(fields.timestamp);
    if (timestamp !== undefined) message.timestamp = timestamp;
    if (images.length > 0) message.images = images;
    if (omittedCount > 0) message.omittedImageCount = omittedCount;
    if (fields.stopReason === "aborted") message.interrupted = true;
    messages.push(message);
  }
  return messages;
}

function sameImageList(a: string[] | undefined, b: string[] | undefined): boolean {
  const left = a ?? [];
  const right = b ?? [];
  return left.length === right.length && left.every((image, i) => image === right[i]);
}

/** Drops each message that repeats the one before it. */
export function removeRepeats(messages: ChatMessage[]): ChatMessage[] {
  return messages.filter((m, i) => {
    if (i === 0) return true;
    const prev = messages[i - 1];
    return !(prev.role === m.role && prev.text === m.text && sameImageList(prev.images, m.images));
  });
}

export function normaliseHistory(entries: unknown[]): ChatMessage[] {
  return removeRepeats(convertHistoryEntries(entries));
}

/** Transcript items (and one-shot results) of the two chat roles, as messages. */
export function transcriptMessages(items: readonly (TranscriptMessage | ChatMessage)[]): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (const item of items) {
    if (item.role !== "user" && item.role !== "assistant") continue;
    const message: ChatMessage = { role: item.role, text: item.text };
    if (typeof item.timestamp === "number") message.timestamp = item.timestamp;
    if (item.images && item.images.length > 0) message.images = item.images;
    const omitted = (item as ChatMessage).omittedImageCount;
    if (omitted) message.omittedImageCount = omitted;
    if ((item as ChatMessage).interrupted === true) message.interrupted = true;
    messages.push(message);
  }
  return messages;
}

export const hasOmittedImages = (messages: ChatMessage[]) => messages.some((m) => (m.omittedImageCount ?? 0) > 0);

/** Images the gateway left out, found in the transcript by role and time, else by role and text. */
export function hydrateImages(messages: ChatMessage[], transcript: ChatMessage[]): ChatMessage[] {
  if (!hasOmittedImages(messages)) return messages;
  const byTime = new Map<string, string[]>();
  const byText = new Map<string, string[]>();
  for (const item of transcript) {
    if (!item.images || item.images.length === 0) continue;
    const timeKey = `${item.role}:${item.timestamp}`;
    if (item.timestamp !== undefined && !byTime.has(timeKey)) byTime.set(timeKey, item.images);
    const textKey = `${item.role}:${item.text}`;
    if (!byText.has(textKey)) byText.set(textKey, item.images);
  }
  let filled = 0;
  const hydrated = messages.map((message) => {
    if (!((message.omittedImageCount ?? 0) > 0) || (message.images?.length ?? 0) > 0) return message;
    const images =
      (message.timestamp !== undefined ? byTime.get(`${message.role}:${message.timestamp}`) : undefined) ??
      byText.get(`${message.role}:${message.text}`);
    if (!images) return message;
    filled += 1;
    const { omittedImageCount: _dropped, ...rest } = message;
    return { ...rest, images };
  });
  if (filled > 0) hydrationLog.info(`hydrated ${filled} message(s) with images from file transcript`);
  return hydrated;
}
