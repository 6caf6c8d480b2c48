// Message texts parsed once each. A history load gives every message anew
// (the busy poll every few seconds, each of a chat's sessions in the
// sidebar), but mostly the same texts: the bubbles, the channel labels of a
// chat and the sidebar's titles read the parse of a text they have seen
// already instead of parsing it again.

import { parseMessageText, type ParsedMessageText } from "./parse-message";

/** Texts kept; a chat's history is at most a thousand messages. */
const MAX_TEXTS = 2_000;
/** Characters of the texts kept, so a few huge replies do not hold the page's memory. */
const MAX_CHARS = 4_000_000;

const parsed = new Map<string, ParsedMessageText>();
let chars = 0;

/** The parse of `text`, shared: callers never change it. */
export function parsedMessage(text: string): ParsedMessageText {
  const known = parsed.get(text);
  if (known) {
    // Newest last, so the oldest is the first to go.
    parsed.delete(text);
    parsed.set(text, known);
    return known;
  }
  const result = parseMessageText(text);
  parsed.set(text, result);
  chars += text.length;
  for (const [old] of parsed) {
    if (parsed.size <= MAX_TEXTS && chars <= MAX_CHARS) break;
    parsed.delete(old);
    chars -= old.length;
  }
  return result;
}

/** What the user typed of a message: markers, envelopes and attachments left out. */
export const messageBody = (text: string) => parsedMessage(text).body;
