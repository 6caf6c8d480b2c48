// The chat view: the active chat's messages with the reply streaming in, the
// queued messages, the jump-to-latest button and the composer.

import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type Dispatch,
} from "react";
import { ArrowDown, Clock, X } from "lucide-react";
import { callBackend, errorText, getTidewellProfile } from "@/lib/backend";
import { LinkErrorContext, MARKDOWN_LIMITS, warmMarkdownFonts } from "@/lib/markdown";
import { NEW_CHAT_ID } from "@/lib/session-keys";
import { isFields, textOf, textsOf } from "@/lib/shape";
import { piecesLength, TextView } from "@/lib/text-pieces";
import { useStreamedPieces, useStreamedText, type AppAction, type AppState, type ChatAttachment, type ChatMessage, type QueuedMessage } from "@/state";
import { AttachmentTile, Avatar, WorkingIndicator } from "./bits";
import { Composer } from "./composer";
import { Lightbox } from "./bits";
import { SafeMessageBubble } from "./message-bubble";
import { restoreAnchor, takeAnchor, useMessageWindow, type ScrollAnchor } from "./message-window";
import { NearViewContext, useNearViewWatcher } from "./near-view";
import { isLiveKey, useLiveReplyKeys } from "./live-reply";
import { parsedMessage } from "./parsed-messages";
import {
  attachmentFromPath,
  DEFAULT_IDENTITY,
  limitNotice,
  MAX_ATTACHMENTS,
  MAX_PASTE_BYTES,
  PASTE_TOO_LARGE,
  parseIdentity,
  visibleStreamingText,
  lastPathSegment,
  type AgentIdentity,
} from "./view-helpers";

export const VIEW_TIMING = { noticeMs: 4_000, linkErrorMs: 6_000 };
const BOTTOM_SLACK = 40;
const NO_MESSAGES: ChatMessage[] = [];
/** The newest messages render fully at once: they are what the view opens on. */
const EAGER_TAIL = 8;
/** The text of a live reply read through its view (see shownStream). */
const VIEW_STAND_IN = "…";

/**
 * The composer and queue callbacks fall back to plain store actions through
 * `dispatch` when a host leaves them out; sending needs `onSendMessage`.
 */
export interface ChatViewProps {
  state: AppState;
  dispatch?: Dispatch<AppAction>;
  onChatInputChange?: (text: string) => void;
  onAddAttachment?: (attachment: ChatAttachment) => void;
  onRemoveAttachment?: (id: string) => void;
  onSendMessage?: (text?: string) => void | Promise<void>;
  /** Given only while the gateway is connected. */
  onStopAgent?: () => void;
  onLoadMore?: () => void | Promise<void>;
  loadingMore?: boolean;
  hasMore?: boolean;
  messageQueue?: QueuedMessage[];
  onCancelQueuedMessage?: (id: string) => void;
}

function useAgentIdentity(agentId: string): AgentIdentity {
  const [identity, setIdentity] = useState<AgentIdentity>(DEFAULT_IDENTITY);
  useEffect(() => {
    let live = true;
    getTidewellProfile<unknown>(agentId).then(
      (profile) => live && setIdentity(parseIdentity(isFields(profile) ? profile.identity_md : undefined)),
      () => live && setIdentity(DEFAULT_IDENTITY),
    );
    return () => {
      live = false;
    };
  }, [agentId]);
  return identity;
}

/** A notice that clears itself unless a newer one replaced it. */
function useTimedNotice(ms: number): [string | null, (text: string) => void] {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = useCallback(
    (text: string) => {
      setNotice(text);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setNotice((current) => (current === text ? null : current)), ms);
    },
    [ms],
  );
  return [notice, show];
}

const FONT_WARM_DELAY_MS = 250;

function fallbackLabelsOf(messages: ChatMessage[]): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const message of messages) {
    if (!message.text.includes("[") && !message.text.includes("(untrusted")) continue;
    const parsed = parsedMessage(message.text);
    if (parsed.channel && parsed.conversationLabel && !(parsed.channel in labels)) {
      labels[parsed.channel] = parsed.conversationLabel;
    }
  }
  return labels;
}

const sameLabels = (a: Record<string, string>, b: Record<string, string>) => {
  const keys = Object.keys(b);
  return Object.keys(a).length === keys.length && keys.every((key) => Object.hasOwn(a, key) && a[key] === b[key]);
};

/**
 * The labels of a list, as the same object for as long as they stay the
 * same: every bubble takes them, and a new object would draw every bubble
 * again when a history load (the busy poll) brings a list that differs
 * only in what the labels do not read.
 */
function useSameLabels(messages: ChatMessage[]): Record<string, string> {
  const shown = useRef<Record<string, string>>({});
  const labels = useMemo(() => {
    const next = fallbackLabelsOf(messages);
    return sameLabels(shown.current, next) ? shown.current : next;
  }, [messages]);
  useLayoutEffect(() => {
    shown.current = labels;
  });
  return labels;
}

const readAsDataUrl = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });

/** The file as an attachment; a refusal text when it is too large to read; null when it failed. */
async function pastedAttachment(file: File): Promise<ChatAttachment | string | null> {
  if (file.size > MAX_PASTE_BYTES) return PASTE_TOO_LARGE;
  try {
    const data = (await readAsDataUrl(file)).replace(/^data:[^,]*;base64,/, "");
    const path = textOf(await callBackend<unknown>("save_paste_to_temp", { data, mimeType: file.type }));
    if (path === "") return null;
    return {
      id: crypto.randomUUID(),
      mimeType: file.type || "application/octet-stream",
      filePath: path,
      fileName: file.name || lastPathSegment(path) || "pasted-file",
    };
  } catch {
    return null;
  }
}

function QueuedBubble({ entry, onCancel }: { entry: QueuedMessage; onCancel: (id: string) => void }) {
  return (
    <div className="group/queued flex justify-end">
      {/* Lighter than a sent message, but solid: faded text would be hard to read. */}
      <article className="relative flex max-w-[90%] min-w-0 flex-col gap-1.5 rounded-2xl bg-zinc-600 px-4 py-2.5 text-white">
        <header className="flex items-center gap-2 text-xs text-zinc-100">
          <span className="font-medium">You</span>
          <span className="inline-flex items-center gap-1 rounded-full bg-white/15 px-2 py-0.5">
            <Clock aria-hidden className="size-3" />
            Queued
          </span>
        </header>
        <button
          type="button"
          title="Cancel queued message"
          aria-label="Cancel queued message"
          onClick={() => onCancel(entry.id)}
          className="absolute -top-2 -left-2 hidden rounded-full bg-zinc-700 p-1 text-white group-focus-within/queued:block group-hover/queued:block"
        >
          <X className="size-3" />
        </button>
        {entry.attachments.length > 0 && (
          <div className="flex flex-wrap gap-1.5">
            {entry.attachments.map((a) => (
              <AttachmentTile key={a.id} name={a.fileName} path={a.filePath} size={60} />
            ))}
          </div>
        )}
        {entry.text && <p className="text-sm whitespace-pre-wrap break-words">{entry.text}</p>}
      </article>
    </div>
  );
}

export function ChatView(props: ChatViewProps) {
  const { state, dispatch, onLoadMore, loadingMore = false, hasMore = false } = props;
  const messageQueue = props.messageQueue ?? state.messageQueue;
  const onChatInputChange = props.onChatInputChange ?? ((input: string) => dispatch?.({ type: "SET_CHAT_INPUT", input }));
  const onAddAttachment =
    props.onAddAttachment ?? ((attachment: ChatAttachment) => dispatch?.({ type: "ADD_CHAT_ATTACHMENT", attachment }));
  const onRemoveAttachment = props.onRemoveAttachment ?? ((id: string) => dispatch?.({ type: "REMOVE_CHAT_ATTACHMENT", id }));
  const onCancelQueuedMessage =
    props.onCancelQueuedMessage ?? ((id: string) => dispatch?.({ type: "REMOVE_QUEUED_MESSAGE", id }));
  // Drawn as the store holds it, at most twenty times a second while a reply
  // streams in (the pieces that come meanwhile are drawn together, as a
  // transition that yields to the page between components; see
  // frame-batch.ts). Not a deferred value: that would start over with every
  // drawing's pieces and, where a drawing takes longer than the next pieces
  // take to come, never finish. The streamed text is read apart
  // from `state`: a streamed piece draws this view, not the page around it.
  const chat = state.activeChatId === NEW_CHAT_ID ? undefined : state.chats[state.activeChatId];
  const messages = chat?.messages ?? NO_MESSAGES;
  const busy = chat?.busy ?? false;
  const streamingText = useStreamedText(state, state.activeChatId);
  const streamingPieces = useStreamedPieces(state, state.activeChatId);
  const phase = chat?.streamingPhase ?? null;
  const rearmCount = chat?.workingRearmCount ?? 0;
  const queued = useMemo(
    () => messageQueue.filter((entry) => entry.chatId === state.activeChatId),
    [messageQueue, state.activeChatId],
  );

  const identity = useAgentIdentity(state.activeAgentId);
  const [notice, showNotice] = useTimedNotice(VIEW_TIMING.noticeMs);
  const [linkError, showLinkError] = useTimedNotice(VIEW_TIMING.linkErrorMs);
  const [lightbox, setLightbox] = useState<string | null>(null);
  const textarea = useRef<HTMLTextAreaElement | null>(null);

  const list = useRef<HTMLDivElement | null>(null);
  const pinned = useCallback(() => !scrolledUp.current, []);
  const nearView = useNearViewWatcher(list, pinned);
  const content = useRef<HTMLDivElement | null>(null);
  const { start, marker: moreMarker } = useMessageWindow(
    `${state.activeAgentId}|${state.activeChatId}`,
    messages.length,
    list,
    content,
  );
  const marker = useRef<HTMLDivElement | null>(null);
  const [away, setAway] = useState(false);
  const scrolledUp = useRef(false);
  /** Where the list stood at its last scroll event. */
  const seenTop = useRef(0);
  const anchor = useRef<ScrollAnchor | null>(null);
  const skipNext = useRef(false);
  const lastMessage = useRef<ChatMessage | undefined>(undefined);
  const lastQueueLength = useRef(queued.length);
  const jumping = useRef(false);

  const distanceFromBottom = () => {
    const el = list.current;
    return el ? el.scrollHeight - el.scrollTop - el.clientHeight : 0;
  };
  const updateButton = () => setAway(distanceFromBottom() > BOTTOM_SLACK);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    // Only a scroll that moved up leaves the bottom. The page's own scroll to
    // the bottom can be seen only after the reply has grown again, away from
    // the bottom without anybody having scrolled: the list then goes on
    // following the reply.
    const onScroll = () => {
      const movedUp = el.scrollTop < seenTop.current;
      seenTop.current = el.scrollTop;
      if (jumping.current) return;
      const isAway = distanceFromBottom() > BOTTOM_SLACK;
      if (!isAway) scrolledUp.current = false;
      else if (movedUp) scrolledUp.current = true;
      else if (!scrolledUp.current) el.scrollTop = el.scrollHeight;
      setAway(scrolledUp.current);
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => el.removeEventListener("scroll", onScroll);
  }, []);

  useEffect(() => {
    scrolledUp.current = false;
  }, [state.activeAgentId, state.activeChatId]);

  // Once the chat has shown, not while it is first drawn.
  useEffect(() => {
    const timer = setTimeout(() => warmMarkdownFonts(), FONT_WARM_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  // At the bottom, the list follows what grows: a reply streaming in, a
  // message turning into rendered Markdown, an image that loaded. Seen once
  // the content is laid out, before it is painted: reading the list's height
  // at every drawing of a streaming reply would lay out the whole reply again
  // each time.
  const follower = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    const el = list.current;
    if (!el || !content.current || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (scrolledUp.current || jumping.current) return;
      if (distanceFromBottom() > 0) el.scrollTop = el.scrollHeight;
      // Content that shrank (a part laid out lower than its estimate, the
      // streamed bubble replaced by the landed reply) pulled the list up to
      // its new end without anybody scrolling. Seen from here, where the list
      // stands is the page's own doing: the scroll event that follows, once
      // the reply has grown again, must not read it as the user moving up.
      seenTop.current = el.scrollTop;
      setAway(false);
    });
    observer.observe(content.current);
    follower.current = observer;
    return () => {
      follower.current = null;
      observer.disconnect();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // A new message, a change of the run's state or a longer queue moves the
  // list to its end before it is painted; the streamed text alone does not
  // (the observer above follows it).
  useLayoutEffect(() => {
    const el = list.current;
    const last = messages.at(-1);
    const grew = queued.length > lastQueueLength.current;
    lastQueueLength.current = queued.length;
    if (el && anchor.current) {
      restoreAnchor(el, anchor.current);
      anchor.current = null;
      skipNext.current = true;
    } else if (skipNext.current) {
      skipNext.current = false;
    } else if (el && !scrolledUp.current && (last !== lastMessage.current || (busy && phase !== null) || grew)) {
      el.scrollTop = el.scrollHeight;
      seenTop.current = el.scrollTop;
      // Content drawn anew here (another chat, a long reply's parts made
      // again) is measured at its estimates first and grows to its real size
      // in the next frame, often back to a height the observer has already
      // reported, which it would then not report again: watched anew, it
      // reports the next height whatever it was before.
      if (follower.current && content.current) {
        follower.current.unobserve(content.current);
        follower.current.observe(content.current);
      }
    }
    lastMessage.current = last;
    updateButton();
  }, [messages, busy, phase, queued.length]); // eslint-disable-line react-hooks/exhaustive-deps

  // Older history loads when the marker at the top comes into view; a new
  // observer after every change of the list reports the marker afresh.
  useEffect(() => {
    const root = list.current;
    const target = marker.current;
    if (!root || !target || !onLoadMore || !hasMore || loadingMore || messages.length === 0 || start > 0) return;
    if (typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        observer.disconnect();
        anchor.current = takeAnchor(root, content.current);
        void onLoadMore();
      },
      { root, rootMargin: "100px 0px 0px 0px", threshold: 0 },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [onLoadMore, hasMore, loadingMore, messages.length, start]); // eslint-disable-line react-hooks/exhaustive-deps

  // Messages below may still grow into rendered Markdown while the smooth
  // scroll runs; once it settles, a last step lands on the real bottom.
  const jumpToLatest = () => {
    const el = list.current;
    if (!el) return;
    jumping.current = true;
    scrolledUp.current = false;
    setAway(false);
    el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
    let last = -1;
    let still = 0;
    const settle = () => {
      if (!jumping.current) return;
      still = el.scrollTop === last ? still + 1 : 0;
      last = el.scrollTop;
      if (still < 3) return void requestAnimationFrame(settle);
      jumping.current = false;
      if (distanceFromBottom() > BOTTOM_SLACK) el.scrollTop = el.scrollHeight;
      updateButton();
    };
    requestAnimationFrame(settle);
  };

  const addAttachments = (attachments: ChatAttachment[]) => {
    const room = Math.max(0, MAX_ATTACHMENTS - state.chatAttachments.length);
    for (const attachment of attachments.slice(0, room)) onAddAttachment(attachment);
    if (attachments.length > room) showNotice(limitNotice());
    textarea.current?.focus();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...event.clipboardData.items].filter((item) => item.kind === "file").map((item) => item.getAsFile());
    if (files.length === 0) return;
    event.preventDefault();
    void Promise.all(files.map((file) => (file ? pastedAttachment(file) : null))).then((made) => {
      const refusal = made.find((a) => typeof a === "string");
      addAttachments(made.filter((a): a is ChatAttachment => a !== null && typeof a !== "string"));
      if (refusal !== undefined) showNotice(refusal);
    });
  };

  const onAttach = () => {
    callBackend<unknown>("pick_chat_files").then(
      (paths) => addAttachments(textsOf(paths).map(attachmentFromPath)),
      (error) => showNotice(`Could not open file picker: ${errorText(error)}`),
    );
  };

  const send = (text: string) => {
    scrolledUp.current = false;
    void props.onSendMessage?.(text);
  };

  const fallbackLabels = useSameLabels(messages);
  // A reply too long for Markdown is read through the pieces it streams in:
  // reading the text itself would copy it whole at every drawing.
  const streamView = useMemo(
    () =>
      busy &&
      streamingPieces !== undefined &&
      streamingText.length > MARKDOWN_LIMITS.maxChars &&
      piecesLength(streamingPieces) === streamingText.length
        ? visibleStreamingText(new TextView(streamingPieces), messages)
        : null,
    [busy, streamingPieces, streamingText, messages],
  );
  // With a view, the bubble reads the reply through it and only asks whether
  // the text is empty: a stand-in says so. The streamed text itself would be
  // compared with the final's as the reply lands (two texts of one length
  // compare by their characters), and first copied whole into one string.
  const shownStream = !busy
    ? ""
    : streamView
      ? streamView.length > 0
        ? VIEW_STAND_IN
        : ""
      : visibleStreamingText(streamingText, messages);
  const { keys, liveKey } = useLiveReplyKeys(`${state.activeAgentId}|${state.activeChatId}`, messages, busy, shownStream);
  // The reply as it stands, timed when it started to come in.
  const streamStart = useRef(0);
  if (shownStream === "") streamStart.current = 0;
  else if (streamStart.current === 0) streamStart.current = Date.now();
  const liveMessage = useMemo<ChatMessage>(
    () => ({ role: "assistant", text: shownStream, timestamp: streamStart.current }),
    [shownStream],
  );
  const banner = chat?.error ?? linkError;

  return (
    <LinkErrorContext.Provider value={showLinkError}>
      <NearViewContext.Provider value={nearView}>
      <section aria-label="Chat" className="relative flex h-full min-h-0 flex-1 flex-col bg-white">
        {banner && (
          <div role="alert" className="border-b border-red-200 bg-red-50 px-4 py-2 text-sm text-red-700">
            {banner}
          </div>
        )}
        <div className="relative min-h-0 flex-1">
        <div ref={list} className="h-full overflow-y-auto px-4 py-4 [overflow-anchor:none]" data-testid="chat-messages">
          {messages.length === 0 && !busy && queued.length === 0 && (
            <div className="flex h-full items-center justify-center text-sm text-zinc-500">Start a new conversation</div>
          )}
          {onLoadMore && hasMore && start === 0 && <div ref={marker} aria-hidden className="h-px" />}
          {start > 0 && <div ref={moreMarker} aria-hidden className="h-px" />}
          {loadingMore && <p className="py-2 text-center text-xs text-zinc-500">Loading older messages...</p>}
          <div ref={content} className="flex flex-col gap-4">
            {/* One list with the streaming reply, so that its bubble is the one its message lands in. */}
            {[
              ...messages.slice(start).map((message, i) => (
                <SafeMessageBubble
                  key={keys[start + i]}
                  message={message}
                  identity={identity}
                  fallbackLabels={fallbackLabels}
                  onOpenImage={setLightbox}
                  eager={start + i >= messages.length - EAGER_TAIL}
                  streamed={isLiveKey(keys[start + i])}
                />
              )),
              busy && shownStream !== "" && (
                <SafeMessageBubble
                  key={liveKey}
                  message={liveMessage}
                  identity={identity}
                  fallbackLabels={fallbackLabels}
                  onOpenImage={setLightbox}
                  streamed
                  live
                  view={streamView ?? undefined}
                  cursor={phase === "receiving"}
                  footer={phase === "working" && <WorkingIndicator phase="working" rearmCount={rearmCount} />}
                />
              ),
            ]}
            {busy && shownStream === "" && (
              <div className="flex justify-start gap-3">
                <Avatar identity={identity} role="assistant" />
                <div className="self-center">
                  <WorkingIndicator phase={phase === "working" ? "working" : "thinking"} rearmCount={rearmCount} />
                </div>
              </div>
            )}
            {queued.map((entry) => (
              <QueuedBubble key={entry.id} entry={entry} onCancel={onCancelQueuedMessage} />
            ))}
          </div>
        </div>
        {away && (
          <button
            type="button"
            aria-label="Jump to latest messages"
            title="Jump to latest"
            onClick={jumpToLatest}
            className="absolute bottom-3 left-1/2 z-10 -translate-x-1/2 rounded-full border border-zinc-200 bg-white p-2 text-zinc-700 shadow-md hover:bg-zinc-50"
          >
            <ArrowDown className="size-4" />
          </button>
        )}
        </div>
        <Composer
          input={state.chatInput}
          attachments={state.chatAttachments}
          notice={notice}
          busy={busy}
          textareaRef={textarea}
          onInputChange={onChatInputChange}
          onSend={send}
          onStop={props.onStopAgent}
          onAttach={onAttach}
          onPaste={onPaste}
          onRemoveAttachment={onRemoveAttachment}
        />
        {lightbox && <Lightbox src={lightbox} onClose={() => setLightbox(null)} />}
      </section>
      </NearViewContext.Provider>
    </LinkErrorContext.Provider>
  );
}
