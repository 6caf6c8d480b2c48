// A reply as parts of about RUN_CHARS (longer far into a very long plain
// reply: inViewRunSize), each drawn and laid out on its own: a
// long reply lays out the parts in view, and a reply streaming in draws its
// last parts again, never what it drew before them. Markdown is cut into
// parts between its blocks; a reply too long for Markdown is plain text cut
// at line ends. A reply is cut the same way whether it streamed in or came
// whole: going on from the parts of a shorter text gives the parts of the
// longer one as if cut from scratch.

import type { TextView } from "@/lib/text-pieces";
import { growRuns, inViewRunSize, RUN_CHARS } from "@/lib/text-runs";
import { splitBlocks, type BlockSplit, type MarkdownBlock } from "./blocks";
import { MARKDOWN_LIMITS } from "./bounds";

export interface ReplyPart {
  /** The part's source: shown as it is while the part is far from view, and sized by. */
  text: string;
  /** Its Markdown blocks, or null when the reply is too long for Markdown. */
  blocks: MarkdownBlock[] | null;
}

export interface ReplyLayout {
  /** The text laid out; a reply streaming in plain is read through a view of its pieces. */
  text: string | TextView;
  /** The Markdown blocks, or null for plain text. */
  split: BlockSplit | null;
  /** Where each part starts: in plain text, where in the text; in Markdown, its first block. */
  starts: number[];
  parts: ReplyPart[];
}

function plainLayout(text: string | TextView, previous: ReplyLayout | undefined): ReplyLayout {
  const earlier = previous?.split === null ? previous : undefined;
  const runs = growRuns<string | TextView>(
    text,
    earlier && { text: earlier.text, starts: earlier.starts, runs: earlier.parts.map((part) => part.text) },
    inViewRunSize,
    // A part is a block, laid out only in view: cut within a line, it would
    // draw and copy as a line end, and the text it holds out of view is not
    // the page's text. The runs drawn in it cut a long line where they must.
    true,
  );
  const parts = runs.runs.map((run, i) => (earlier?.parts[i]?.text === run ? earlier.parts[i] : { text: run, blocks: null }));
  return { text, split: null, starts: runs.starts, parts };
}

function markdownLayout(text: string, previous: ReplyLayout | undefined): ReplyLayout {
  const earlier = previous?.split ? previous : undefined;
  const split = splitBlocks(text, earlier?.split ?? undefined);
  const { blocks } = split;
  // A part ends where the block after it starts: it is kept while its blocks
  // and the one after them are the same.
  let same = 0;
  const before = earlier?.split?.blocks ?? [];
  while (same < blocks.length && same < before.length && blocks[same] === before[same]) same += 1;
  let kept = 0;
  while (earlier && kept + 1 < earlier.starts.length && earlier.starts[kept + 1] < same) kept += 1;
  const starts = earlier ? earlier.starts.slice(0, kept) : [];
  const parts = earlier ? earlier.parts.slice(0, kept) : [];
  let first = starts.length > 0 ? earlier!.starts[kept] : 0;
  for (let i = first; i < blocks.length; i += 1) {
    const end = i + 1 < blocks.length ? blocks[i + 1].start : text.length;
    if (end - blocks[first].start < RUN_CHARS && i + 1 < blocks.length) continue;
    const part = { text: text.slice(blocks[first].start, end), blocks: blocks.slice(first, i + 1) };
    const old = earlier?.parts[parts.length];
    const unchanged =
      old !== undefined && old.text === part.text && old.blocks!.length === part.blocks.length && old.blocks!.every((b, j) => b === part.blocks[j]);
    starts.push(first);
    parts.push(unchanged ? old : part);
    first = i + 1;
  }
  return { text, split, starts, parts };
}

/**
 * The parts of `text`, going on from the layout of an earlier text where this
 * one goes on from it. `plain`: the text is the start of a reply too long for
 * Markdown, drawn plain from its first step as the whole reply will be, not
 * as Markdown up to the bound and then all again as plain text.
 */
export function replyLayout(text: string | TextView, previous?: ReplyLayout, plain = false): ReplyLayout {
  if (typeof text !== "string") return plainLayout(text, previous);
  return plain || text.length > MARKDOWN_LIMITS.maxChars ? plainLayout(text, previous) : markdownLayout(text, previous);
}
