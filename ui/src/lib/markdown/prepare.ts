// Assistant text before it reaches the Markdown renderer: Apple Notes links
// and local paths become Markdown links, so the renderer's link handling opens
// them. Code blocks are left alone, and inline code only when it is a path.

import { splitFences } from "./fences";
import { FILE_PATH_SOURCE, isFilePath, NOTE_LINK_SOURCE } from "./patterns";

const NOTE_AFTER_BLANK = new RegExp(`(^|\\s)(${NOTE_LINK_SOURCE})`, "g");
const PATH_AFTER_BLANK = new RegExp(`(^|\\s)(${FILE_PATH_SOURCE})`, "g");
const INLINE_CODE = /(``[^`]*?``|`[^`\n]+`)/;

const fileLink = (path: string) => `[${path}](file://${path})`;

const isAlnum = (c: string) => (c >= "a" && c <= "z") || (c >= "A" && c <= "Z") || (c >= "0" && c <= "9");

/**
 * The closing star of a "*path*" whose name starts at `nameStart` and runs
 * at most to `to`: the last "*" after a dot and a 1 to 10 character
 * extension (the path runs on over earlier ones, stars included), or -1.
 */
function closingStar(text: string, nameStart: number, to: number): number {
  for (let star = text.lastIndexOf("*", to - 1); star > nameStart; star = text.lastIndexOf("*", star - 1)) {
    let dot = star - 1;
    while (dot > star - 12 && dot >= nameStart && isAlnum(text[dot])) dot -= 1;
    const extension = star - 1 - dot;
    if (dot >= nameStart && text[dot] === "." && extension >= 1 && extension <= 10) return star;
  }
  return -1;
}

/** A run of the characters a path may hold: anything but blanks, closing parenthesis, angle brackets, comma, quotes, backtick. */
const PATH_RUN = /[^\s)<>,"'`]+/g;

// "*path*" as a file link. A path and its stars lie within one run of path
// characters, and the path of the run's first opening star takes the run up
// to its last closing star, so each run is looked at once.
export function linkStarredPaths(text: string): string {
  let out = "";
  let last = 0;
  for (const run of text.matchAll(PATH_RUN)) {
    const at = run.index;
    const end = at + run[0].length;
    if (!run[0].includes("*/") && !run[0].includes("*~/")) continue;
    const open = firstStarredPath(text, at, end);
    if (open < 0) continue;
    const pathStart = open + 1;
    const close = closingStar(text, pathStart + (text[pathStart] === "~" ? 2 : 1), end);
    const path = close < 0 ? "" : text.slice(pathStart, close);
    if (close >= 0 && !path.includes("://")) {
      out += text.slice(last, open) + fileLink(path);
      last = close + 1;
    }
  }
  return last === 0 ? text : out + text.slice(last);
}

// The first star opening a path ("*" before "/" or "~/") in [from, to), or -1.
function firstStarredPath(text: string, from: number, to: number): number {
  for (let star = from; star < to; star++) {
    if (text[star] === "*" && (text[star + 1] === "/" || (text[star + 1] === "~" && text[star + 2] === "/"))) return star;
  }
  return -1;
}

function linkPlainText(text: string): string {
  const starred = linkStarredPaths(text);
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
  return splitFences(withNotes, "code")
    .map((part) => (part.code ? part.text : linkProse(part.text)))
    .join("\n");
}
