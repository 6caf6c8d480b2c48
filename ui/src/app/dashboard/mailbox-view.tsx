// The "Mailbox" tab: the agents' conversation threads, open ones first; a
// card expands to the thread's conversation, read from its gateway session.

import { ArrowRight, ChevronDown, Loader2, RefreshCw } from "lucide-react";
import { useRef, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { callBackend, getTidewellChatConfig } from "@/lib/backend";
import { fetchHistoryOnce, removeRepeats, type GatewaySettings } from "@/lib/gateway";
import { cn } from "@/lib/utils";
import { relativeAge } from "./relative-age";
import type { MailboxThread } from "./use-dashboard-data";

export const THREAD_HISTORY_LIMIT = 50;
const USER_BADGE = "#007aff";
const OTHER_BADGE = "#34c759";

interface ThreadMessage {
  role: string;
  text: string;
}

/** `updated_at` in milliseconds; the mailbox writes seconds, but 10^12 and above are already milliseconds. */
export const updatedAtMs = (updatedAt: number) => (updatedAt >= 1e12 ? updatedAt : updatedAt * 1000);

export interface MailboxViewProps {
  threads: MailboxThread[];
  /** Why the threads could not be read, shown in place of the list. */
  error?: string | null;
  loading: boolean;
  onRefresh: () => void;
  /** The conversation of a thread's session; the gateway's one-shot history unless a test hands its own. */
  loadConversation?: (sessionKey: string) => Promise<ThreadMessage[]>;
}

async function gatewayConversation(sessionKey: string): Promise<ThreadMessage[]> {
  const settings = await getTidewellChatConfig<GatewaySettings>();
  const messages = removeRepeats(await fetchHistoryOnce(settings, THREAD_HISTORY_LIMIT, sessionKey));
  return messages.filter((m) => m.text.trim() !== "").map((m) => ({ role: m.role, text: m.text }));
}

export function MailboxView({
  threads,
  error = null,
  loading,
  onRefresh,
  loadConversation = gatewayConversation,
}: MailboxViewProps) {
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [messages, setMessages] = useState<ThreadMessage[]>([]);
  const [conversationLoading, setConversationLoading] = useState(false);
  const [closingId, setClosingId] = useState<string | null>(null);
  // Answers for a thread that is no longer the expanded one are dropped.
  const expanded = useRef<string | null>(null);

  const toggle = (thread: MailboxThread) => {
    setMessages([]);
    if (expanded.current === thread.id) {
      expanded.current = null;
      setExpandedId(null);
      setConversationLoading(false);
      return;
    }
    expanded.current = thread.id;
    setExpandedId(thread.id);
    setConversationLoading(true);
    loadConversation(thread.session_key)
      .catch(() => [] as ThreadMessage[])
      .then((loaded) => {
        if (expanded.current !== thread.id) return;
        setMessages(loaded);
        setConversationLoading(false);
      });
  };

  const close = async (thread: MailboxThread) => {
    setClosingId(thread.id);
    try {
      const closed = await callBackend<boolean>("close_mailbox_thread", { threadId: thread.id });
      if (closed === true) {
        if (expanded.current === thread.id) {
          expanded.current = null;
          setExpandedId(null);
          setMessages([]);
          setConversationLoading(false);
        }
        onRefresh();
      }
    } catch {
      // The list stays as it was; the next refresh shows the truth.
    } finally {
      setClosingId(null);
    }
  };

  if (error !== null) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
        <h1 className="sr-only">Mailbox</h1>
        <p role="alert" className="text-sm text-ink">
          {error}
        </p>
        <Button variant="outline" size="sm" disabled={loading} onClick={onRefresh}>
          <RefreshCw className={cn("h-3.5 w-3.5", loading && "animate-spin")} />
          {loading ? "Loading..." : "Refresh"}
        </Button>
      </div>
    );
  }

  if (threads.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center">
        <h1 className="sr-only">Mailbox</h1>
        {loading ? (
          <p className="text-sm text-ink-secondary">Loading threads...</p>
        ) : (
          <>
            <p className="text-sm font-medium text-ink">No mailbox threads</p>
            <p className="text-sm text-ink-secondary">
              Agent conversations will appear here when created via the mailbox skill.
            </p>
          </>
        )}
      </div>
    );
  }

  const open = threads.filter((t) => t.status === "open");
  const closed = threads.filter((t) => t.status !== "open");
  const card = (thread: MailboxThread) => (
    <ThreadCard
      key={thread.id}
      thread={thread}
      expanded={expandedId === thread.id}
      loading={conversationLoading}
      messages={messages}
      closing={closingId === thread.id}
      onToggle={() => toggle(thread)}
      onClose={() => void close(thread)}
    />
  );
  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-6">
      <div className="flex items-center justify-between">
        <h1 className="text-lg font-semibold text-ink">Agent Threads</h1>
        <Button variant="outline" size="sm" disabled={loading} onClick={onRefresh}>
          <RefreshCw className={cn("h-3.5 w-3.5", loading && "animate-spin")} />
          {loading ? "Loading..." : "Refresh"}
        </Button>
      </div>
      {open.length > 0 && (
        <section aria-label="Open" className="flex flex-col gap-2">
          <h2 className="text-xs font-semibold tracking-wide text-ink-secondary uppercase">Open ({open.length})</h2>
          {open.map(card)}
        </section>
      )}
      {closed.length > 0 && (
        <section aria-label="Closed" className="flex flex-col gap-2">
          <h2 className="text-xs font-semibold tracking-wide text-ink-secondary uppercase">Closed ({closed.length})</h2>
          {closed.map(card)}
        </section>
      )}
    </div>
  );
}

interface ThreadCardProps {
  thread: MailboxThread;
  expanded: boolean;
  loading: boolean;
  messages: ThreadMessage[];
  closing: boolean;
  onToggle: () => void;
  onClose: () => void;
}

function ThreadCard({ thread, expanded, loading, messages, closing, onToggle, onClose }: ThreadCardProps) {
  const speaker = (role: string) =>
    role === "user" ? thread.from_agent : role === "assistant" ? thread.to_agent : role;
  return (
    <article className="rounded-xl border border-line bg-white">
      {/* The header's button stretches over the whole header; Close sits beside it, above. */}
      <div className="relative flex items-start gap-3 p-4">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={onToggle}
          className="stretched-button min-w-0 flex-1 cursor-pointer text-left after:rounded-xl"
        >
          <span className="flex items-center gap-2 text-sm font-medium text-ink">
            <span>{thread.from_agent}</span>
            <ArrowRight aria-label="to" className="h-3.5 w-3.5 text-ink-tertiary" />
            <span>{thread.to_agent}</span>
            <Badge
              variant="secondary"
              className={thread.status === "open" ? "bg-green-100 text-green-700" : "bg-zinc-100 text-zinc-600"}
            >
              {thread.status}
            </Badge>
          </span>
          {thread.topic !== "" && <span className="mt-1 block text-sm text-ink-secondary">{thread.topic}</span>}
          <span className="mt-1 block text-xs text-ink-tertiary">
            <span className="font-mono">{thread.id}</span> · {relativeAge(updatedAtMs(thread.updated_at))}
          </span>
        </button>
        {thread.status === "open" && (
          <Button variant="outline" size="sm" disabled={closing} onClick={onClose} className="relative z-10">
            {closing ? "Closing..." : "Close"}
          </Button>
        )}
        <ChevronDown
          aria-hidden
          className={cn("mt-1 h-4 w-4 text-ink-tertiary transition-transform", expanded && "rotate-180")}
        />
      </div>
      {expanded && (
        <div className="border-t border-line p-4">
          {loading ? (
            <p className="flex items-center gap-2 text-sm text-ink-secondary">
              <Loader2 className="h-4 w-4 animate-spin" />
              Loading conversation...
            </p>
          ) : messages.length === 0 ? (
            <p className="text-sm text-ink-secondary">No messages in this thread yet.</p>
          ) : (
            // A tab stop of its own, so a long conversation scrolls from the keyboard.
            <ul tabIndex={0} aria-label="Conversation" className="flex max-h-[420px] flex-col gap-3 overflow-y-auto">
              {messages.map((message, index) => {
                const who = speaker(message.role);
                return (
                  <li key={index} className="flex gap-2">
                    <span
                      aria-hidden
                      style={{ backgroundColor: message.role === "user" ? USER_BADGE : OTHER_BADGE }}
                      className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-xs font-semibold text-white"
                    >
                      {who.charAt(0).toUpperCase()}
                    </span>
                    <div className="min-w-0">
                      <p className="text-xs font-semibold text-ink">{who}</p>
                      <p className="text-sm whitespace-pre-wrap text-ink">{message.text}</p>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </article>
  );
}
