// The link-like pieces of message text: Apple Notes links and local file
// paths. User text and assistant Markdown both turn them into links.

/** One Apple Notes link; it stops at blanks, closing brackets and sentence marks. */
export const NOTE_LINK_SOURCE = String.raw`(?:applenotes:\/\/note\/[^\s)<>.,;!?]+|x-coredata:\/\/[^\s)<>.,;!?]+)`;

/**
 * A local path: "~/" or "/", characters other than blanks, closing
 * parenthesis, angle brackets, comma, quotes and backtick, ending in a dot
 * and a 1 to 10 character extension.
 */
export const FILE_PATH_SOURCE = String.raw`(?:~\/|\/)[^\s)<>,"'\x60]*\.[A-Za-z0-9]{1,10}(?![A-Za-z0-9])`;

const WHOLE_FILE_PATH = new RegExp(`^${FILE_PATH_SOURCE}$`);

export function isNoteLink(target: string): boolean {
  return target.startsWith("applenotes://note/") || target.startsWith("x-coredata://");
}

/** A text that is one whole local path and no URL. */
export function isFilePath(text: string): boolean {
  return WHOLE_FILE_PATH.test(text) && !text.startsWith("//") && !text.includes("://");
}

/** The last segment of a path, or the whole path when that is empty. */
export function lastSegment(path: string): string {
  const name = path.split("/").pop() ?? "";
  return name === "" ? path : name;
}

export type TextPiece =
  | { kind: "text"; text: string }
  | { kind: "note"; link: string }
  | { kind: "file"; path: string };

const USER_TEXT_LINKS = new RegExp(`(${NOTE_LINK_SOURCE})|(^|\\s)(${FILE_PATH_SOURCE})`, "g");

/** Splits plain text at Apple Notes links and at paths that start the text or follow a blank. */
export function splitTextLinks(body: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let text = "";
  let last = 0;
  for (const match of body.matchAll(USER_TEXT_LINKS)) {
    const start = match.index;
    if (match[1] !== undefined) {
      text += body.slice(last, start);
      if (text) pieces.push({ kind: "text", text });
      text = "";
      pieces.push({ kind: "note", link: match[1] });
    } else {
      const path = match[3];
      text += body.slice(last, start) + match[2];
      if (path.startsWith("//") || path.includes("://")) {
        text += path;
      } else {
        if (text) pieces.push({ kind: "text", text });
        text = "";
        pieces.push({ kind: "file", path });
      }
    }
    last = start + match[0].length;
  }
  text += body.slice(last);
  if (text) pieces.push({ kind: "text", text });
  return pieces;
}
