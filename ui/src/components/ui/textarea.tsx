import { useCallback, useLayoutEffect, useRef, type ComponentProps, type InputEvent } from "react";
import { cn } from "@/lib/utils";
import { fieldClasses } from "./input";

/** A text area that grows with its content (at least 4 rem). */
export function Textarea({ className, onInput, ref, value, ...props }: ComponentProps<"textarea">) {
  const own = useRef<HTMLTextAreaElement | null>(null);
  const fit = useCallback(() => {
    const area = own.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${area.scrollHeight}px`;
  }, []);
  useLayoutEffect(fit, [fit, value]);
  const setRef = (node: HTMLTextAreaElement | null) => {
    own.current = node;
    if (typeof ref === "function") ref(node);
    else if (ref) ref.current = node;
  };
  const handleInput = (event: InputEvent<HTMLTextAreaElement>) => {
    fit();
    onInput?.(event);
  };
  return (
    <textarea
      ref={setRef}
      value={value}
      onInput={handleInput}
      className={cn(fieldClasses, "min-h-16 py-2", className)}
      {...props}
    />
  );
}
