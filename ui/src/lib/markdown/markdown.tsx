// Markdown of untrusted text (assistant replies, profile documents):
// GitHub-flavoured, single line breaks kept, code highlighted, raw HTML shown
// as text and never as markup, links and images through our own components.
// What lies beyond the parser's bounds, and a text that fails to render,
// shows as the plain text it is. A text is drawn block by block (see
// blocks.ts), each block parsed once for as long as it stays the same; long
// plain text and long code are drawn as runs of lines (text-runs.ts).

import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentProps, type ReactNode } from "react";
import type { Root } from "hast";
import type { Components } from "hast-util-to-jsx-runtime";
import { ErrorBoundary } from "@/components/error-boundary";
import { BoundedCache } from "@/lib/bounded-cache";
import { ownString, TextView, type Chars } from "@/lib/text-pieces";
import { drawnEnd, isHighSurrogate, linePieces, RUN_CHARS, runInLine, textRuns } from "@/lib/text-runs";
import { cn } from "@/lib/utils";
import { splitBlocks, type MarkdownBlock } from "./blocks";
import { MARKDOWN_LIMITS } from "./bounds";
import { CodeBlock } from "./code-block";
import { FileLink, NoteLink, WebLink } from "./links";
import { isNoteLink } from "./patterns";
import { prepareMarkdown } from "./prepare";
import { markdownTree, treeToReact } from "./render";
import { filePathOf, isLocalImage } from "./url";

function Link({ href, children }: ComponentProps<"a"> & { node?: unknown }) {
  const target = href ?? "";
  if (isNoteLink(target)) return <NoteLink link={target} />;
  if (target.startsWith("file://")) return <FileLink path={filePathOf(target)} />;
  return <WebLink href={target}>{children}</WebLink>;
}

/** Remote images would make the page fetch outside addresses: they show as links. */
function Image({ src, alt }: ComponentProps<"img"> & { node?: unknown }) {
  const url = typeof src === "string" ? src : "";
  if (isLocalImage(url)) return <img src={url} alt={alt ?? ""} loading="lazy" />;
  return <WebLink href={url}>{alt || url || "image"}</WebLink>;
}

const components: Partial<Components> = { a: Link, img: Image, pre: CodeBlock };

export interface MarkdownProps {
  text: string;
  className?: string;
}

/** The text as written, line breaks kept, in the same place and type as rendered Markdown. */
export function PlainText({ text, className }: MarkdownProps) {
  return <div className={cn("markdown-body whitespace-pre-wrap", className)}>{text}</div>;
}

// Element trees of the blocks drawn last, by the Markdown they were made
// from: a streaming block is drawn again without its cursor once the next
// block starts, and a bubble drawn again (the chat opened again) finds its
// newest blocks here. Small: trees weigh far more than their text.
const trees = new BoundedCache<Root>(256, 256_000);

function cachedTree(markdown: string, waiting: Promise<void>[]): Root {
  const known = trees.get(markdown);
  if (known) return known;
  const pending = waiting.length;
  // Made from a copy of its own: a block cut from a reply shares the whole
  // reply's memory, and so would the key and the tree's texts kept here.
  const own = ownString(markdown);
  const tree = markdownTree(own, waiting);
  // A tree drawn while grammars load is drawn again once they are in.
  if (waiting.length === pending) trees.set(own, tree, own.length);
  return tree;
}

export const Cursor = () => <span className="streaming-cursor" aria-hidden="true" />;

/**
 * A run of lines drawn as a block or as the end of one: the line end it
 * closes with stays in the page, for whoever reads the page's text, but is
 * not drawn (see drawnEnd). A run that holds a long line is drawn in pieces
 * (see linePieces); one that grows at its end keeps the pieces it drew and
 * adds its new text after them. The window's engine measures text again
 * wherever the text of a block changes other than by what is added at its
 * end: a megabyte line measured again at each drawing held it for 300 ms.
 */
export function RunText({ run }: { run: string }) {
  const end = drawnEnd(run);
  const shown = end === run.length ? run : run.slice(0, end);
  const drawn = useRef<{ text: string; pieces: string[] } | null>(null);
  let pieces: string[] | string = shown;
  if (shown.length > RUN_CHARS) {
    const before = drawn.current;
    const goesOn = before !== null && shown.length > before.text.length && shown.startsWith(before.text);
    pieces = goesOn ? [...before.pieces, ...linePieces(shown.slice(before.text.length))] : before?.text === shown ? before.pieces : linePieces(shown);
  }
  useLayoutEffect(() => {
    drawn.current = typeof pieces === "string" ? null : { text: shown, pieces };
  });
  if (end === run.length) return <>{pieces}</>;
  return (
    <>
      {pieces}
      <span hidden>{run.slice(end)}</span>
    </>
  );
}

/**
 * Text as runs of lines back to back (see text-runs.ts), `after` after its
 * last character. After a long line still growing, `after` (the streaming
 * cursor) is drawn in a block of its own under it: drawn after its last
 * character, it would be text the line grows before, not after (see RunText).
 */
export function Runs({ text, after = null }: { text: string; after?: ReactNode }) {
  if (text.length <= RUN_CHARS) {
    return (
      <>
        <RunText run={text} />
        {after}
      </>
    );
  }
  const runs = textRuns(text);
  const last = runs.length - 1;
  const under = runs[last].length > RUN_CHARS;
  return (
    <>
      {runs.map((run, i) => (
        <span key={i} className={runInLine(runs, i) ? "line-run in-line" : "line-run"}>
          <RunText run={run} />
          {i === last && !under && after}
        </span>
      ))}
      {under && after && <span className="line-run">{after}</span>}
    </>
  );
}

interface BlockProps {
  block: MarkdownBlock;
  /** The streaming cursor after the block's last character. */
  cursor?: boolean;
}

/** One block of a text: parsed when its text first shows, kept while it stays the same. */
export const Block = memo(
  function Block({ block, cursor = false }: BlockProps) {
    // Bumped when the highlighting grammars this block waited for are in.
    const [grammarsIn, setGrammarsIn] = useState(0);
    const { rendered, waiting } = useMemo(() => {
      const waiting: Promise<void>[] = [];
      const last = block.pieces.length - 1;
      const rendered = block.pieces.map((piece, i) =>
        piece.kind === "plain" ? (
          <p key={i} className="whitespace-pre-wrap">
            <Runs text={piece.text} after={cursor && i === last && <Cursor />} />
          </p>
        ) : (
          <Fragment key={i}>
            {treeToReact(
              cachedTree(block.defined[i] + prepareMarkdown(piece.text), waiting),
              components,
              cursor && i === last,
            )}
          </Fragment>
        ),
      );
      return { rendered, waiting };
      // grammarsIn only asks for the same block to be drawn again.
    }, [block.key, cursor, grammarsIn]); // eslint-disable-line react-hooks/exhaustive-deps
    useEffect(() => {
      if (waiting.length === 0) return;
      let shown = true;
      void Promise.all(waiting).then(() => shown && setGrammarsIn((n) => n + 1));
      return () => {
        shown = false;
      };
    }, [waiting]);
    return <>{rendered}</>;
  },
  (before, after) => before.block.key === after.block.key && before.cursor === after.cursor,
);

/** A fence still open while its reply streams in: the code as it is, highlighted once the fence closes. */
export function OpenFence({ block, cursor }: { block: MarkdownBlock; cursor: boolean }) {
  const lineEnd = block.text.indexOf("\n");
  const code = lineEnd < 0 ? "" : block.text.slice(lineEnd + 1);
  return (
    <CodeBlock code={code}>
      <code>
        <Runs text={code} after={cursor && <Cursor />} />
      </code>
    </CodeBlock>
  );
}

function Blocks({ blocks, className }: { blocks: MarkdownBlock[]; className?: string }) {
  return (
    <div className={cn("markdown-body", className)}>
      {blocks.map((block, i) => (
        <Block key={i} block={block} />
      ))}
    </div>
  );
}

export const Markdown = memo(function Markdown({ text, className }: MarkdownProps) {
  const blocks = useMemo(() => splitBlocks(text).blocks, [text]);
  return (
    <ErrorBoundary resetKey={text} fallback={() => <PlainText text={text} className={className} />}>
      <Blocks blocks={blocks} className={className} />
    </ErrorBoundary>
  );
});

/**
 * How much further one drawing of a streaming reply goes: a short step, so
 * that drawings stay short however fast it comes, or a quarter of what is
 * still to draw when that is more, so that a drawing that falls behind
 * catches up within a few steps. Markdown goes no further than one drawing
 * can parse and lay out without holding the page: a reply whose final
 * brought the rest at once would otherwise draw tens of thousands of
 * characters of it in one go, and the drawing the final itself causes does
 * not yield to the page (once landed, it is drawn as the history draws it,
 * see below). A reply too long for Markdown is plain text laid out
 * only in view: each drawing of it costs about the same whatever it adds, so
 * it goes the whole quarter, less for a long line (see LINE_STEP_MOST).
 */
export const STREAM_STEP_CHARS = 200;
/** The most one step adds of a reply drawn as Markdown. */
export const MARKDOWN_STEP_MOST = 2_000;

/**
 * The most a step adds to one line. A line is laid out whole once any of it
 * is in view, and a drawing measures all it adds to it: the 750 KB rest of a
 * one-line reply that its final brought, drawn in one step, held the
 * window's engine for 200 ms. Lines of usual lengths are not held back.
 */
export const LINE_STEP_MOST = 100_000;
const LOOK_CHARS = 65_536;

/** Where a step from `kept` to `end` stops so that it adds at most LINE_STEP_MOST characters to any one line. */
function lineStepEnd(text: Chars, kept: number, end: number): number {
  if (end - kept <= LINE_STEP_MOST) return end;
  let lineStart = kept;
  let stop = end;
  for (let at = kept; at < end && stop === end; at += LOOK_CHARS) {
    const look = text.slice(at, Math.min(end, at + LOOK_CHARS));
    for (let i = look.indexOf("\n"); i >= 0; i = look.indexOf("\n", i + 1)) {
      if (at + i - lineStart > LINE_STEP_MOST) break;
      lineStart = at + i + 1;
    }
    if (Math.min(end, at + LOOK_CHARS) - lineStart > LINE_STEP_MOST) stop = lineStart + LINE_STEP_MOST;
  }
  return stop;
}

/**
 * Where one step from `kept` ends (see STREAM_STEP_CHARS), at most `most`
 * characters on and LINE_STEP_MOST into one line, never between the halves
 * of a character; null where it reaches the end of `text`.
 */
function stepEnd(text: Chars, kept: number, most: number): number | null {
  const end = lineStepEnd(text, kept, kept + Math.min(most, Math.max(STREAM_STEP_CHARS, Math.ceil((text.length - kept) / 4))));
  if (end >= text.length) return null;
  return isHighSurrogate(text.charCodeAt(end - 1)) ? end + 1 : end;
}

/**
 * What the next drawing of a streaming reply shows: `text`, or as much more
 * of it than `drawn` as one step goes. A reply that no longer comes in
 * (`live` false) is shown whole at once but for a long line (see
 * LINE_STEP_MOST). Drawn as Markdown, it is drawn as
 * the history draws it, each part parsed once it comes near the visible
 * area, so the text its final brought costs what is in view, not all of it.
 * Too long for Markdown, only its last parts are laid out at once and the
 * parts above them fill in later tasks: steps of a quarter would each lay out
 * the last parts again, some thirty times for the megabytes a fast reply's
 * drawing lags behind its final.
 */
export function nextStreamStep(text: string, drawn: string | TextView, live = true): string {
  const plain = text.length > MARKDOWN_LIMITS.maxChars;
  if (!live && !plain) return text;
  let kept = 0;
  if (drawn instanceof TextView) kept = drawn.commonStart(text);
  else if (text.startsWith(drawn)) kept = drawn.length;
  else while (kept < drawn.length && text.charCodeAt(kept) === drawn.charCodeAt(kept)) kept += 1;
  const end = live ? stepEnd(text, kept, plain ? Infinity : MARKDOWN_STEP_MOST) : lineStepEnd(text, kept, text.length);
  if (end === null || end >= text.length) return text;
  return text.slice(0, isHighSurrogate(text.charCodeAt(end - 1)) ? end + 1 : end);
}

/**
 * nextStreamStep for a reply too long for Markdown read through the pieces
 * it streams in: the whole quarter of what is still to draw, going on from
 * what was drawn where the text goes on from it.
 */
export function nextViewStep(text: TextView, drawn: string | TextView): TextView {
  const goesOn = drawn instanceof TextView ? text.sharesStart(drawn, drawn.length) : text.startsWith(drawn);
  const end = stepEnd(text, goesOn ? drawn.length : 0, Infinity);
  return end === null ? text : text.view(0, end);
}
