// Merging a loaded history into a chat. The history is the truth, but the
// page may hold messages it does not have yet (a message just sent), images
// the gateway left out, a provisional reply that the history replaces, and
// error replies that no history ever holds.

import type { ChatMessage, ChatRecord } from "./app-state";
import { patch } from "./patch";

export interface LoadedHistory {
  messages: ChatMessage[];
  generation: number;
  requestedLimit?: number;
  rawCount?: number;
}

const hasImages = (message: ChatMessage) => (message.images?.length ?? 0) > 0;

/**
 * A text longer than this is keyed by its length and a hash of it, so that a
 * map keyed by texts holds no copy of a reply of millions of characters.
 */
export const LONG_TEXT_CHARS = 64 * 1024;

/** The hashes of long texts, by the message that holds them (a message's text never changes). */
const longTextMarks = new WeakMap<ChatMessage, string>();

/**
 * A 53-bit hash of a text's UTF-16 units, taken a piece at a time: a reply
 * that streams in is hashed as it comes, so that the message it lands as
 * has its mark at once instead of reading megabytes again then.
 */
export class TextHash {
  private h1 = 0xdeadbeef;
  private h2 = 0x41c6ce57;
  /** How many units were taken. */
  length = 0;

  add(text: string): void {
    let { h1, h2 } = this;
    for (let i = 0; i < text.length; i++) {
      const unit = text.charCodeAt(i);
      h1 = Math.imul(h1 ^ unit, 2654435761);
      h2 = Math.imul(h2 ^ unit, 1597334677);
    }
    this.h1 = h1;
    this.h2 = h2;
    this.length += text.length;
  }

  /** The mark of the text taken so far: its length and hash. */
  mark(): string {
    const h1 = Math.imul(this.h1 ^ (this.h1 >>> 16), 2246822507) ^ Math.imul(this.h2 ^ (this.h2 >>> 13), 3266489909);
    const h2 = Math.imul(this.h2 ^ (this.h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    return `${this.length}:${(4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36)}`;
  }
}

/** Gives `message` the mark of its text, hashed as it came in; `hash` must have taken exactly that text. */
export function markLongText(message: ChatMessage, hash: TextHash): void {
  if (message.text.length > LONG_TEXT_CHARS && hash.length === message.text.length) longTextMarks.set(message, hash.mark());
}

/** Gives `to`, whose text is that of `from`, the mark `from` has: the history's copy of a reply is not hashed again. */
function carryMark(from: ChatMessage, to: ChatMessage): void {
  const mark = longTextMarks.get(from);
  if (mark !== undefined && !longTextMarks.has(to)) longTextMarks.set(to, mark);
}

function longTextMark(message: ChatMessage): string | undefined {
  const { text } = message;
  if (text.length <= LONG_TEXT_CHARS) return undefined;
  let mark = longTextMarks.get(message);
  if (mark === undefined) {
    const hash = new TextHash();
    hash.add(text);
    mark = hash.mark();
    longTextMarks.set(message, mark);
  }
  return mark;
}

/**
 * What to key a message's text by: the text itself, or for a long one its
 * mark, so that a map keyed by texts holds no copy of a long reply that the
 * messages no longer hold (the history brings its own copy of the text).
 */
export function textKey(message: ChatMessage): string {
  const mark = longTextMark(message);
  if (mark !== undefined) return `\u0000${mark}`;
  // A text that starts like a mark gets a second one, so it never equals a long text's key.
  return message.text.startsWith("\u0000") ? `\u0000${message.text}` : message.text;
}

/**
 * Identity of a message across the page and the history: role, text, time
 * and images. Compared field by field, never written out as one text: a
 * reply of megabytes would be copied and escaped for every message of every
 * history load.
 */
function sameSignature(a: ChatMessage, b: ChatMessage): boolean {
  return (
    a.role === b.role &&
    (a.timestamp ?? null) === (b.timestamp ?? null) &&
    (a.omittedImageCount ?? 0) === (b.omittedImageCount ?? 0) &&
    sameImages(a.images ?? [], b.images ?? []) &&
    a.text === b.text
  );
}

/** Messages by their text: finding one of a long text hashes it once, not once per message it meets. */
class ByText {
  private readonly messages = new Map<string, ChatMessage[]>();

  constructor(messages: ChatMessage[]) {
    for (const message of messages) {
      const same = this.messages.get(message.text);
      if (same) same.push(message);
      else this.messages.set(message.text, [message]);
    }
  }

  /** The first message, in the order given, that `matches` takes for `message`. */
  find(message: ChatMessage, matches: (known: ChatMessage, message: ChatMessage) => boolean): ChatMessage | undefined {
    return this.messages.get(message.text)?.find((known) => matches(known, message));
  }
}

/** Gives history messages whose images were left out the images the page already shows. */
function carryImages(local: ChatMessage[], incoming: ChatMessage[]): ChatMessage[] {
  const byText = new Map<string, string[]>();
  const byTime = new Map<string, string[]>();
  for (const message of local) {
    if (!hasImages(message)) continue;
    byText.set(`${message.role}:${message.text.trim()}`, message.images!);
    if (message.timestamp !== undefined) byTime.set(`${message.role}:${message.timestamp}`, message.images!);
  }
  if (byText.size === 0 && byTime.size === 0) return incoming;
  return incoming.map((message) => {
    if (hasImages(message) || !((message.omittedImageCount ?? 0) > 0)) return message;
    const images =
      byText.get(`${message.role}:${message.text.trim()}`) ??
      (message.timestamp !== undefined ? byTime.get(`${message.role}:${message.timestamp}`) : undefined);
    return images ? { ...message, images } : message;
  });
}

function sameImages(a: string[] | undefined, b: string[] | undefined): boolean {
  if (a === undefined || b === undefined) return a === b;
  return a.length === b.length && a.every((image, i) => image === b[i]);
}

function sameMessage(a: ChatMessage, b: ChatMessage): boolean {
  return (
    a.role === b.role &&
    a.text === b.text &&
    (a.omittedImageCount ?? 0) === (b.omittedImageCount ?? 0) &&
    sameImages(a.images, b.images)
  );
}

function dropAdjacentDuplicates(messages: ChatMessage[]): ChatMessage[] {
  return messages.filter((message, i) => i === 0 || !sameMessage(messages[i - 1], message));
}

/**
 * Puts each error reply back after the last loaded message of its time (the
 * question it answered), unless the history holds the same reply itself.
 */
function keepErrorReplies(local: ChatMessage[], merged: ChatMessage[]): ChatMessage[] {
  const errors = local.filter((m) => m.errorReply && !merged.includes(m));
  if (errors.length === 0) return merged;
  // What the history itself holds: another error reply of the page's (the
  // same error a second time) is no reason to drop this one.
  const held = new Set(merged.filter((m) => m.role === "assistant" && !m.errorReply).map((m) => m.text));
  const out = [...merged];
  for (const error of errors) {
    if (held.has(error.text)) continue;
    const time = error.timestamp ?? 0;
    let at = out.length;
    while (at > 0 && (out[at - 1].timestamp ?? 0) > time) at -= 1;
    out.splice(at, 0, error);
  }
  return out;
}

/**
 * The replies the history holds for the turn that `at` of `local` answers:
 * the assistant's messages after the last user message of the history whose
 * text is that of the user's message before `at`, up to the next user message.
 */
function repliesOfTurn(local: ChatMessage[], at: number, incoming: ChatMessage[]): ChatMessage[] {
  let asked = at - 1;
  while (asked >= 0 && local[asked].role !== "user") asked -= 1;
  if (asked < 0) return [];
  const question = local[asked].text;
  const from = incoming.findLastIndex((m) => m.role === "user" && m.text === question);
  if (from < 0) return [];
  const replies: ChatMessage[] = [];
  for (let i = from + 1; i < incoming.length && incoming[i].role !== "user"; i += 1) replies.push(incoming[i]);
  return replies;
}

/**
 * Whether `local[at]` is the page's copy of a reply the user stopped, which
 * the history already holds for the same turn: the page's copy is what it had
 * shown by then, the gateway's what it had sent (more of the reply, or the
 * whole reply when the stop came too late; stamped before the page's copy,
 * too). Either copy begins the other; the history's stands for both. Kept,
 * the same reply would show twice.
 */
function stoppedReplyHeld(local: ChatMessage[], at: number, incoming: ChatMessage[]): boolean {
  const message = local[at];
  const text = message.text.trim();
  if (!message.stopped || text === "") return false;
  return repliesOfTurn(local, at, incoming).some((reply) => {
    const held = reply.text.trim();
    return held !== "" && (held.startsWith(text) || text.startsWith(held));
  });
}

/** The chat after a history load; the caller has already checked the generation. */
export function mergeHistory(chat: ChatRecord, loaded: LoadedHistory): ChatRecord {
  const newest = loaded.messages.reduce((max, m) => Math.max(max, m.timestamp ?? 0), 0);
  const incoming = carryImages(chat.messages, loaded.messages);
  const known = new ByText(incoming);
  const tail = chat.messages.filter(
    (m, at) =>
      !m.provisional &&
      !known.find(m, sameSignature) &&
      (newest <= 0 || (m.timestamp ?? 0) > newest) &&
      !stoppedReplyHeld(chat.messages, at, incoming),
  );
  const hasMore =
    loaded.requestedLimit !== undefined
      ? (loaded.rawCount ?? loaded.messages.length) >= loaded.requestedLimit
      : chat.hasMore;
  const merged = dropAdjacentDuplicates(keepErrorReplies(chat.messages, [...incoming, ...tail]));
  return patch(chat, { messages: keepKnown(chat.messages, merged), olderCount: 0, hasMore });
}

/** Everything a message shows: what makes it the same message, and its marks. */
const shownAlike = (a: ChatMessage, b: ChatMessage) =>
  sameSignature(a, b) &&
  (a.interrupted === true) === (b.interrupted === true) &&
  (a.errorReply === true) === (b.errorReply === true) &&
  (a.provisional === true) === (b.provisional === true);

/**
 * The page's own message objects wherever the history brings one that shows
 * the same, and the page's own list when nothing differs: a history load
 * (the busy poll every few seconds) then changes nothing that is drawn.
 */
function keepKnown(local: ChatMessage[], merged: ChatMessage[]): ChatMessage[] {
  const known = new ByText(local);
  const kept = merged.map((message) => {
    const same = known.find(message, shownAlike);
    if (same) return same;
    // Only a long text has a mark; ByText finds only messages of exactly this text.
    if (message.text.length > LONG_TEXT_CHARS) {
      const twin = known.find(message, () => true);
      if (twin) carryMark(twin, message);
    }
    return message;
  });
  return kept.length === local.length && kept.every((message, i) => message === local[i]) ? local : kept;
}
