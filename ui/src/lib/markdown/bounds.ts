// Untrusted text reaches the Markdown parser only in pieces the parser gets
// through quickly and that nest only so deep. The parser's cost grows faster
// than the text on long paragraphs, on containers opened on one line
// ("> > > ..."), and on runs of emphasis, brackets, escapes or code marks; and
// the tree it builds is turned into elements by recursion. Whatever lies
// beyond these bounds shows as the text it is.

import type { Nodes, Parent, Root, Text } from "mdast";
import { splitFences } from "./fences";

export const MARKDOWN_LIMITS = {
  /** A longer text shows as plain text, whole. */
  maxChars: 100_000,
  /** Prose rendered as Markdown per text; the paragraphs after it show as plain text. */
  maxProseChars: 30_000,
  /** A longer paragraph (lines between blank lines) shows as plain text. */
  maxParagraphChars: 10_000,
  /**
   * A paragraph of more lines shows as plain text: each line costs the
   * parser about as much as thirty characters of prose, and a paragraph of a
   * thousand short lines held the window's engine for 100 ms.
   */
  maxParagraphLines: 300,
  /** Block quotes and list items opened on one line; a paragraph with more shows as plain text. */
  maxContainerDepth: 16,
  /** Emphasis runs, brackets, code marks, escapes and entities in one paragraph; beyond, plain text. */
  maxInlineMarks: 256,
  /** Nesting of the parsed tree; a deeper part shows as its own source text. */
  maxTreeDepth: 32,
  /** A longer code block is shown without highlighting. */
  maxHighlightChars: 20_000,
};

export interface MarkdownPiece {
  /** Markdown to parse, or text to show as it is. */
  kind: "markdown" | "plain";
  text: string;
}

const INLINE_MARK = /\*+|_+|~+|`+|[[\]<\\&]/g;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BLANK = /^[ \t]*$/;

/** The length of the container marker at `at` ("> ", "- ", "1. "), or 0 for none. */
function containerMarker(line: string, at: number): number {
  const c = line[at];
  if (c === ">") return 1;
  const ends = (i: number) => i >= line.length || line[i] === " " || line[i] === "\t";
  if ((c === "-" || c === "+" || c === "*") && ends(at + 1)) return 1;
  let end = at;
  while (end < line.length && end - at < 9 && line[end] >= "0" && line[end] <= "9") end += 1;
  if (end > at && (line[end] === "." || line[end] === ")") && ends(end + 1)) return end + 1 - at;
  return 0;
}

/** Whether the line opens more containers than the limit. */
function tooDeep(line: string): boolean {
  if (THEMATIC_BREAK.test(line)) return false;
  let at = 0;
  for (let depth = 0; depth <= MARKDOWN_LIMITS.maxContainerDepth; depth += 1) {
    while (line[at] === " " || line[at] === "\t") at += 1;
    const length = containerMarker(line, at);
    if (length === 0) return false;
    at += length;
  }
  return true;
}

function tooCostly(lines: string[]): boolean {
  if (lines.length > MARKDOWN_LIMITS.maxParagraphLines) return true;
  let chars = 0;
  let marks = 0;
  for (const line of lines) {
    chars += line.length + 1;
    marks += line.match(INLINE_MARK)?.length ?? 0;
    if (chars > MARKDOWN_LIMITS.maxParagraphChars || marks > MARKDOWN_LIMITS.maxInlineMarks || tooDeep(line)) return true;
  }
  return false;
}

/**
 * The text as pieces for the renderer: Markdown wherever the parser copes
 * with it, plain text for each paragraph beyond the bounds (and for the
 * whole text when it is too long). Fenced code stays Markdown: it is cheap
 * to parse.
 */
export function piecesForParser(text: string): MarkdownPiece[] {
  if (text.length > MARKDOWN_LIMITS.maxChars) return [{ kind: "plain", text }];
  return boundPieces(text, 0).pieces;
}

/**
 * The pieces of one part of a text whose earlier parts rendered `proseBefore`
 * characters of prose as Markdown, and the prose rendered with this part.
 */
export function boundPieces(text: string, proseBefore: number): { pieces: MarkdownPiece[]; prose: number } {
  const pieces: MarkdownPiece[] = [];
  let markdown: string[] = [];
  let prose = proseBefore;
  const flushMarkdown = () => {
    if (markdown.length > 0) pieces.push({ kind: "markdown", text: markdown.join("\n") });
    markdown = [];
  };
  const takeParagraph = (lines: string[]) => {
    if (lines.length === 0) return;
    const size = lines.reduce((sum, line) => sum + line.length + 1, 0);
    if (prose + size > MARKDOWN_LIMITS.maxProseChars || tooCostly(lines)) {
      flushMarkdown();
      pieces.push({ kind: "plain", text: lines.join("\n") });
    } else {
      prose += size;
      markdown.push(...lines);
    }
  };
  for (const part of splitFences(text, "prose")) {
    if (part.code) {
      markdown.push(part.text);
      continue;
    }
    let paragraph: string[] = [];
    for (const line of part.text.split("\n")) {
      if (!BLANK.test(line)) {
        paragraph.push(line);
        continue;
      }
      takeParagraph(paragraph);
      paragraph = [];
      markdown.push(line);
    }
    takeParagraph(paragraph);
  }
  flushMarkdown();
  return { pieces, prose };
}

/** Replaces every part of the tree nested deeper than the limit by its source text. */
export function boundTreeDepth(tree: Root, source: string): void {
  const stack: [Parent, number][] = [[tree, 0]];
  while (stack.length > 0) {
    const [parent, depth] = stack.pop()!;
    parent.children = parent.children.map((child: Nodes) => {
      if (!("children" in child)) return child;
      if (depth + 1 < MARKDOWN_LIMITS.maxTreeDepth) {
        stack.push([child, depth + 1]);
        return child;
      }
      const start = child.position?.start.offset;
      const end = child.position?.end.offset;
      const value = start !== undefined && end !== undefined ? source.slice(start, end) : "";
      return { type: "text", value } satisfies Text;
    }) as typeof parent.children;
  }
}
