// Chips for a channel's allowed senders: typed, pasted, removed. Invalid
// entries are kept (red, dashed) so the user sees what to fix.

import { X } from "lucide-react";
import { useState, type ClipboardEvent, type KeyboardEvent } from "react";
import { cn } from "@/lib/utils";
import { ALLOWLIST_RULES, isValidEntry, normaliseEntry, type ChannelKind } from "./channels-allowlist";

export interface AllowlistEditorProps {
  kind: ChannelKind;
  entries: string[];
  onChange: (entries: string[]) => void;
  mode?: "full" | "remove-only" | "read-only";
  autoFocus?: boolean;
}

export function AllowlistEditor({ kind, entries, onChange, mode = "full", autoFocus }: AllowlistEditorProps) {
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState(false);
  const rules = ALLOWLIST_RULES[kind];
  const hasInvalid = entries.some((e) => !isValidEntry(kind, e));

  if (mode === "read-only" && entries.length === 0) return <p className="text-sm text-ink-tertiary">None</p>;

  const add = (raw: string) => {
    const entry = normaliseEntry(kind, raw);
    setText("");
    if (entry === "" || entries.includes(entry)) return;
    onChange([...entries, entry]);
  };
  const remove = (entry: string) => onChange(entries.filter((e) => e !== entry));

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && text === "" && entries.length > 0) {
      if (highlight) {
        remove(entries[entries.length - 1]);
        setHighlight(false);
      } else setHighlight(true);
      return;
    }
    setHighlight(false);
    if (e.key === "," || ((e.key === "Enter" || e.key === "Tab") && text.trim() !== "")) {
      e.preventDefault();
      if (text.trim() !== "") add(text);
    }
  };
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pieces = e.clipboardData.getData("text").split(/[,\n\r]+/).map((p) => p.trim()).filter((p) => p !== "");
    if (pieces.length <= 1) return;
    e.preventDefault();
    const next = [...entries];
    for (const piece of pieces) {
      const entry = normaliseEntry(kind, piece);
      if (!next.includes(entry)) next.push(entry);
    }
    onChange(next);
  };

  return (
    <div>
      <div className="flex flex-wrap items-center gap-1.5 rounded-md border border-line bg-white p-2">
        {entries.map((entry, i) => {
          const valid = isValidEntry(kind, entry);
          return (
            <span
              key={entry}
              className={cn(
                "inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs",
                valid ? "border-zinc-200 bg-zinc-100 text-zinc-800" : "border-dashed border-red-400 bg-red-50 text-red-700",
                highlight && i === entries.length - 1 && "ring-2 ring-accent/50",
              )}
              data-valid={valid}
            >
              {entry}
              {mode !== "read-only" && (
                <button type="button" aria-label={`Remove ${entry}`} onClick={() => remove(entry)} className="text-zinc-400 hover:text-zinc-700">
                  <X aria-hidden className="h-3 w-3" />
                </button>
              )}
            </span>
          );
        })}
        {mode === "full" && (
          <input
            value={text}
            autoFocus={autoFocus}
            placeholder={rules.placeholder}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onKeyDown}
            onPaste={onPaste}
            onBlur={() => text.trim() !== "" && add(text)}
            className="min-w-[10rem] flex-1 bg-transparent text-sm outline-none"
          />
        )}
      </div>
      {hasInvalid && <p className="mt-1 text-xs text-red-600">{rules.error}</p>}
    </div>
  );
}
