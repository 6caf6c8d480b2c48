// Text and images out of a gateway chat message's content, whatever shape it
// has: a plain text, or a list of typed blocks.

import { isObject } from "./objects";

/**
 * X + "\n\n" + X becomes X. Of the blank lines, only one in the very middle
 * can have as much before it as after it: that one is tried, once (a reply
 * streamed in comes back whole with every piece, so this runs often).
 */
function undoDoubled(text: string): string {
  const middle = (text.length - 2) / 2;
  if (!Number.isInteger(middle) || middle < 0 || !text.startsWith("\n\n", middle)) return text;
  const before = text.slice(0, middle);
  return before === text.slice(middle + 2) ? before : text;
}

export function contentText(content: unknown, undoDoubledText = true): string {
  let text = "";
  if (typeof content === "string") {
    text = content.trim();
  } else if (Array.isArray(content)) {
    text = content
      .filter((block): block is { text: string } => isObject(block) && typeof block.text === "string")
      .map((block) => block.text.trim())
      .filter((part) => part !== "")
      .join("\n");
  }
  return undoDoubledText ? undoDoubled(text) : text;
}

export interface ContentImages {
  images: string[];
  omittedCount: number;
}

const dataUrl = (data: string, mimeType: string) => (data.startsWith("data:") ? data : `data:${mimeType};base64,${data}`);

function imageUrl(block: Record<string, unknown>): string | null {
  if (block.type === "image") {
    if (typeof block.data === "string") {
      return dataUrl(block.data, typeof block.mimeType === "string" ? block.mimeType : "image/jpeg");
    }
    const source = block.source;
    if (isObject(source) && typeof source.data === "string" && typeof source.media_type === "string") {
      return dataUrl(source.data, source.media_type);
    }
  }
  if (block.type === "image_url" && isObject(block.image_url) && typeof block.image_url.url === "string") {
    return block.image_url.url;
  }
  return null;
}

export function contentImages(content: unknown): ContentImages {
  const result: ContentImages = { images: [], omittedCount: 0 };
  if (!Array.isArray(content)) return result;
  for (const block of content) {
    if (!isObject(block)) continue;
    const url = imageUrl(block);
    if (url !== null) result.images.push(url);
    else if (block.type === "image" && block.omitted === true) result.omittedCount += 1;
  }
  return result;
}
