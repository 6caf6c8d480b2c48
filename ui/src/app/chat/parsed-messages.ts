// Message texts parsed once each. A history load gives every message anew
// (the busy poll every few seconds, each of a chat's sessions in the
// sidebar), but mostly the same texts: the bubbles, the channel labels of a
// chat and the sidebar's titles read the parse of a text they have seen
// already instead of parsing it again.

import { BoundedCache } from "@/lib/bounded-cache";
import { parseMessageText, type ParsedMessageText } from "./parse-message";

// A chat's history is at most a thousand messages; a few huge replies do
// not hold the page's memory.
const parsed = new BoundedCache<ParsedMessageText>(2_000, 4_000_000);

/** The parse of `text`, shared: callers never change it. */
export function parsedMessage(text: string): ParsedMessageText {
  const known = parsed.get(text);
  if (known) return known;
  const result = parseMessageText(text);
  parsed.set(text, result, text.length);
  return result;
}

/** What the user typed of a message: markers, envelopes and attachments left out. */
export const messageBody = (text: string) => parsedMessage(text).body;
