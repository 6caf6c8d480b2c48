// A small square mark for each AI provider on its choice card.

import type { ProviderId } from "@/lib/providers";
import { cn } from "@/lib/utils";

const MARKS: Record<ProviderId, { glyph: string; className: string }> = {
  anthropic: { glyph: "A", className: "bg-[#d97757] text-white" },
  openai: { glyph: "O", className: "bg-zinc-900 text-white" },
  gemini: { glyph: "G", className: "bg-gradient-to-br from-[#4285f4] via-[#9b72cb] to-[#d96570] text-white" },
  kimi: { glyph: "K", className: "bg-[#16191e] text-white" },
};

export function ProviderMark({ provider }: { provider: ProviderId }) {
  const mark = MARKS[provider];
  return (
    <span
      aria-hidden
      className={cn(
        "flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-sm font-semibold shadow-sm",
        mark.className,
      )}
    >
      {mark.glyph}
    </span>
  );
}
