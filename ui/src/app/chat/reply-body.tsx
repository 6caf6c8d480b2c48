// The body of an assistant reply, drawn the same way whether it streams in
// or comes from the history: in parts (reply-parts.ts), each laid out only
// while it is near the visible area. A part far from view shows its text
// plainly until it comes near, as a long chat does with its messages; the
// parts of a reply that streams in are drawn as they come. A reply streaming
// in keeps every part it drew and draws only its last ones again, so one
// drawing costs what it adds, not what it already shows; when its final
// lands in the same bubble, nothing is drawn again.

import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { ErrorBoundary } from "@/components/error-boundary";
import {
  Block,
  Cursor,
  MARKDOWN_LIMITS,
  nextStreamStep,
  nextViewStep,
  OpenFence,
  PlainText,
  replyLayout,
  Runs,
  type ReplyLayout,
  type ReplyPart,
} from "@/lib/markdown";
import { TextView } from "@/lib/text-pieces";
import { useFarGeneration, useNearView } from "./near-view";

/**
 * A reply longer than this draws each part as it comes near the visible
 * area even among the newest messages: a chat opened on a long reply draws
 * the part in view and the one above it, not the whole reply.
 */
export const LONG_REPLY_CHARS = 16_000;
/** The pause before the next step of a reply that came faster than it was drawn. */
const STREAM_STEP_PAUSE_MS = 16;

/** About how many characters a line of a reply holds before it wraps. */
const LINE_CHARS = 100;
/** The height of a line of a reply, in pixels. */
const LINE_HEIGHT = 22;

/**
 * A reply longer than this, first drawn whole (a chat opened on it, the
 * user back from another view), draws at once only the parts near its end,
 * where the chat opens, and the others over the next tasks: all 20 MB of a
 * reply in one go held the page for half a second.
 */
export const FILL_LATER_CHARS = 1_000_000;
/** How much of its end such a reply draws at once: more than a window shows. */
const FILL_AT_ONCE_CHARS = 40_000;
/**
 * About how many characters of waiting parts one task draws. Text put into
 * the page costs the engine even where it is not laid out (about 5 ms for
 * 32,000 characters of short lines), and a part in view its first layout as
 * well: a task stays short, and the page answers between them.
 */
const FILL_CHARS_PER_TASK = 32_000;
/**
 * How many parts above the end of such a reply get their boxes in one task:
 * made in one go, the empty boxes of the 538 parts of 10 MB still held the
 * page for 170 ms. Until then one box keeps their room.
 */
const BOXES_PER_TASK = 64;

/** Parts waiting to draw their text, the nearest to the end of their reply last. */
const waitingFills: { chars: number; fill: () => void }[] = [];
let fillTask: ReturnType<typeof setTimeout> | null = null;

/** Draws the waiting parts a task at a time, from the end of their reply up. */
function runFills() {
  fillTask = null;
  let budget = FILL_CHARS_PER_TASK;
  while (budget > 0 && waitingFills.length > 0) {
    const next = waitingFills.pop()!;
    budget -= next.chars;
    next.fill();
  }
  if (waitingFills.length > 0) fillTask = setTimeout(runFills, 0);
}

/** Queues `fill` for a later task; the answer takes it back out. */
function fillLater(chars: number, fill: () => void): () => void {
  const entry = { chars, fill };
  waitingFills.push(entry);
  fillTask ??= setTimeout(runFills, 0);
  return () => {
    const at = waitingFills.indexOf(entry);
    if (at >= 0) waitingFills.splice(at, 1);
    if (waitingFills.length === 0 && fillTask !== null) {
      clearTimeout(fillTask);
      fillTask = null;
    }
  };
}

/** About how high a part shows before it is laid out, for the scroll bar and the scroll position. */
function estimatedHeight(text: string): number {
  let rows = 0;
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    rows += Math.max(1, Math.ceil((end - start) / LINE_CHARS));
    start = end + 1;
  }
  return rows * LINE_HEIGHT;
}

/** The estimated heights of parts, each worked out once: the room of parts not yet boxed sums them again at each drawing. */
const heights = new WeakMap<ReplyPart, number>();

function partHeight(part: ReplyPart): number {
  let height = heights.get(part);
  if (height === undefined) {
    height = estimatedHeight(part.text);
    heights.set(part, height);
  }
  return height;
}

/** How many of `parts` end at or before character `limit`. */
function partsEndingBy(parts: readonly ReplyPart[], limit: number): number {
  let count = 0;
  for (let end = 0; count < parts.length && (end += parts[count].text.length) <= limit; ) count += 1;
  return count;
}

interface PartProps {
  part: ReplyPart;
  /** Drawn at once, not when it comes near: how the part is first drawn (see samePart). */
  eager: boolean;
  /** The streaming cursor after the part's last character. */
  cursor: boolean;
  /** More text may follow: a fence open at the end is drawn as code still coming. */
  open: boolean;
  /**
   * One of several, or of a reply streaming in: laid out only while in view.
   * A streaming reply is from its first drawing, not only once it grows past
   * one part: turned on then, it lays its first part out again whole.
   */
  several: boolean;
  /**
   * Its text is drawn in a later task (see FILL_LATER_CHARS), as is that of
   * every part but the last two that a step of a plain reply adds: the list
   * follows the end, where those two show, and what a step adds above them
   * would otherwise go into the page in one go. Read when the part is first
   * drawn.
   */
  later: boolean;
}

/**
 * Whether a part drawn with `a` stays as drawn with `b`. `eager` and `later`
 * only decide how a part is first drawn: a landed reply turns `eager` off for
 * every part at once, which would otherwise draw a reply of many megabytes
 * again in one go.
 */
const samePart = (a: PartProps, b: PartProps) =>
  a.part === b.part && a.cursor === b.cursor && a.open === b.open && a.several === b.several;

const Part = memo(function Part({ part, eager, cursor, open, several, later }: PartProps) {
  const box = useRef<HTMLDivElement>(null);
  const [filled, fill] = useReducer(() => true, !later);
  useEffect(() => (filled ? undefined : fillLater(part.text.length, fill)), [filled]); // eslint-disable-line react-hooks/exhaustive-deps
  const near = useNearView(box, eager || part.blocks === null);
  // One of several, shown plain: made anew each time it goes far from view (see useFarGeneration).
  const generation = useFarGeneration(box, several && !(near && part.blocks), eager);
  // Laid out only in view; its size out of view is the last one laid out, or
  // the estimate. A reply of one part is laid out whole, as any message is:
  // an estimate would move what the user reads when the part comes into view.
  // One streaming in is first laid out in view, where the list follows it,
  // and keeps that size out of view.
  const height = several || !filled ? partHeight(part) : 0;
  const style = several
    ? ({ contentVisibility: "auto", containIntrinsicSize: `auto ${height}px` } as const)
    : undefined;
  // Laid out only in view, a part clips what it paints to its own box, and
  // list numbers from 10 up and focus rings reach past the text: the box
  // reaches into the bubble's padding, the text stays where it was.
  const boxClass = several ? "min-w-0 -mx-4 px-4" : "min-w-0";
  if (!filled) {
    // Its room kept meanwhile, so that nothing the user reads moves when it fills.
    return <div ref={box} className={boxClass} style={{ ...style, height }} data-reply-part="" />;
  }
  if (near && part.blocks) {
    const last = part.blocks.length - 1;
    return (
      <div ref={box} className={boxClass} style={style} data-reply-part="">
        {part.blocks.map((block, i) =>
          open && i === last && block.openFence ? (
            <OpenFence key={i} block={block} cursor={cursor} />
          ) : (
            <Block key={i} block={block} cursor={cursor && i === last} />
          ),
        )}
      </div>
    );
  }
  return (
    <div ref={box} className={`${boxClass} whitespace-pre-wrap`} style={style} data-reply-part="">
      <Runs key={generation} text={part.text} after={cursor && <Cursor />} />
    </div>
  );
}, samePart);

/** The reply a body draws: its first part, its number in the body, and where its parts start to draw at once. */
interface DrawnReply {
  first: ReplyPart | undefined;
  number: number;
  /** Parts that end by this, when first drawn, fill in later tasks. */
  fillFrom: number;
}

/** Whether a first part is that of the same reply as an earlier one: one goes on from the other. */
const goesOn = (a: ReplyPart, b: ReplyPart) => a.text.startsWith(b.text) || b.text.startsWith(a.text);

/**
 * Whether `text` goes on from what was drawn, as far as both ends of the
 * drawing tell: a look at a few characters, not a comparison of megabytes.
 * Another reply shown in the same body, or a final shorter than the drawing,
 * does not.
 */
function seemsToGoOn(text: string, drawn: TextView): boolean {
  const edge = Math.min(64, drawn.length);
  return (
    text.length >= drawn.length &&
    text.startsWith(drawn.slice(0, edge)) &&
    text.slice(drawn.length - edge, drawn.length) === drawn.slice(drawn.length - edge)
  );
}

export interface ReplyBodyProps {
  text: string;
  /**
   * The text as the pieces it streams in, for a reply too long for Markdown
   * still coming in: read instead of `text`, whose characters are then not
   * read at all (the first read of a text grown by many appends copies it whole).
   */
  view?: TextView;
  /** Among the newest messages: a short reply is drawn at once. */
  eager: boolean;
  /** Streams in, or streamed in while the chat was open: drawn in steps as it grows, every part at once while it comes in. */
  streamed: boolean;
  /** The text still comes in. */
  live: boolean;
  /** The streaming cursor after the last character. */
  cursor: boolean;
}

export const ReplyBody = memo(function ReplyBody({ text, view, eager, streamed, live, cursor }: ReplyBodyProps) {
  const [steps, step] = useReducer((n: number) => n + 1, 0);
  const source: string | TextView = view ?? text;
  const drawn = useRef<string | TextView>("");
  const previous = useRef<ReplyLayout | undefined>(undefined);
  const lastSource = useRef<string | TextView>(source);
  // steps asks for the next step of the same text.
  const shown = useMemo(() => {
    if (typeof source !== "string") return nextViewStep(source, drawn.current);
    if (!streamed) return source;
    // A reply too long for Markdown that has just landed draws nothing new in
    // the drawing its final causes, which already lands the message (its
    // parse, its footer, the composer); all the rest follows in the next step.
    const held = drawn.current;
    if (!live && lastSource.current !== source && lastSource.current instanceof TextView && held instanceof TextView && seemsToGoOn(source, held)) {
      return held;
    }
    return nextStreamStep(source, drawn.current, live);
  }, [source, streamed, live, steps]); // eslint-disable-line react-hooks/exhaustive-deps
  // A reply too long for Markdown is drawn plain from its first step, as it will end.
  const plain = source.length > MARKDOWN_LIMITS.maxChars;
  const layout = useMemo(() => replyLayout(shown, previous.current, plain), [shown, plain]);
  useLayoutEffect(() => {
    drawn.current = shown;
    previous.current = layout;
    lastSource.current = source;
  });
  useEffect(() => {
    if (shown === source) return;
    const timer = setTimeout(() => startTransition(step), STREAM_STEP_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [shown, source]);
  // Another reply in this body (a list that shows another message here) is
  // drawn as new, its parts filled as when the body was first drawn; the
  // same reply grown or landed goes on with the parts it has.
  const reply = useRef<DrawnReply>({ first: undefined, number: 0, fillFrom: 0 });
  const first = layout.parts[0] as ReplyPart | undefined;
  const before = reply.current;
  const current: DrawnReply =
    first === undefined || first === before.first || (before.first !== undefined && goesOn(first, before.first))
      ? { ...before, first: first ?? before.first }
      : { first, number: before.number + 1, fillFrom: source.length > FILL_LATER_CHARS ? source.length - FILL_AT_ONCE_CHARS : 0 };
  useLayoutEffect(() => {
    reply.current = current;
  });
  // The parts of a reply that fill later get their boxes later too, from the
  // end of the reply up; meanwhile one box keeps the room they will take. The
  // same reply come back shorter has no more parts to box than it has.
  const fillingLater = partsEndingBy(layout.parts, current.fillFrom);
  const [boxed, setBoxed] = useState({ number: 0, from: 0 });
  const boxedFrom = Math.min(layout.parts.length, boxed.number === current.number ? boxed.from : fillingLater);
  const { number } = current;
  useEffect(() => {
    if (boxedFrom === 0) return;
    const timer = setTimeout(() => setBoxed({ number, from: Math.max(0, boxedFrom - BOXES_PER_TASK) }), 0);
    return () => clearTimeout(timer);
  }, [number, boxedFrom]);
  let room = 0;
  for (let i = 0; i < boxedFrom; i += 1) room += partHeight(layout.parts[i]);
  const last = layout.parts.length - 1;
  // While it comes in, every part at once; landed, as the history draws it
  // (the parts drawn meanwhile stay drawn).
  const eagerParts = live || (eager && source.length <= LONG_REPLY_CHARS);
  return (
    <ErrorBoundary resetKey={shown} fallback={() => <PlainText text={String(shown)} />}>
      <div className="markdown-body min-w-0">
        {boxedFrom > 0 && <div style={{ height: room }} data-reply-room="" />}
        {layout.parts.map((part, i) =>
          i < boxedFrom ? null : (
            <Part
              key={`${current.number}:${i}`}
              part={part}
              eager={eagerParts}
              cursor={cursor && i === last}
              open={(live || shown !== source) && i === last}
              several={last > 0 || streamed}
              later={i < fillingLater || (streamed && part.blocks === null && i < last - 1)}
            />
          ),
        )}
      </div>
    </ErrorBoundary>
  );
});
