// The bar above the page that follows a background update, and the overlay
// shown while the application restarts into it.

import { Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { UpdateState } from "./app-updater";

export interface UpdateBannerProps {
  state: UpdateState;
  onDismiss: () => void;
  onRestart: () => void;
  onRetry: () => void;
}

function downloadText(state: UpdateState): string {
  const progress = state.progress;
  if (progress?.phase === "downloading") {
    if (progress.total) return `Downloading… ${Math.round((progress.downloaded / progress.total) * 100)}%`;
    return "Downloading…";
  }
  return "downloading in background.";
}

const versionSuffix = (version: string | null) => (version ? ` (${version})` : "");

export function UpdateBanner({ state, onDismiss, onRestart, onRetry }: UpdateBannerProps) {
  const { status, progress, dismissed } = state;
  if (status === "idle" || status === "checking") return null;
  if (dismissed) return null;
  if (status === "installing" && progress?.phase === "restarting") {
    return (
      <div role="status" aria-live="polite" className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40">
        <div className="flex flex-col items-center gap-3 rounded-xl bg-white px-8 py-6 shadow-xl">
          <Loader2 className="h-6 w-6 animate-spin text-accent" aria-hidden />
          <p className="font-semibold text-ink">Restarting Mossling…</p>
          <p className="text-sm text-ink-secondary">The app will restart shortly</p>
        </div>
      </div>
    );
  }
  return (
    <div
      role="status"
      aria-live="polite"
      className="flex items-center gap-3 border-b border-line bg-accent/10 px-4 py-2 text-sm text-ink"
    >
      {status === "error" ? (
        <>
          <p className="min-w-0 flex-1 truncate">
            <span className="font-medium">Update failed.</span> {state.error}
          </p>
          <BannerButton onClick={onRetry}>Retry</BannerButton>
          <BannerButton onClick={onDismiss}>Dismiss</BannerButton>
        </>
      ) : progress?.phase === "ready" ? (
        <>
          <p className="min-w-0 flex-1">
            <span className="font-medium">Update ready{versionSuffix(state.version)}</span> Please restart to apply.
          </p>
          <BannerButton onClick={onDismiss}>Later</BannerButton>
          <Button size="sm" className="bg-accent text-white hover:bg-accent/90" onClick={onRestart}>
            Restart
          </Button>
        </>
      ) : (
        <p className="min-w-0 flex-1">
          <span className="font-medium">New update available{versionSuffix(state.version)}:</span> {downloadText(state)}
        </p>
      )}
    </div>
  );
}

function BannerButton({ onClick, children }: { onClick: () => void; children: string }) {
  return (
    <Button variant="ghost" size="sm" onClick={onClick}>
      {children}
    </Button>
  );
}
