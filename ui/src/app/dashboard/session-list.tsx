// The active agent's chats as cards: open one, rename, archive, delete.

import { Archive, ArchiveRestore, ChevronRight, Pencil, Trash2 } from "lucide-react";
import { useMemo, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { callBackend, createLogger, errorText, renameTidewellSession } from "@/lib/backend";
import { agentIdOfSessionKey, MAIN_CHAT_ID } from "@/lib/session-keys";
import { orderChats, relativeTimeLabel, sessionTitle } from "@/lib/session-naming";
import { cn } from "@/lib/utils";
import { useAppStore, type AppState, type ChatRecord } from "@/state";
import { messageBody } from "../chat/parsed-messages";

const log = createLogger("dashboard", "dashboard");

/** The active agent's own chats (sub-agent sessions excluded), active and archived, each in list order. */
export function agentChats(state: Pick<AppState, "chats" | "activeAgentId">): {
  active: ChatRecord[];
  archived: ChatRecord[];
} {
  const prefix = `agent:${state.activeAgentId}:`;
  const mine: Record<string, ChatRecord> = {};
  for (const chat of Object.values(state.chats)) {
    if (chat.sessionKey.startsWith(prefix) && !chat.sessionKey.includes(":subagent:")) mine[chat.id] = chat;
  }
  const ordered = orderChats(mine);
  return { active: ordered.filter((c) => !c.archived), archived: ordered.filter((c) => c.archived) };
}

export function SessionList() {
  const { state, dispatch } = useAppStore();
  const [archivedOpen, setArchivedOpen] = useState(false);
  const [toDelete, setToDelete] = useState<ChatRecord | null>(null);
  const { active, archived } = agentChats(state);

  const rename = async (chat: ChatRecord, title: string) => {
    const previous = chat.title;
    dispatch({ type: "SET_CHAT_TITLE", chatId: chat.id, title });
    if (!chat.sessionKey) return;
    try {
      await renameTidewellSession(chat.sessionKey, title, agentIdOfSessionKey(chat.sessionKey));
    } catch (error) {
      log.error(`Failed to persist session rename: ${errorText(error)}`);
      dispatch({ type: "SET_CHAT_TITLE", chatId: chat.id, title: previous ?? "" });
    }
  };

  const deletePermanently = (chat: ChatRecord) => {
    setToDelete(null);
    dispatch({ type: "DELETE_CHAT", chatId: chat.id });
    if (chat.sessionKey) {
      callBackend("delete_tidewell_session", { sessionKey: chat.sessionKey, agentId: state.activeAgentId }).catch(
        () => undefined,
      );
    }
  };

  const card = (chat: ChatRecord) => (
    <SessionCard
      key={chat.id}
      chat={chat}
      selected={state.activeTab === "chat" && state.activeChatId === chat.id}
      onOpen={() => {
        dispatch({ type: "SET_ACTIVE_CHAT", chatId: chat.id });
        dispatch({ type: "SET_TAB", tab: "chat" });
      }}
      onRename={(title) => void rename(chat, title)}
      onArchive={() => dispatch({ type: chat.archived ? "UNARCHIVE_CHAT" : "ARCHIVE_CHAT", chatId: chat.id })}
      onDelete={() => setToDelete(chat)}
    />
  );

  return (
    <div className="flex flex-col gap-0.5">
      {active.map(card)}
      {archived.length > 0 && (
        <>
          <button
            type="button"
            aria-expanded={archivedOpen}
            onClick={() => setArchivedOpen((open) => !open)}
            className="mt-1 flex items-center gap-1 px-2 py-1 text-xs text-ink-tertiary hover:text-ink-secondary"
          >
            <ChevronRight className={cn("h-3 w-3 transition-transform", archivedOpen && "rotate-90")} />
            Archived ({archived.length})
          </button>
          {archivedOpen && archived.map(card)}
        </>
      )}
      <Dialog open={toDelete !== null} onOpenChange={(open) => !open && setToDelete(null)}>
        <DialogContent showCloseButton={false}>
          <DialogHeader>
            <DialogTitle>Delete session?</DialogTitle>
            <DialogDescription>
              This will permanently remove the session and its history from the agent's memory. Use archive if you just
              want to hide it.
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" size="sm" onClick={() => setToDelete(null)}>
              Cancel
            </Button>
            <Button
              variant="outline"
              size="sm"
              onClick={() => {
                if (toDelete) dispatch({ type: "ARCHIVE_CHAT", chatId: toDelete.id });
                setToDelete(null);
              }}
            >
              Archive instead
            </Button>
            <Button variant="destructive" size="sm" onClick={() => toDelete && deletePermanently(toDelete)}>
              Delete permanently
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

interface SessionCardProps {
  chat: ChatRecord;
  selected: boolean;
  onOpen: () => void;
  onRename: (title: string) => void;
  onArchive: () => void;
  onDelete: () => void;
}

// The card is a list row: its main button opens the chat; rename, archive and
// delete sit beside that button, never inside it.
function SessionCard({ chat, selected, onOpen, onRename, onArchive, onDelete }: SessionCardProps) {
  const [editing, setEditing] = useState(false);
  const title = useMemo(() => sessionTitle(chat, messageBody), [chat]);
  const isMain = chat.id === MAIN_CHAT_ID;
  const startEditing = () => {
    if (!isMain) setEditing(true);
  };
  const age = chat.updatedAt > 0 && <span className="block text-[11px] text-ink-tertiary">{relativeTimeLabel(chat.updatedAt)}</span>;

  return (
    <div
      data-chat-id={chat.id}
      onDoubleClick={startEditing}
      className={cn(
        "group flex items-center rounded-md text-sm",
        selected ? "bg-accent/10 text-ink" : "text-ink-secondary hover:bg-zinc-100",
      )}
    >
      {editing ? (
        <div className="min-w-0 flex-1 px-2 py-1.5">
          <TitleEditor
            initial={title}
            onDone={(next) => {
              setEditing(false);
              if (next !== null && next.trim() !== "" && next.trim() !== title) onRename(next.trim());
            }}
          />
        </div>
      ) : (
        <button
          type="button"
          aria-current={selected ? "true" : undefined}
          onClick={onOpen}
          className="min-w-0 flex-1 cursor-pointer rounded-md px-2 py-1.5 text-left"
        >
          <span className="flex items-center gap-1.5">
            <span className="truncate font-medium">{title}</span>
            {isMain && <span className="rounded bg-zinc-200 px-1 text-[10px] font-semibold text-ink-secondary">Main</span>}
          </span>
          {age}
        </button>
      )}
      {!isMain && !editing && (
        <div className="hidden shrink-0 items-center gap-0.5 pr-2 group-focus-within:flex group-hover:flex">
          <CardAction title="Rename session" onClick={startEditing}>
            <Pencil className="h-3.5 w-3.5" />
          </CardAction>
          <CardAction title={chat.archived ? "Unarchive session" : "Archive session"} onClick={onArchive}>
            {chat.archived ? <ArchiveRestore className="h-3.5 w-3.5" /> : <Archive className="h-3.5 w-3.5" />}
          </CardAction>
          <CardAction title="Delete session" onClick={onDelete}>
            <Trash2 className="h-3.5 w-3.5" />
          </CardAction>
        </div>
      )}
    </div>
  );
}

function CardAction({ title, onClick, children }: { title: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className="rounded p-1 text-ink-tertiary hover:bg-zinc-200 hover:text-ink"
    >
      {children}
    </button>
  );
}

/** Enter or leaving commits; Escape cancels (null). */
function TitleEditor({ initial, onDone }: { initial: string; onDone: (title: string | null) => void }) {
  const [value, setValue] = useState(initial);
  const finished = useRef(false);
  const finish = (title: string | null) => {
    if (finished.current) return;
    finished.current = true;
    onDone(title);
  };
  return (
    <input
      autoFocus
      aria-label="Session title"
      value={value}
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setValue(event.target.value)}
      onClick={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter" && !event.nativeEvent.isComposing) {
          event.preventDefault();
          finish(value);
        } else if (event.key === "Escape") {
          event.preventDefault();
          finish(null);
        }
      }}
      onBlur={() => finish(value)}
      className="w-full rounded border border-accent/50 bg-white px-1 py-0.5 text-sm text-ink outline-none focus-visible:ring-2 focus-visible:ring-accent"
    />
  );
}
