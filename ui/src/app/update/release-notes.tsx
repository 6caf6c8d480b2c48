// The small Markdown subset release notes are written in: "##"/"###"
// headings, "-"/"*" bullet lists, paragraphs, **bold** and `code`. Nothing
// else (no links, no nesting), so notes never carry markup into the page.

import type { ReactNode } from "react";

export type NotesBlock =
  | { kind: "heading"; text: string }
  | { kind: "list"; items: string[] }
  | { kind: "paragraph"; text: string };

// The line's head alone is matched, and the rest taken as it is: a pattern
// that also spans the rest backtracks over it once per blank of the head.
const HEADING = /^#{2,3}\s+/;
const BULLET = /^[-*]\s+/;
const LINE_BREAK = /[\r\u2028\u2029]/;

/** What follows the head `pattern` matches at the start of the line; null when it does not, or the rest breaks the line. */
function afterHead(line: string, pattern: RegExp): string | null {
  const head = pattern.exec(line);
  if (!head) return null;
  const rest = line.slice(head[0].length);
  return LINE_BREAK.test(rest) ? null : rest;
}

export function parseReleaseNotes(body: string): NotesBlock[] {
  const blocks: NotesBlock[] = [];
  let list: string[] | null = null;
  for (const raw of body.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trimEnd();
    const bullet = afterHead(line, BULLET);
    if (bullet !== null) {
      if (!list) blocks.push({ kind: "list", items: (list = []) });
      list.push(bullet);
      continue;
    }
    list = null;
    if (line === "") continue;
    const heading = afterHead(line, HEADING);
    blocks.push(heading ? { kind: "heading", text: heading } : { kind: "paragraph", text: line });
  }
  return blocks;
}

const INLINE = /\*\*(.+?)\*\*|`([^`]+)`/g;

export function renderInline(text: string): ReactNode[] {
  const parts: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(INLINE)) {
    if (match.index > last) parts.push(text.slice(last, match.index));
    parts.push(
      match[1] !== undefined ? (
        <strong key={match.index}>{match[1]}</strong>
      ) : (
        <code key={match.index} className="rounded bg-zinc-100 px-1 py-0.5 font-mono text-[0.85em]">
          {match[2]}
        </code>
      ),
    );
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}

export function ReleaseNotesBody({ body }: { body: string }) {
  return (
    <div className="flex flex-col gap-2 text-sm text-ink">
      {parseReleaseNotes(body).map((block, i) => {
        if (block.kind === "heading") {
          return (
            <h4 key={i} className="mt-1 text-sm font-semibold">
              {renderInline(block.text)}
            </h4>
          );
        }
        if (block.kind === "list") {
          return (
            <ul key={i} className="list-disc space-y-1 pl-5">
              {block.items.map((item, j) => (
                <li key={j}>{renderInline(item)}</li>
              ))}
            </ul>
          );
        }
        return <p key={i}>{renderInline(block.text)}</p>;
      })}
    </div>
  );
}
