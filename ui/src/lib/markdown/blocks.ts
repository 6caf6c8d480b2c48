// Markdown text as a run of top-level blocks that parse alone as they parse
// together. A streaming reply parses only its last block again as text comes
// in, and a block once drawn is kept by its text: the reply that lands in
// the list when the stream ends is made of the blocks already drawn.
//
// The text is cut only where a cut changes nothing: before a line that
// starts at the margin after a blank line (unless it goes on a list), before
// and after an unindented heading, around a fence opened at the margin; an
// HTML block is never cut (raw HTML shows as text, headings in it included).
// A text with link or footnote definitions, which reach across blocks, is
// one block.

import { boundPieces, MARKDOWN_LIMITS, type MarkdownPiece } from "./bounds";

export interface MarkdownBlock {
  /** The block's source, without the blank lines around it. */
  text: string;
  /** Where the block starts in the whole text. */
  start: number;
  /** What the renderer parses and what it shows as text, within the whole text's bounds. */
  pieces: MarkdownPiece[];
  /** A fence opened at the margin that the text has not closed yet. */
  openFence: boolean;
  /** The text and the bounds it was cut with: the same key draws the same. */
  key: string;
  /** Prose rendered as Markdown up to the end of the block (the bounds' running count). */
  proseAfter: number;
}

export interface BlockSplit {
  text: string;
  blocks: MarkdownBlock[];
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^#{1,6}(?:[ \t]|$)/;
const LIST_ITEM = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BLANK = /^[ \t]*$/;
/** A link reference or footnote definition: its label may be used in any block. */
const DEFINITION = /^ {0,3}\[[^\]\n]*\]:/m;
/** Any other HTML block (a tag at the start of a line) runs to the next blank line. */
const HTML_TAG_LINE = /^ {0,3}<\/?[A-Za-z]/;
const TO_BLANK_LINE = /^[ \t]*$/;
/** HTML blocks that end at a marker of their own, not at a blank line, and that marker. */
const HTML_BLOCKS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

const isListItem = (line: string) => LIST_ITEM.test(line) && !THEMATIC_BREAK.test(line);
const atMargin = (line: string) => line !== "" && line[0] !== " " && line[0] !== "\t";

interface Fence {
  marker: string;
  /** Opened at the margin as a block of its own: the block ends with it. */
  alone: boolean;
}

/** The end marker of an HTML block that this line opens and does not end, or null. */
function htmlBlockEnd(line: string): RegExp | null {
  for (const [opens, ends] of HTML_BLOCKS) {
    const open = opens.exec(line);
    if (open) return ends.test(line.slice(open[0].length)) ? null : ends;
  }
  return HTML_TAG_LINE.test(line) ? TO_BLANK_LINE : null;
}

function closesFence(line: string, fence: Fence): boolean {
  const close = FENCE_OPEN.exec(line);
  return close !== null && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length && line.trim() === close[1];
}

/** The raw cuts of `text` from `from` (a block's start): [start, end, open fence] each. */
function cutBlocks(text: string, from: number): [number, number, boolean][] {
  const cuts: [number, number, boolean][] = [];
  let start = -1;
  let end = -1;
  let firstLine = "";
  let fence: Fence | null = null;
  let html: RegExp | null = null;
  let blank = false;
  let heading = false;
  const close = () => {
    if (start >= 0) cuts.push([start, end, fence !== null && fence.alone]);
    start = -1;
  };
  for (let at = from; at <= text.length; ) {
    const next = text.indexOf("\n", at);
    const lineEnd = next < 0 ? text.length : next;
    const line = text.slice(at, lineEnd);
    if (fence) {
      end = lineEnd;
      if (closesFence(line, fence)) {
        const alone = fence.alone;
        fence = null;
        if (alone) close();
      }
    } else if (html === TO_BLANK_LINE && BLANK.test(line)) {
      html = null;
      blank = true;
    } else if (html) {
      end = lineEnd;
      if (html.test(line)) html = null;
    } else if (BLANK.test(line)) {
      blank = start >= 0;
    } else {
      const open = FENCE_OPEN.exec(line);
      const cut =
        start < 0 ||
        heading ||
        (atMargin(line) &&
          (open !== null || HEADING.test(line) || (blank && !(isListItem(firstLine) && isListItem(line)))));
      if (cut) {
        close();
        start = at;
        firstLine = line;
      }
      end = lineEnd;
      blank = false;
      heading = atMargin(line) && HEADING.test(line);
      if (open) fence = { marker: open[1], alone: cut && atMargin(line) };
      else html = htmlBlockEnd(line);
    }
    if (next < 0) break;
    at = next + 1;
  }
  if (start >= 0) cuts.push([start, end, fence !== null && fence.alone]);
  return cuts;
}

function blocksOf(text: string, cuts: [number, number, boolean][], proseBefore: number): MarkdownBlock[] {
  const plain = text.length > MARKDOWN_LIMITS.maxChars;
  let prose = proseBefore;
  return cuts.map(([start, end, openFence]) => {
    const source = text.slice(start, end);
    const before = prose;
    let pieces: MarkdownPiece[] = [{ kind: "plain", text: source }];
    if (!plain) ({ pieces, prose } = boundPieces(source, prose));
    return { text: source, start, pieces, openFence, key: `${plain ? "p" : before}:${source}`, proseAfter: prose };
  });
}

/**
 * The blocks of `text`. Given the split of an earlier text that this one
 * goes on from (a reply streaming in), only its last two blocks and what
 * follows are looked at again: what comes in can join the last block to the
 * one before it (a list going on after a blank line), never further back.
 */
export function splitBlocks(text: string, previous?: BlockSplit): BlockSplit {
  const kept = previous ? previous.blocks.length - 2 : -1;
  const from = kept >= 0 ? previous!.blocks[kept].start : -1;
  const plain = text.length > MARKDOWN_LIMITS.maxChars;
  if (
    previous &&
    from >= 0 &&
    previous.text.length <= MARKDOWN_LIMITS.maxChars === !plain &&
    text.startsWith(previous.text.slice(0, from)) &&
    !DEFINITION.test(text.slice(from))
  ) {
    const proseBefore = previous.blocks[kept - 1]?.proseAfter ?? 0;
    return { text, blocks: [...previous.blocks.slice(0, kept), ...blocksOf(text, cutBlocks(text, from), proseBefore)] };
  }
  if (DEFINITION.test(text)) {
    return { text, blocks: text.trim() === "" ? [] : blocksOf(text, [[0, text.length, false]], 0) };
  }
  return { text, blocks: blocksOf(text, cutBlocks(text, 0), 0) };
}
