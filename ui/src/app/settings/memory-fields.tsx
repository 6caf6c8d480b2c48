// The memory settings' own field kinds: number fields that take only valid
// values, fields that save once typing settles, and the select and switch
// rows.

import { useEffect, useRef, useState } from "react";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";

export interface NumberFieldProps {
  id: string;
  value: number | string;
  min: number;
  max?: number;
  step?: number;
  placeholder?: string;
  /** The typed text, or null when the field does not take it. */
  accept: (text: string) => number | string | null;
  /** Each taken value. */
  onAccept?: (value: number | string) => void;
  /** When the field loses focus after the user typed a value it takes, with the last one. */
  onCommit?: (value: number | string) => void;
}

/**
 * The field shows what the user types, but only values `accept` takes reach
 * the settings; leaving the field shows the settings' value again. Passing
 * through it saves nothing: what it shows may be the default standing in for
 * a value of the user's that the field cannot show.
 */
export function NumberField({ id, value, min, max, step, placeholder, accept, onAccept, onCommit }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const taken = useRef<number | string | null>(null);
  return (
    <Input
      id={id}
      type="number"
      inputMode="numeric"
      min={min}
      max={max}
      step={step}
      placeholder={placeholder}
      value={draft ?? String(value)}
      onChange={(e) => {
        setDraft(e.target.value);
        const next = accept(e.target.value);
        if (next === null) return;
        taken.current = next;
        onAccept?.(next);
      }}
      onBlur={() => {
        setDraft(null);
        const typed = taken.current;
        taken.current = null;
        if (typed !== null && onCommit) onCommit(typed);
      }}
    />
  );
}

/** Whole numbers from `min` to `max` (no upper end without one). */
export const wholeNumberIn =
  (min: number, max = Number.POSITIVE_INFINITY) =>
  (text: string): number | null => {
    if (!/^\d+$/.test(text.trim())) return null;
    const n = Number(text);
    return n >= min && n <= max ? n : null;
  };

/** How long typing must pause before a typed setting is saved. */
export const SETTLE_MS = 800;

export interface SettlingFieldProps<V extends number | string> {
  id: string;
  /** The setting's value; shown whenever the field is not being edited. */
  value: V;
  /** The typed text as a value to save, or null when the field does not take it. */
  accept: (text: string) => V | null;
  /** A taken value that differs from `value`, once typing paused or the field was left. */
  onSettled: (value: V) => void;
  /** Why the last save of this field failed, shown beside it. */
  error?: string;
  type?: "number" | "text";
  min?: number;
  max?: number;
  step?: number;
  placeholder?: string;
}

/**
 * A field saved as the user types, but only once typing settles: after a
 * pause of SETTLE_MS or when the field is left. It is never disabled and
 * never rewritten while the user is in it, so a slow save cannot take the
 * caret or the rest of the typing away; leaving it shows the setting's value.
 */
export function SettlingField<V extends number | string>({ id, value, accept, onSettled, error, type = "text", ...input }: SettlingFieldProps<V>) {
  const [draft, setDraft] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ value, accept, onSettled });
  latest.current = { value, accept, onSettled };

  const settle = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const taken = latest.current.accept(text);
    if (taken !== null && taken !== latest.current.value) latest.current.onSettled(taken);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const errorId = `${id}-error`;
  return (
    <div className="flex flex-col gap-1">
      <Input
        id={id}
        type={type}
        inputMode={type === "number" ? "numeric" : undefined}
        {...input}
        value={draft ?? String(value)}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onChange={(e) => {
          const text = e.target.value;
          setDraft(text);
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => settle(text), SETTLE_MS);
        }}
        onBlur={() => {
          if (draft !== null) settle(draft);
          setDraft(null);
        }}
      />
      {error && (
        <p id={errorId} role="alert" className="text-xs break-words text-red-700">
          {error}
        </p>
      )}
    </div>
  );
}

export interface ChoiceFieldProps<T extends string> {
  id: string;
  value: T;
  options: [value: T, label: string][];
  disabled?: boolean;
  onChange: (value: T) => void;
}

export function ChoiceField<T extends string>({ id, value, options, disabled, onChange }: ChoiceFieldProps<T>) {
  return (
    <Select value={value} onValueChange={(v) => onChange(v as T)} disabled={disabled}>
      <SelectTrigger id={id}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map(([option, label]) => (
          <SelectItem key={option} value={option}>
            {label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

export function OnOffField({ id, checked, disabled, onChange }: { id: string; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center justify-end gap-2">
      <span className="text-xs text-ink-secondary">{checked ? "On" : "Off"}</span>
      <Switch id={id} checked={checked} disabled={disabled} onCheckedChange={onChange} />
    </div>
  );
}
