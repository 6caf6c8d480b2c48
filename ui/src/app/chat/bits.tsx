// The small pieces of a chat bubble: file-type badge, avatar, channel badge,
// working indicator, file chips and the image lightbox.

import { useEffect, type ReactNode } from "react";
import parsePhoneNumber from "libphonenumber-js";
import { User, X } from "lucide-react";
import { useOpenPath } from "@/lib/markdown";
import { cn } from "@/lib/utils";
import { ChannelIcon } from "./channel-icons";
import { badgeColour, badgeFontSize, badgeLabel, channelDisplayName } from "./channels";
import type { StreamingPhase } from "@/state";
import { isImageUrl, type AgentIdentity } from "./view-helpers";

export function FileTypeBadge({ name, size = 14 }: { name: string; size?: number }) {
  const label = badgeLabel(name);
  return (
    <span
      aria-hidden
      className="inline-flex shrink-0 items-center justify-center rounded-[3px] leading-none font-bold text-white"
      style={{ width: size, height: size, background: badgeColour(name), fontSize: badgeFontSize(label, size) }}
    >
      {label}
    </span>
  );
}

export function Avatar({ identity, role }: { identity: AgentIdentity; role: "user" | "assistant" }) {
  const base = "flex size-9 shrink-0 items-center justify-center overflow-hidden rounded-full";
  if (role === "user") {
    return (
      <span className={cn(base, "bg-zinc-800 text-white")} aria-hidden>
        <User className="size-4" />
      </span>
    );
  }
  if (identity.avatar && isImageUrl(identity.avatar)) {
    return <img src={identity.avatar} alt="" className={cn(base, "object-cover")} referrerPolicy="no-referrer" />;
  }
  return (
    <span className={cn(base, "bg-emerald-100 text-base font-semibold text-emerald-800")} aria-hidden>
      {identity.emoji || identity.name.charAt(0).toUpperCase()}
    </span>
  );
}

const PHONE = /^\+\d{7,15}$/;

/** A "+" number in its country's national format, anything else as it is. */
export function displayLabel(label: string): string {
  if (!PHONE.test(label)) return label;
  try {
    return parsePhoneNumber(label)?.formatNational() ?? label;
  } catch {
    return label;
  }
}

export function ChannelBadge({ channel, label, onUser }: { channel?: string; label?: string; onUser: boolean }) {
  if (!channel && !label) return null;
  const shown = label ? displayLabel(label) : "";
  const name = channel ? channelDisplayName(channel) : "";
  const text = [name, shown].filter(Boolean).join(" ");
  return (
    <span className={cn("inline-flex items-center gap-1 text-[10px]", onUser ? "text-zinc-300" : "text-zinc-600")}>
      {channel && <ChannelIcon channel={channel} />}
      <span>{text}</span>
    </span>
  );
}

export function workingLabel(phase: StreamingPhase, rearmCount: number): string {
  if (phase !== "working") return "Thinking";
  if (rearmCount <= 0) return "Working";
  return rearmCount === 1 ? "Still working" : "Taking a while, still working on it";
}

export function WorkingIndicator({ phase, rearmCount }: { phase: StreamingPhase; rearmCount: number }) {
  return (
    <div role="status" className="flex items-center gap-2 text-sm text-zinc-500">
      <span>{workingLabel(phase, rearmCount)}</span>
      <span className="flex gap-1" aria-hidden>
        {[0, 0.15, 0.3].map((delay) => (
          <span key={delay} className="size-1.5 animate-bounce rounded-full bg-zinc-400" style={{ animationDelay: `${delay}s` }} />
        ))}
      </span>
    </div>
  );
}

/** One attached document; with a path it opens the file. */
export function FileChip({ name, path }: { name: string; path?: string }) {
  const open = useOpenPath();
  const inner = (
    <>
      <FileTypeBadge name={name} />
      <span className="max-w-[200px] truncate">{name}</span>
    </>
  );
  const chip = "inline-flex items-center gap-1.5 rounded-md border border-zinc-200 bg-white px-2 py-1 text-xs text-zinc-700";
  if (!path) return <span className={chip}>{inner}</span>;
  return (
    <button type="button" title={`Open ${name}`} className={cn(chip, "hover:bg-zinc-50")} onClick={() => open(path)}>
      {inner}
    </button>
  );
}

/** A square tile of an attachment in the composer or a queued message. */
export function AttachmentTile({
  name,
  path,
  size,
  children,
}: {
  name: string;
  path: string;
  size: number;
  children?: ReactNode;
}) {
  const open = useOpenPath();
  return (
    <div className="group/tile relative" style={{ width: size, height: size }}>
      <button
        type="button"
        title={`Open ${name}`}
        onClick={() => open(path)}
        className="flex size-full flex-col items-center justify-center gap-1 overflow-hidden rounded-lg border border-zinc-200 bg-zinc-50 px-1 text-[10px] text-zinc-600 hover:bg-zinc-100"
      >
        <FileTypeBadge name={name} size={size >= 64 ? 22 : 18} />
        <span className="w-full truncate text-center">{name}</span>
      </button>
      {children}
    </div>
  );
}

export function Lightbox({ src, onClose }: { src: string; onClose: () => void }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Image"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/85"
      onClick={onClose}
    >
      <button
        type="button"
        aria-label="Close"
        onClick={onClose}
        className="absolute top-4 right-4 rounded-full bg-white/10 p-2 text-white hover:bg-white/20"
      >
        <X className="size-5" />
      </button>
      <img src={src} alt="" className="max-h-[90vh] max-w-[90vw] rounded-lg" onClick={(e) => e.stopPropagation()} />
    </div>
  );
}
