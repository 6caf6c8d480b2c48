// The composer: attachment tiles, the notice line, the text area and the
// attach, stop and send buttons. The text being typed lives here, so a
// keystroke redraws the composer alone; the store's draft follows when the
// composer loses the focus or goes away, and a change of the store's draft
// (a send, another agent) replaces what is typed.

import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type RefObject } from "react";
import { ArrowUp, Clock, Paperclip, Square, X } from "lucide-react";
import { cn } from "@/lib/utils";
import type { ChatAttachment } from "@/state";
import { AttachmentTile } from "./bits";

const MIN_HEIGHT = 28;
const MAX_HEIGHT = 128;

export interface ComposerProps {
  /** The store's draft. */
  input: string;
  attachments: ChatAttachment[];
  notice: string | null;
  busy: boolean;
  textareaRef: RefObject<HTMLTextAreaElement | null>;
  /** Keeps the draft in the store. */
  onInputChange(text: string): void;
  onSend(text: string): void;
  onStop?: () => void;
  onAttach(): void;
  onPaste(event: ClipboardEvent<HTMLTextAreaElement>): void;
  onRemoveAttachment(id: string): void;
}

/** The text typed, kept here; the store's draft replaces it whenever that changes. */
function useDraft(input: string, keep: (text: string) => void) {
  const [text, setText] = useState(input);
  const [seen, setSeen] = useState(input);
  if (seen !== input) {
    setSeen(input);
    setText(input);
  }
  const latest = useRef({ text, input, keep });
  latest.current = { text, input, keep };
  const save = () => {
    const { text: typed, input: stored, keep: store } = latest.current;
    if (typed !== stored) store(typed);
  };
  useEffect(() => save, []); // eslint-disable-line react-hooks/exhaustive-deps
  return { text, setText, save };
}

export function Composer(props: ComposerProps) {
  const { attachments, notice, busy, textareaRef } = props;
  const { text, setText, save } = useDraft(props.input, props.onInputChange);
  const canSend = text.trim() !== "" || attachments.length > 0;

  useLayoutEffect(() => {
    const area = textareaRef.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, area.scrollHeight))}px`;
    area.style.overflowY = area.scrollHeight > MAX_HEIGHT ? "auto" : "hidden";
  }, [text, textareaRef]);

  const send = () => {
    if (!canSend) return;
    props.onSend(text);
    setText("");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey) return;
    // An input method uses Enter to pick its candidate.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    send();
  };

  return (
    <div className="border-t border-zinc-200 bg-white px-4 pt-3 pb-4">
      {attachments.length > 0 && (
        <div className="mb-2 flex flex-wrap gap-2">
          {attachments.map((a) => (
            <AttachmentTile key={a.id} name={a.fileName} path={a.filePath} size={64}>
              <button
                type="button"
                aria-label={`Remove ${a.fileName}`}
                title={`Remove ${a.fileName}`}
                onClick={() => props.onRemoveAttachment(a.id)}
                className="absolute -top-1.5 -right-1.5 hidden rounded-full bg-zinc-800 p-0.5 text-white group-focus-within/tile:block group-hover/tile:block"
              >
                <X className="size-3" />
              </button>
            </AttachmentTile>
          ))}
        </div>
      )}
      {notice && (
        <p role="status" className="mb-2 text-xs text-amber-700">
          {notice}
        </p>
      )}
      {/* The text area draws no ring of its own: the framed box around it does. */}
      <div
        className={cn(
          "flex items-end gap-2 rounded-2xl border border-zinc-300 bg-white px-3 py-2",
          "has-[textarea:focus-visible]:border-accent has-[textarea:focus-visible]:ring-1 has-[textarea:focus-visible]:ring-accent",
        )}
      >
        <button
          type="button"
          title="Attach"
          aria-label="Attach"
          onClick={props.onAttach}
          className="mb-0.5 rounded-md p-1 text-zinc-500 hover:bg-zinc-100 hover:text-zinc-800"
        >
          <Paperclip className="size-4" />
        </button>
        <textarea
          ref={textareaRef}
          rows={1}
          spellCheck
          value={text}
          placeholder="Ask anything"
          aria-label="Message"
          onChange={(e) => setText(e.target.value)}
          onBlur={save}
          onKeyDown={onKeyDown}
          onPaste={props.onPaste}
          className="min-h-7 flex-1 resize-none bg-transparent py-1 text-sm leading-5 outline-none placeholder:text-zinc-400"
        />
        {busy && props.onStop && (
          <button
            type="button"
            title="Stop generating"
            onClick={props.onStop}
            className="mb-0.5 inline-flex items-center gap-1 rounded-full bg-red-600 px-2.5 py-1 text-xs font-medium text-white hover:bg-red-500"
          >
            <Square className="size-3 fill-current" />
            Stop generating
          </button>
        )}
        <button
          type="button"
          title={busy ? "Queue message" : "Send"}
          aria-label={busy ? "Queue message" : "Send"}
          disabled={!canSend}
          onClick={send}
          className={cn(
            "mb-0.5 rounded-full p-1.5 text-white transition disabled:opacity-40",
            busy ? "bg-zinc-500 hover:bg-zinc-600" : "bg-zinc-900 hover:bg-zinc-700",
          )}
        >
          {busy ? <Clock className="size-4" /> : <ArrowUp className="size-4" />}
        </button>
      </div>
    </div>
  );
}
