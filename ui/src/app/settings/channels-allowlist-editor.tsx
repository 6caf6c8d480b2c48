// Chips for a channel's allowed senders: typed, pasted, removed. Invalid
// entries are kept (red, dashed) so the user sees what to fix.

import { X } from "lucide-react";
import { useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { cn } from "@/lib/utils";
import { ALLOWLIST_RULES, isValidEntry, normaliseEntry, type ChannelKind } from "./channels-allowlist";

export interface AllowlistEditorProps {
  channel: ChannelKind;
  value: string[];
  onChange: (entries: string[]) => void;
  readOnly?: boolean;
  removeOnly?: boolean;
  disabled?: boolean;
  autoFocus?: boolean;
}

export function AllowlistEditor(props: AllowlistEditorProps) {
  const { channel, value, readOnly = false, removeOnly = false } = props;
  if ((readOnly || removeOnly) && value.length === 0) return <p className="text-sm text-ink-tertiary">None</p>;
  if (readOnly || removeOnly) {
    return (
      <div className="flex flex-wrap gap-1.5">
        {value.map((entry, i) => (
          <Chip
            key={`${i}:${entry}`}
            channel={channel}
            entry={entry}
            onRemove={removeOnly ? () => props.onChange(value.filter((e) => e !== entry)) : undefined}
          />
        ))}
      </div>
    );
  }
  return <FullEditor {...props} />;
}

function Chip({ channel, entry, highlighted = false, disabled = false, onRemove }: {
  channel: ChannelKind;
  entry: string;
  highlighted?: boolean;
  disabled?: boolean;
  onRemove?: () => void;
}) {
  const valid = isValidEntry(channel, entry);
  return (
    <span
      data-valid={valid}
      className={cn(
        "inline-flex h-6 items-center gap-1 rounded-full border px-2.5 font-mono text-xs",
        valid ? "border-zinc-200 bg-zinc-100 text-zinc-800" : "border-dashed border-red-400 bg-red-50 text-red-700",
        highlighted && "ring-2 ring-accent/50",
      )}
    >
      {entry}
      {onRemove && (
        <button
          type="button"
          aria-label={`Remove ${entry}`}
          disabled={disabled}
          onClick={(e) => {
            e.stopPropagation();
            onRemove();
          }}
          className="-mr-1 rounded-full p-0.5 text-zinc-500 hover:bg-zinc-200 hover:text-zinc-700"
        >
          <X aria-hidden className="h-3 w-3" />
        </button>
      )}
    </span>
  );
}

/** Splits a paste into its entries; one piece means ordinary typing. */
const pastePieces = (text: string) =>
  text
    .split(/[,\n\r]+/)
    .map((p) => p.trim())
    .filter((p) => p !== "");

function FullEditor({ channel, value, onChange, disabled = false, autoFocus = false }: AllowlistEditorProps) {
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState(false);
  const [error, setError] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const rules = ALLOWLIST_RULES[channel];

  const add = (raw: string) => {
    const entry = normaliseEntry(channel, raw);
    if (entry === "") return;
    setText("");
    setHighlight(false);
    if (value.includes(entry)) {
      setError(false);
      return;
    }
    onChange([...value, entry]);
    setError(!isValidEntry(channel, entry));
  };

  const remove = (entry: string) => {
    const rest = value.filter((e) => e !== entry);
    onChange(rest);
    if (rest.every((e) => isValidEntry(channel, e))) setError(false);
    input.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && text === "" && value.length > 0) {
      if (highlight) {
        setHighlight(false);
        remove(value[value.length - 1]);
      } else setHighlight(true);
      return;
    }
    setHighlight(false);
    const blank = text.trim() === "";
    if (e.key === "," || ((e.key === "Enter" || e.key === "Tab") && !blank)) {
      e.preventDefault();
      if (!blank) add(text);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pieces = pastePieces(e.clipboardData.getData("text"));
    if (pieces.length <= 1) return;
    e.preventDefault();
    const next = [...value];
    let anyInvalid = false;
    for (const piece of pieces) {
      const entry = normaliseEntry(channel, piece);
      if (next.includes(entry)) continue;
      next.push(entry);
      anyInvalid ||= !isValidEntry(channel, entry);
    }
    onChange(next);
    setError(anyInvalid);
    setText("");
  };

  return (
    <div>
      <div
        onClick={() => input.current?.focus()}
        className={cn(
          "flex min-h-[44px] cursor-text flex-wrap items-center gap-1.5 rounded-lg border border-zinc-300 bg-white px-2.5 py-2",
          "focus-within:border-accent focus-within:ring-1 focus-within:ring-accent",
          disabled && "pointer-events-none opacity-50",
        )}
      >
        {value.map((entry, i) => (
          <Chip
            key={`${i}:${entry}`}
            channel={channel}
            entry={entry}
            disabled={disabled}
            highlighted={highlight && i === value.length - 1}
            onRemove={() => remove(entry)}
          />
        ))}
        <input
          ref={input}
          value={text}
          disabled={disabled}
          autoFocus={autoFocus}
          aria-label={channel === "whatsapp" ? "Phone number" : "Telegram ID or @username"}
          placeholder={value.length === 0 ? rules.placeholder : undefined}
          onChange={(e) => {
            setText(e.target.value);
            setHighlight(false);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => {
            setHighlight(false);
            if (text.trim() !== "") add(text);
          }}
          className="min-w-[9rem] flex-1 bg-transparent text-sm text-ink outline-none placeholder:text-zinc-400"
        />
      </div>
      {error && <p className="mt-1.5 text-xs text-red-600">{rules.error}</p>}
    </div>
  );
}
