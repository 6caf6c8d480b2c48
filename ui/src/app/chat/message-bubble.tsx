// One chat message: head, channel badge, images, file chips and the body —
// plain text with links for the user, Markdown for the assistant. A message
// that fails to draw shows its text plainly instead of taking the chat down.

import { memo, useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { ErrorBoundary } from "@/components/error-boundary";
import { assetUrl } from "@/lib/backend";
import {
  Block,
  FileLink,
  Markdown,
  MARKDOWN_LIMITS,
  NoteLink,
  PlainText,
  splitBlocks,
  splitTextLinks,
  StreamingMarkdown,
  type MarkdownBlock,
} from "@/lib/markdown";
import { cn } from "@/lib/utils";
import type { ChatMessage } from "@/state";
import { Avatar, ChannelBadge, FileChip } from "./bits";
import { useNearView } from "./near-view";
import { parsedMessage } from "./parsed-messages";
import { formatMessageTime, type AgentIdentity } from "./view-helpers";

export function UserText({ body }: { body: string }) {
  // Its links in light colours: the user's bubble is dark.
  return (
    <div className="text-sm leading-relaxed whitespace-pre-wrap [overflow-wrap:anywhere] [--md-file-link:var(--color-sky-300)] [--md-note-link:var(--color-amber-300)]">
      {splitTextLinks(body).map((piece, i) =>
        piece.kind === "text" ? (
          <span key={i}>{piece.text}</span>
        ) : piece.kind === "note" ? (
          <NoteLink key={i} link={piece.link} />
        ) : (
          <FileLink key={i} path={piece.path} />
        ),
      )}
    </div>
  );
}

function Thumbnail({ src, onOpen }: { src: string; onOpen: (src: string) => void }) {
  return (
    <button type="button" onClick={() => onOpen(src)} className="overflow-hidden rounded-lg" aria-label="Open image">
      <img src={src} alt="" loading="lazy" className="max-h-[200px] max-w-[200px] rounded-lg object-contain" />
    </button>
  );
}

export function InterruptedPill() {
  return <span className="inline-block rounded-full bg-zinc-200 px-2.5 py-0.5 text-xs text-zinc-600">Interrupted by user</span>;
}

export interface MessageBubbleProps {
  message: ChatMessage;
  identity: AgentIdentity;
  /** For each channel, the first conversation label found in the chat. */
  fallbackLabels: Record<string, string>;
  onOpenImage: (src: string) => void;
  /** Renders its Markdown at once instead of when it comes near the visible area. */
  eager?: boolean;
  /**
   * The reply that streams in, or streamed in while the view was open: drawn
   * as it grows, its drawn blocks kept, in the same bubble from the first
   * delta to every later history load.
   */
  streamed?: boolean;
  /** While the text comes in: the text is the stream as it stands, not parsed for markers. */
  live?: boolean;
  /** The streaming cursor after the last character. */
  cursor?: boolean;
  /** Shown under the body (how the run goes on). */
  footer?: ReactNode;
}

function AssistantBody({ body, eager }: { body: string; eager: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearView(box, eager);
  if (body.length > LONG_REPLY_CHARS) return <LongReply body={body} />;
  return (
    <div ref={box} className="min-w-0">
      {near ? <Markdown text={body} /> : <PlainText text={body} />}
    </div>
  );
}

/**
 * A reply longer than this is drawn in parts as they come near the visible
 * area, as a long chat is: a chat opened on a long reply draws the part in
 * view and the one above it, not the whole reply.
 */
export const LONG_REPLY_CHARS = 16_000;
const PART_CHARS = 4_000;

interface ReplyPart {
  text: string;
  /** The part's Markdown blocks; none when the reply is too long to render as Markdown. */
  blocks: MarkdownBlock[] | null;
}

/** Plain text in parts of about PART_CHARS, cut after a line where one ends near. */
export function plainParts(body: string): ReplyPart[] {
  const parts: ReplyPart[] = [];
  for (let start = 0; start < body.length; ) {
    let end = Math.min(body.length, start + PART_CHARS);
    // Only the next part's length is searched: a reply of one long line
    // would otherwise be read to its end once for every part.
    const line = body.slice(end, end + PART_CHARS).indexOf("\n");
    if (line >= 0) end += line + 1;
    else if (end < body.length && /[\ud800-\udbff]/.test(body[end - 1])) end += 1;
    parts.push({ text: body.slice(start, end), blocks: null });
    start = end;
  }
  return parts;
}

function replyParts(body: string): ReplyPart[] {
  if (body.length > MARKDOWN_LIMITS.maxChars) return plainParts(body);
  const blocks = splitBlocks(body).blocks;
  const parts: ReplyPart[] = [];
  let first = 0;
  blocks.forEach((_, i) => {
    const end = i + 1 < blocks.length ? blocks[i + 1].start : body.length;
    if (end - blocks[first].start < PART_CHARS && i + 1 < blocks.length) return;
    parts.push({ text: body.slice(blocks[first].start, end), blocks: blocks.slice(first, i + 1) });
    first = i + 1;
  });
  return parts;
}

/** About how high a part shows before it is drawn, for the scroll bar and the scroll position. */
function estimatedHeight(text: string): number {
  const lines = text.split("\n").length;
  return Math.round((lines + text.length / 100) * 22);
}

function LongPart({ part }: { part: ReplyPart }) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearView(box, part.blocks === null);
  if (near && part.blocks) {
    return (
      <div ref={box} className="min-w-0">
        {part.blocks.map((block, i) => (
          <Block key={i} block={block} />
        ))}
      </div>
    );
  }
  // Far away, or plain: the text as it is, laid out only when it comes into view.
  const style = { contentVisibility: "auto", containIntrinsicSize: `auto ${estimatedHeight(part.text)}px` } as const;
  return (
    <div ref={box} className="min-w-0 whitespace-pre-wrap" style={style} data-reply-part="">
      {part.text}
    </div>
  );
}

/**
 * The parts of a text that grew from `previous`: a part whose end was decided
 * with all the text its cut looks at in hand stays as it was (the same
 * string, so its drawing stays too); only the parts after it are cut again.
 */
export function grownPlainParts(body: string, previous: { text: string; parts: ReplyPart[] } | null): ReplyPart[] {
  if (previous === null || !body.startsWith(previous.text)) return plainParts(body);
  const kept: ReplyPart[] = [];
  let at = 0;
  for (const part of previous.parts) {
    const end = at + part.text.length;
    if (end + PART_CHARS > previous.text.length) break;
    kept.push(part);
    at = end;
  }
  return kept.length === 0 ? plainParts(body) : [...kept, ...plainParts(body.slice(at))];
}

const PlainPart = memo(function PlainPart({ text }: { text: string }) {
  const style = { contentVisibility: "auto", containIntrinsicSize: `auto ${estimatedHeight(text)}px` } as const;
  return (
    <div className="min-w-0 whitespace-pre-wrap" style={style} data-reply-part="">
      {text}
    </div>
  );
});

/**
 * A streamed reply too long for Markdown, drawn as it grows in parts that
 * stay drawn: one block of the whole text would be laid out again, whole,
 * at every drawing, and a reply of megabytes would hold the page for
 * seconds each time.
 */
function StreamingPlain({ text, cursor }: { text: string; cursor: boolean }) {
  const previous = useRef<{ text: string; parts: ReplyPart[] } | null>(null);
  const parts = useMemo(() => grownPlainParts(text, previous.current), [text]);
  useLayoutEffect(() => {
    previous.current = { text, parts };
  });
  return (
    <div className="markdown-body min-w-0">
      {parts.map((part, i) => (
        <PlainPart key={i} text={part.text} />
      ))}
      {cursor && <span className="streaming-cursor" aria-hidden="true" />}
    </div>
  );
}

function LongReply({ body }: { body: string }) {
  const parts = useMemo(() => replyParts(body), [body]);
  return (
    <div className="markdown-body min-w-0">
      {parts.map((part, i) => (
        <LongPart key={i} part={part} />
      ))}
    </div>
  );
}

export const MessageBubble = memo(function MessageBubble({
  message,
  identity,
  fallbackLabels,
  onOpenImage,
  eager = true,
  streamed = false,
  live = false,
  cursor = false,
  footer,
}: MessageBubbleProps) {
  const parsed = useMemo(() => (live ? { body: message.text } : parsedMessage(message.text)), [message.text, live]);
  const images = message.images ?? [];
  const omitted = message.omittedImageCount ?? 0;
  const isUser = message.role === "user";
  if (message.text === "" && images.length === 0 && omitted === 0 && !message.interrupted) return null;
  if (message.interrupted && message.text === "" && images.length === 0 && omitted === 0) {
    return (
      <div className="flex justify-start pl-12">
        <InterruptedPill />
      </div>
    );
  }
  const label =
    parsed.senderLabel ?? parsed.conversationLabel ?? (parsed.channel ? fallbackLabels[parsed.channel] : undefined);
  const thumbnails = images.length === 0 ? (parsed.mediaFiles ?? []).map((file) => assetUrl(file.path)) : [];
  return (
    <div className={cn("flex gap-3", isUser ? "justify-end" : "justify-start")}>
      {!isUser && <Avatar identity={identity} role="assistant" />}
      <article
        className={cn(
          "flex max-w-[90%] min-w-0 flex-col gap-1.5 rounded-2xl px-4 py-2.5",
          isUser ? "bg-zinc-900 text-white" : "bg-zinc-100 text-zinc-900",
        )}
      >
        <header className={cn("flex items-baseline gap-2 text-xs", isUser ? "text-zinc-300" : "text-zinc-600")}>
          <span className="font-medium">{isUser ? "You" : identity.name}</span>
          {message.timestamp !== undefined && <time>{formatMessageTime(message.timestamp)}</time>}
        </header>
        <ChannelBadge channel={parsed.channel} label={label} onUser={isUser} />
        {(thumbnails.length > 0 || images.length > 0) && (
          <div className="flex flex-wrap gap-2">
            {[...thumbnails, ...images].map((src, i) => (
              <Thumbnail key={i} src={src} onOpen={onOpenImage} />
            ))}
          </div>
        )}
        {images.length === 0 && omitted > 0 && (
          <p className="text-xs italic opacity-70">
            {omitted === 1 ? "1 image" : `${omitted} images`} (not available in history)
          </p>
        )}
        {parsed.fileAttachments && (
          <div className="flex flex-wrap gap-1.5">
            {parsed.fileAttachments.map((file, i) => (
              <FileChip key={i} name={file.name} path={file.path} />
            ))}
          </div>
        )}
        {parsed.body !== "" &&
          (isUser ? (
            <UserText body={parsed.body} />
          ) : streamed && parsed.body.length > MARKDOWN_LIMITS.maxChars ? (
            <StreamingPlain text={parsed.body} cursor={cursor} />
          ) : streamed ? (
            <StreamingMarkdown text={parsed.body} cursor={cursor} />
          ) : (
            <AssistantBody body={parsed.body} eager={eager} />
          ))}
        {footer}
        {message.interrupted && <InterruptedPill />}
      </article>
    </div>
  );
});

/** The message's text as written, in a bubble of its side. */
function PlainBubble({ message }: { message: ChatMessage }) {
  const isUser = message.role === "user";
  return (
    <div className={cn("flex", isUser ? "justify-end" : "justify-start pl-12")}>
      <article
        className={cn(
          "max-w-[90%] min-w-0 rounded-2xl px-4 py-2.5",
          isUser ? "bg-zinc-900 text-white" : "bg-zinc-100 text-zinc-900",
        )}
      >
        <p className="text-sm leading-relaxed whitespace-pre-wrap [overflow-wrap:anywhere]">{message.text}</p>
      </article>
    </div>
  );
}

export const SafeMessageBubble = memo(function SafeMessageBubble(props: MessageBubbleProps) {
  return (
    <ErrorBoundary resetKey={props.message} fallback={() => <PlainBubble message={props.message} />}>
      <MessageBubble {...props} />
    </ErrorBoundary>
  );
});
