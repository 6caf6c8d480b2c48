// A fenced code block with its copy button. The button copies the code as
// written, never the text as drawn: long code is drawn in runs of lines (see
// text-runs.ts), and what an engine makes of their boundaries is its own.

import { useEffect, useRef, useState, type ComponentProps } from "react";
import type { Element } from "hast";
import { Check, Copy } from "lucide-react";

const COPIED_MS = 2_000;

export interface CodeBlockProps extends ComponentProps<"pre"> {
  /** The block as the renderer made it, its code kept with it (see highlight in render.ts). */
  node?: Element;
  /** The code, for a block drawn without the renderer. */
  code?: string;
}

export function CodeBlock({ children, node, code, ...props }: CodeBlockProps) {
  const pre = useRef<HTMLPreElement>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code ?? node?.data?.code ?? pre.current?.textContent ?? "");
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const label = copied ? "Copied" : "Copy code";
  return (
    <div className="group/code relative">
      <pre ref={pre} {...props}>
        {children}
      </pre>
      <button
        type="button"
        aria-label={label}
        onClick={() => void copy()}
        className="absolute top-1.5 right-1.5 inline-flex items-center gap-1 rounded-md bg-white/10 px-2 py-1 text-[11px] text-zinc-200 opacity-70 transition hover:bg-white/20 hover:opacity-100 focus-visible:opacity-100 focus-visible:outline-zinc-100"
      >
        {copied ? <Check aria-hidden className="size-3" /> : <Copy aria-hidden className="size-3" />}
        {/* Drawn, not text of the page: a copy of a selection over the reply is the reply. */}
        <span className="drawn-label" data-label={label} />
      </button>
    </div>
  );
}
