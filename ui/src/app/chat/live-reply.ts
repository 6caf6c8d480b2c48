// The reply that streams in keeps its bubble: the bubble it streams in is
// keyed so that the reply, once final (first the page's own copy, then the
// history's, with another time), lands in the same bubble and nothing drawn
// is drawn again. Every reply that streamed while the chat was open keeps
// that key for as long as the chat stays open.

import { useLayoutEffect, useMemo, useRef } from "react";
import type { ChatMessage } from "@/state";
import { messageKeys } from "./view-helpers";

interface Replies {
  chatKey: string;
  /** The keys of the replies that streamed in here, by their text, in the order they landed. */
  keys: Map<string, string[]>;
  /** How many replies streamed in here. */
  count: number;
  /** The number of messages when a stream last showed text since the chat was idle; -1 for none. */
  streamedAt: number;
}

const LIVE = "live-";

export const isLiveKey = (key: string) => key.startsWith(LIVE);

/**
 * The list's keys, and the key of the bubble the reply streams in. The
 * streamed reply's own message takes that key on the first render that
 * shows it (the stream shows no more text, the reply is the last message and
 * came after the stream began). Replies with the same text keep keys of
 * their own: the newest takes the key of the reply that landed last.
 */
export function useLiveReplyKeys(chatKey: string, messages: ChatMessage[], busy: boolean, streaming: string) {
  const replies = useRef<Replies>({ chatKey, keys: new Map(), count: 0, streamedAt: -1 });
  if (replies.current.chatKey !== chatKey) replies.current = { chatKey, keys: new Map(), count: 0, streamedAt: -1 };
  const { keys: known, count, streamedAt } = replies.current;
  const liveKey = `${LIVE}${count}`;
  const last = messages.at(-1);
  // Landed: the stream stopped showing text and its reply is the last message.
  const settled = !busy || streaming === "";
  const landed = settled && streamedAt >= 0 && messages.length > streamedAt && last?.role === "assistant";
  const keys = useMemo(() => {
    const keys = messageKeys(messages);
    const taken = new Map<string, number>();
    for (let i = messages.length - 1; i >= 0; i -= 1) {
      const { role, text } = messages[i];
      if (role !== "assistant") continue;
      if (landed && i === messages.length - 1) {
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
  }, [messages, landed, liveKey, known]);
  useLayoutEffect(() => {
    const current = replies.current;
    if (landed && last) {
      known.set(last.text, [...(known.get(last.text) ?? []), liveKey]);
      current.count += 1;
      current.streamedAt = -1;
    } else if (!settled && current.streamedAt < 0) {
      current.streamedAt = messages.length;
    } else if (!busy) {
      current.streamedAt = -1;
    }
  });
  return { keys, liveKey };
}
