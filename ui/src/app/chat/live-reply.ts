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
  /** Text of each reply that streamed in here, and the key of its bubble. */
  keys: Map<string, string>;
  /** A stream showed text since the chat was last idle. */
  streamed: boolean;
}

const LIVE = "live-";

export const isLiveKey = (key: string) => key.startsWith(LIVE);

/**
 * The list's keys, and the key of the bubble the reply streams in. The
 * streamed reply's own message takes that key on the first render that
 * shows it (the stream shows no more text, the reply is the last message).
 */
export function useLiveReplyKeys(chatKey: string, messages: ChatMessage[], busy: boolean, streaming: string) {
  const replies = useRef<Replies>({ chatKey, keys: new Map(), streamed: false });
  if (replies.current.chatKey !== chatKey) replies.current = { chatKey, keys: new Map(), streamed: false };
  const known = replies.current.keys;
  const liveKey = `${LIVE}${known.size}`;
  const last = messages.at(-1);
  // Landed: the stream stopped showing text and its reply is the last message.
  const settled = !busy || streaming === "";
  const landed = settled && replies.current.streamed && last?.role === "assistant" && !known.has(last.text) ? last.text : null;
  const keys = useMemo(
    () =>
      messageKeys(messages).map((key, i) => {
        const message = messages[i];
        if (message.role !== "assistant") return key;
        return known.get(message.text) ?? (message.text === landed ? liveKey : key);
      }),
    [messages, landed, liveKey, known],
  );
  useLayoutEffect(() => {
    if (landed !== null) known.set(landed, liveKey);
    if (!settled) replies.current.streamed = true;
    else if (landed !== null || !busy) replies.current.streamed = false;
  });
  return { keys, liveKey };
}
