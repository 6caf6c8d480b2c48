// One chat message: head, channel badge, images, file chips and the body —
// plain text with links for the user, Markdown for the assistant. A message
// that fails to draw shows its text plainly instead of taking the chat down.

import { memo, useMemo, type ReactNode } from "react";
import { ErrorBoundary } from "@/components/error-boundary";
import { assetUrl } from "@/lib/backend";
import { FileLink, NoteLink, splitTextLinks } from "@/lib/markdown";
import type { TextView } from "@/lib/text-pieces";
import { cn } from "@/lib/utils";
import type { ChatMessage } from "@/state";
import { Avatar, ChannelBadge, FileChip } from "./bits";
import { parsedMessage } from "./parsed-messages";
import { ReplyBody } from "./reply-body";
import { formatMessageTime, type AgentIdentity } from "./view-helpers";

export function UserText({ body }: { body: string }) {
  // Its links in light colours: the user's bubble is dark.
  return (
    <div className="text-sm leading-relaxed whitespace-pre-wrap break-words [--md-file-link:var(--color-sky-300)] [--md-note-link:var(--color-amber-300)]">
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
   * as it grows, its drawn parts kept, in the same bubble from the first
   * delta to every later history load.
   */
  streamed?: boolean;
  /** While the text comes in: the text is the stream as it stands, not parsed for markers. */
  live?: boolean;
  /** The streaming cursor after the last character. */
  cursor?: boolean;
  /** The live reply's text as the pieces it streams in (see ReplyBody). */
  view?: TextView;
  /** Shown under the body (how the run goes on). */
  footer?: ReactNode;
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
  view,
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
          ) : (
            <ReplyBody text={parsed.body} view={view} eager={eager} streamed={streamed} live={live} cursor={cursor} />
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
        <p className="text-sm leading-relaxed whitespace-pre-wrap break-words">{message.text}</p>
      </article>
    </div>
  );
}

export const SafeMessageBubble = memo(function SafeMessageBubble(props: MessageBubbleProps) {
  return (
    <ErrorBoundary
      // A live reply with a view holds its text there, not in its message,
      // and is drawn again as the view grows.
      resetKey={props.view ?? props.message}
      fallback={() => <PlainBubble message={props.view ? { ...props.message, text: String(props.view) } : props.message} />}
    >
      <MessageBubble {...props} />
    </ErrorBoundary>
  );
});
