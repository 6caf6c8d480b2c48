import type { ChangeEvent, ComponentProps, MouseEvent } from "react";
import { showEmojiPicker } from "@/lib/backend";
import { lastGrapheme } from "@/lib/grapheme";
import { cn } from "@/lib/utils";

export interface EmojiFieldProps extends Omit<ComponentProps<"input">, "value" | "onChange"> {
  value: string;
  onChange: (emoji: string) => void;
}

/**
 * A one-character field for an emoji. A click opens the system's character
 * palette, which types into the focused field; whatever arrives, only the last
 * character is kept.
 */
export function EmojiField({ value, onChange, onClick, className, ...props }: EmojiFieldProps) {
  const handleClick = (event: MouseEvent<HTMLInputElement>) => {
    event.currentTarget.focus();
    void showEmojiPicker().catch(() => {});
    onClick?.(event);
  };
  const handleChange = (event: ChangeEvent<HTMLInputElement>) => onChange(lastGrapheme(event.target.value));
  return (
    <input
      type="text"
      value={value}
      onChange={handleChange}
      onClick={handleClick}
      placeholder="+"
      autoComplete="off"
      className={cn(
        "emoji-font h-10 w-10 rounded-[10px] border border-zinc-800 bg-white text-center text-xl caret-transparent",
        "placeholder:text-zinc-400 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent",
        className,
      )}
      {...props}
    />
  );
}
