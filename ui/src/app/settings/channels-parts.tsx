// Small pieces the channel rows and set-up cards share: the channels' marks,
// step badges, the pulsing "waiting" dot, pairing-request panels and the two
// confirmation dialogs.

import { MessageCircle, Send } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { TelegramPairingRequest } from "@/state/app-state";
import { cn } from "@/lib/utils";
import type { ChannelKind } from "./channels-allowlist";

export interface ChannelInfo {
  id: ChannelKind;
  name: string;
  setupLine: string;
}

export const CHANNELS: readonly ChannelInfo[] = [
  { id: "whatsapp", name: "WhatsApp", setupLine: "Connect via QR code scan" },
  { id: "telegram", name: "Telegram", setupLine: "Connect a Telegram bot" },
];

export const channelName = (id: ChannelKind) => CHANNELS.find((c) => c.id === id)?.name ?? id;

export function ChannelMark({ channel, faded = false }: { channel: ChannelKind; faded?: boolean }) {
  const Icon = channel === "whatsapp" ? MessageCircle : Send;
  return (
    <span
      aria-hidden
      className={cn(
        "flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-white shadow-sm",
        channel === "whatsapp" ? "bg-[#25d366]" : "bg-[#229ed9]",
        faded && "opacity-40 grayscale-[30%]",
      )}
    >
      <Icon className="h-[18px] w-[18px]" strokeWidth={2.2} />
    </span>
  );
}

/** A numbered step of a set-up card. */
export function Step({ badge, title, active = false, done = false, children }: {
  badge: string;
  title: string;
  active?: boolean;
  done?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex gap-3">
      <span
        className={cn(
          "mt-0.5 flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-xs font-semibold",
          done ? "bg-green-100 text-green-700" : active ? "bg-accent text-white" : "bg-zinc-100 text-zinc-600",
        )}
      >
        {badge}
      </span>
      <div className="min-w-0 flex-1 space-y-2">
        <p className="text-sm font-medium text-ink">{title}</p>
        {children}
      </div>
    </div>
  );
}

export function PulsingDot() {
  return (
    <span aria-hidden className="relative flex h-2 w-2">
      <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-accent/60" />
      <span className="relative inline-flex h-2 w-2 rounded-full bg-accent" />
    </span>
  );
}

export function Waiting({ text }: { text: string }) {
  return (
    <p className="flex items-center gap-2 text-sm text-ink-secondary">
      <PulsingDot />
      {text}
    </p>
  );
}

export function FailureLine({ text }: { text: string }) {
  if (text === "") return null;
  return (
    <p role="alert" className="rounded-md bg-red-50 px-3 py-2 text-sm whitespace-pre-wrap text-red-700">
      {text}
    </p>
  );
}

/** One pending pairing request with its Approve and Reject buttons. */
export function PairingRequestPanel({ request, approving, onApprove, onReject }: {
  request: TelegramPairingRequest;
  /** The code being approved, if any: every request waits while one is. */
  approving: string | null;
  onApprove: (code: string) => void;
  onReject: (code: string) => void;
}) {
  return (
    <div className="flex items-center gap-3 rounded-lg border border-blue-200 bg-blue-50/60 px-3 py-2.5">
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm text-ink">Pairing request from {request.id}</p>
        <p className="font-mono text-xs text-ink-secondary">Code: {request.code}</p>
      </div>
      <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" disabled={approving !== null} onClick={() => onApprove(request.code)}>
        {approving === request.code ? "Approving..." : "Approve"}
      </Button>
      <Button size="sm" variant="outline" disabled={approving !== null} onClick={() => onReject(request.code)}>
        Reject
      </Button>
    </div>
  );
}

export function RelinkDialog({ open, onConfirm, onClose }: { open: boolean; onConfirm: () => void; onClose: () => void }) {
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent showCloseButton={false} className="max-w-sm">
        <DialogHeader>
          <DialogTitle>Relink WhatsApp?</DialogTitle>
          <DialogDescription>This will disconnect the current session. You'll need to scan a new QR code.</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" onClick={onConfirm}>
            Yes, Relink
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function DisconnectDialog({ channel, onConfirm, onClose }: {
  channel: ChannelKind | null;
  onConfirm: (channel: ChannelKind) => void;
  onClose: () => void;
}) {
  return (
    <Dialog open={channel !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent showCloseButton={false} className="max-w-sm">
        <DialogHeader>
          <DialogTitle>{`Disconnect ${channel ? channelName(channel) : ""}?`}</DialogTitle>
          <DialogDescription>Messages will stop being forwarded. You can reconnect later.</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={onClose}>
            Keep Connected
          </Button>
          <Button size="sm" variant="destructive" onClick={() => channel && onConfirm(channel)}>
            Yes, Disconnect
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
