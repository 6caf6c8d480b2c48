// The reply that streams in keeps its bubble: the bubble it streams in is
// keyed so that the reply, once final (first the page's own copy, then the
// history's, with another time), lands in the same bubble and nothing drawn
// is drawn again. Every reply that streamed while the chat was open keeps
// that key for as long as the chat stays open.

import { useLayoutEffect, useMemo, useRef } from "react";
import { textKey, type ChatMessage } from "@/state";
import { messageKeys } from "./view-helpers";

interface Replies {
  chatKey: string;
  /** The keys of the replies that streamed in here, by their text's key, in the order they landed. */
  keys: Map<string, string[]>;
  /** How many replies streamed in here. */
  count: number;
  /**
   * A stream showed text since the chat was last idle, and the text of the
   * assistant's newest message when it began: that one is not the reply.
   */
  streamed: { before: string | null } | null;
}

const LIVE = "live-";

/** The text of the newest of the assistant's messages, or null. */
function newestReplyText(messages: ChatMessage[]): string | null {
  return messages.findLast((message) => message.role === "assistant")?.text ?? null;
}

/**
 * Where the streamed reply is in the list: the newest of the assistant's
 * messages (the user's next message may already stand after it), unless it
 * is the one that was newest when the stream began; -1 while it is not there.
 */
function replyIndex(messages: ChatMessage[], before: string | null): number {
  const at = messages.findLastIndex((message) => message.role === "assistant");
  return at >= 0 && messages[at].text !== before ? at : -1;
}

export const isLiveKey = (key: string) => key.startsWith(LIVE);

/**
 * The list's keys, and the key of the bubble the reply streams in. The
 * streamed reply's own message takes that key on the first render that
 * shows it (the stream shows no more text and the reply is in the list).
 * Replies with the same text keep keys of their own: the newest takes the
 * key of the reply that landed last.
 */
export function useLiveReplyKeys(chatKey: string, messages: ChatMessage[], busy: boolean, streaming: string) {
  const replies = useRef<Replies>({ chatKey, keys: new Map(), count: 0, streamed: null });
  if (replies.current.chatKey !== chatKey) replies.current = { chatKey, keys: new Map(), count: 0, streamed: null };
  const { keys: known, count, streamed } = replies.current;
  const liveKey = `${LIVE}${count}`;
  // Landed: the stream stopped showing text and its reply is in the list.
  const settled = !busy || streaming === "";
  const landedAt = settled && streamed !== null ? replyIndex(messages, streamed.before) : -1;
  const keys = useMemo(() => {
    const keys = messageKeys(messages);
    const taken = new Map<string, number>();
    for (let i = messages.length - 1; i >= 0; i -= 1) {
      if (messages[i].role !== "assistant") continue;
      const text = textKey(messages[i]);
      if (i === landedAt) {
        keys[i] = liveKey;
        continue;
      }
      const ofText = known.get(text);
      const used = taken.get(text) ?? 0;
      if (!ofText || used >= ofText.length) continue;
      keys[i] = ofText[ofText.length - 1 - used];
      taken.set(text, used + 1);
    }
    return keys;
  }, [messages, landedAt, liveKey, known]);
  useLayoutEffect(() => {
    const current = replies.current;
    if (landedAt >= 0) {
      const text = textKey(messages[landedAt]);
      known.set(text, [...(known.get(text) ?? []), liveKey]);
      current.count += 1;
      current.streamed = null;
    } else if (!settled && current.streamed === null) {
      current.streamed = { before: newestReplyText(messages) };
    } else if (!busy) {
      current.streamed = null;
    }
  });
  return { keys, liveKey };
}
