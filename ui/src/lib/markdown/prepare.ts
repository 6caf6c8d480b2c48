// Assistant text before it reaches the Markdown renderer: Apple Notes links
// and local paths become Markdown links, so the renderer's link handling opens
// them. Code blocks are left alone, and inline code only when it is a path.

import { splitFences } from "./fences";
import { FILE_PATH_SOURCE, isFilePath, NOTE_LINK_SOURCE } from "./patterns";

const NOTE_AFTER_BLANK = new RegExp(`(^|\\s)(${NOTE_LINK_SOURCE})`, "g");
const STARRED_PATH = new RegExp(`\\*(${FILE_PATH_SOURCE})\\*`, "g");
const PATH_AFTER_BLANK = new RegExp(`(^|\\s)(${FILE_PATH_SOURCE})`, "g");
const INLINE_CODE = /(``[^`]*?``|`[^`\n]+`)/;

const fileLink = (path: string) => `[${path}](file://${path})`;

function linkPlainText(text: string): string {
  const starred = text.replace(STARRED_PATH, (whole, path: string) => (path.includes("://") ? whole : fileLink(path)));
  return starred.replace(PATH_AFTER_BLANK, (whole, before: string, path: string) =>
    path.includes("://") || path.startsWith("//") ? whole : before + fileLink(path),
  );
}

function linkProse(text: string): string {
  return text
    .split(INLINE_CODE)
    .map((part, i) => {
      if (i % 2 === 0) return linkPlainText(part);
      if (part.startsWith("``")) return part;
      const inner = part.slice(1, -1);
      return isFilePath(inner) ? fileLink(inner) : part;
    })
    .join("");
}

export function prepareMarkdown(text: string): string {
  const withNotes = text.replace(NOTE_AFTER_BLANK, (_, before: string, link: string) => `${before}[${link}](${link})`);
  return splitFences(withNotes)
    .map((part) => (part.code ? part.text : linkProse(part.text)))
    .join("\n");
}
