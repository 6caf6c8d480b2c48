// Markdown text as a run of top-level blocks that parse alone as they parse
// together. A streaming reply parses only its last block again as text comes
// in, and a block once drawn is kept by its text: the reply that lands in
// the list when the stream ends is made of the blocks already drawn.
//
// The text is cut only where a cut changes nothing: before a line that
// starts at the margin after a blank line (unless it goes on a list), before
// and after an unindented heading, around a fence opened at the margin; an
// HTML block is never cut (raw HTML shows as text, headings in it included).
// Link definitions reach across blocks: each block is parsed with the ones it
// may use written before it (see definitions.ts). A text with a footnote,
// numbered across the whole text, is one block.

import { boundPieces, MARKDOWN_LIMITS, type MarkdownPiece } from "./bounds";
import {
  definitionsFor,
  definitionsIn,
  firstDefinitions,
  NO_DEFINITIONS,
  type Definitions,
  type LinkDefinition,
} from "./definitions";
import { LineReader } from "./fences";
import { markdownSyntax } from "./render";

export interface MarkdownBlock {
  /** The block's source, without the blank lines around it. */
  text: string;
  /** Where the block starts in the whole text. */
  start: number;
  /** What the renderer parses and what it shows as text, within the whole text's bounds. */
  pieces: MarkdownPiece[];
  /** For each piece: the definitions of the whole text it may use, written out before it ("" for none). */
  defined: string[];
  /** A fence opened at the margin that the text has not closed yet. */
  openFence: boolean;
  /** The text, the bounds it was cut with and the definitions it was given: the same key draws the same. */
  key: string;
  /** Prose rendered as Markdown up to the end of the block (the bounds' running count). */
  proseAfter: number;
  /** The definitions its Markdown pieces hold. */
  definitions: Definitions;
}

export interface BlockSplit {
  text: string;
  blocks: MarkdownBlock[];
  /** The blocks as cut, before a footnote made the text one block: a longer text goes on from them. */
  cut: MarkdownBlock[];
}

const HEADING = /^#{1,6}(?:[ \t]|$)/;
const LIST_ITEM = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const THEMATIC_BREAK = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const INDENTED = /^(?: {4}| {0,3}\t)/;

const isListItem = (line: string) => LIST_ITEM.test(line) && !THEMATIC_BREAK.test(line);
const atMargin = (line: string) => line !== "" && line[0] !== " " && line[0] !== "\t";

/** The raw cuts of `text` from `from` (a block's start): [start, end, open fence] each. */
function cutBlocks(text: string, from: number): [number, number, boolean][] {
  const cuts: [number, number, boolean][] = [];
  const reader = new LineReader();
  let start = -1;
  let end = -1;
  // A list item started the block or came in it: the list goes on after blank lines.
  let inList = false;
  // The fence open now was opened at the margin as a block of its own: the block ends with it.
  let alone = false;
  let blank = false;
  // The renderer reads a line after indented code and a line of blanks as
  // if it went on from the code: no cut there.
  let afterCode = false;
  let lastLine = "";
  let heading = false;
  /** Ends the block so far; only the last can end in a fence still open. */
  const close = (openFence = false) => {
    if (start >= 0) cuts.push([start, end, openFence]);
    start = -1;
  };
  for (let at = from; at <= text.length; ) {
    const next = text.indexOf("\n", at);
    const lineEnd = next < 0 ? text.length : next;
    const line = text.slice(at, lineEnd);
    const kind = reader.read(line);
    if (kind === "blank") {
      blank = start >= 0;
      if (INDENTED.test(lastLine)) afterCode = true;
    } else if (kind === "line" || reader.opened) {
      // Where the reading is in doubt, the renderer may read what follows
      // otherwise than a cut would make it: no cut from there on.
      const cut: boolean =
        start < 0 ||
        (!reader.doubt &&
          !reader.region &&
          (heading ||
            (atMargin(line) &&
              ((reader.opened !== null && !reader.opened.inItem) ||
                HEADING.test(line) ||
                (blank && !afterCode && !(inList && isListItem(line)))))));
      if (cut) {
        close();
        start = at;
        inList = false;
      }
      if (isListItem(line)) inList = true;
      if (reader.opened) alone = cut && atMargin(line) && !reader.opened.inItem;
      end = lineEnd;
      blank = false;
      afterCode = false;
      lastLine = line;
      heading = atMargin(line) && HEADING.test(line);
    } else {
      end = lineEnd;
      if (reader.closed && alone && !reader.doubt) close();
    }
    if (next < 0) break;
    at = next + 1;
  }
  close(alone && reader.inFence && !reader.doubt);
  return cuts;
}

// The key of each block as cut, before definitions were added to it.
const cutKeys = new WeakMap<MarkdownBlock, string>();

function blocksOf(text: string, cuts: [number, number, boolean][], proseBefore: number): MarkdownBlock[] {
  const plain = text.length > MARKDOWN_LIMITS.maxChars;
  let prose = proseBefore;
  return cuts.map(([start, end, openFence]) => {
    const source = text.slice(start, end);
    const before = prose;
    let pieces: MarkdownPiece[] = [{ kind: "plain", text: source }];
    if (!plain) ({ pieces, prose } = boundPieces(source, prose));
    const found = pieces.map((piece) => (piece.kind === "markdown" ? definitionsIn(piece.text, markdownSyntax) : NO_DEFINITIONS));
    const definitions: Definitions = {
      links: found.flatMap((f) => f.links),
      footnotes: found.some((f) => f.footnotes),
    };
    const defined = pieces.map(() => "");
    const key = `${plain ? "p" : before}:${source}`;
    const block = { text: source, start, pieces, defined, openFence, key, proseAfter: prose, definitions };
    cutKeys.set(block, key);
    return block;
  });
}

// The definitions each block was given, by the definitions of the text it
// was given them from: a block kept from an earlier split of a text with the
// same definitions needs no new look.
const givenFrom = new WeakMap<MarkdownBlock, string>();

/** The blocks, each given the definitions of the whole text that it may use. */
function withDefinitions(blocks: MarkdownBlock[], links: LinkDefinition[]): MarkdownBlock[] {
  const all = links.map((link) => link.source).join("\n");
  return blocks.map((block) => {
    if (givenFrom.get(block) === all) return block;
    const defined = block.pieces.map((piece) => (piece.kind === "markdown" ? definitionsFor(piece.text, links) : ""));
    const same = defined.every((text, i) => text === block.defined[i]);
    const cutKey = cutKeys.get(block)!;
    const key = defined.some(Boolean) ? `${cutKey}\u0000${defined.join("\u0000")}` : cutKey;
    const given = same ? block : { ...block, defined, key };
    cutKeys.set(given, cutKey);
    givenFrom.set(given, all);
    return given;
  });
}

/** The blocks of `text` as cut, going on from `previous` where `text` goes on from its text. */
function cutFrom(text: string, previous?: BlockSplit): MarkdownBlock[] {
  const raw = previous?.cut ?? [];
  const kept = raw.length - 2;
  const from = kept >= 0 ? raw[kept].start : -1;
  const plain = text.length > MARKDOWN_LIMITS.maxChars;
  if (
    previous &&
    from >= 0 &&
    previous.text.length <= MARKDOWN_LIMITS.maxChars === !plain &&
    text.startsWith(previous.text.slice(0, from))
  ) {
    const proseBefore = raw[kept - 1]?.proseAfter ?? 0;
    return [...raw.slice(0, kept), ...blocksOf(text, cutBlocks(text, from), proseBefore)];
  }
  return blocksOf(text, cutBlocks(text, 0), 0);
}

/**
 * The blocks of `text`. Given the split of an earlier text that this one
 * goes on from (a reply streaming in), only its last two blocks and what
 * follows are looked at again: what comes in can join the last block to the
 * one before it (a list going on after a blank line), never further back.
 */
export function splitBlocks(text: string, previous?: BlockSplit): BlockSplit {
  const cut = cutFrom(text, previous);
  const blocks = cut.some((block) => block.definitions.footnotes)
    ? text.trim() === ""
      ? []
      : blocksOf(text, [[0, text.length, false]], 0)
    : cut;
  const given = withDefinitions(blocks, firstDefinitions(blocks.map((block) => block.definitions)));
  return { text, blocks: given, cut: blocks === cut ? given : cut };
}
