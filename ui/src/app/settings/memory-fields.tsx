// The memory settings' own field kinds: number fields that take only valid
// values, a text field that saves once typing settles, and the select and
// switch rows.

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
  disabled?: boolean;
  /** The typed text, or null when the field does not take it. */
  accept: (text: string) => number | string | null;
  /** Each taken value. */
  onAccept?: (value: number | string) => void;
  /** When the field loses focus, with the last taken value. */
  onCommit?: (value: number | string) => void;
}

/**
 * The field shows what the user types, but only values `accept` takes reach
 * the settings; leaving the field shows the settings' value again.
 */
export function NumberField({ id, value, min, max, step, placeholder, disabled, accept, onAccept, onCommit }: NumberFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const taken = useRef(value);
  taken.current = value;
  return (
    <Input
      id={id}
      type="number"
      inputMode="numeric"
      min={min}
      max={max}
      step={step}
      placeholder={placeholder}
      disabled={disabled}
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
        if (onCommit) onCommit(taken.current);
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

export const SETTLE_MS = 800;

export interface SettlingTextFieldProps {
  id: string;
  value: string;
  disabled?: boolean;
  placeholder?: string;
  /** Called once typing has paused (or the field lost focus) with a non-blank text that differs from the value. */
  onSettled: (text: string) => void;
}

/** A text field that saves once editing settles rather than on every keystroke. */
export function SettlingTextField({ id, value, disabled, placeholder, onSettled }: SettlingTextFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef({ value, onSettled });
  latest.current = { value, onSettled };

  const settle = (text: string | null) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (text !== null && text.trim() !== "" && text !== latest.current.value) latest.current.onSettled(text);
  };
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  return (
    <Input
      id={id}
      value={draft ?? value}
      disabled={disabled}
      placeholder={placeholder}
      onChange={(e) => {
        const text = e.target.value;
        setDraft(text);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          settle(text);
          setDraft(null);
        }, SETTLE_MS);
      }}
      onBlur={() => {
        settle(draft);
        setDraft(null);
      }}
    />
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
