// The "Mobile Access" settings section: whether a phone can reach this
// machine through the proxy and its public tunnel, starting the tunnel when
// the proxy runs without one.

import { Smartphone } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { callBackend, errorText, getTunnelUrl, startTunnel } from "@/lib/backend";
import { cn } from "@/lib/utils";

export type MobileAccessPhase = "checking" | "starting" | "ready" | "error";

export const PROXY_NOT_RUNNING = "Proxy server not running. Restart Mossling.";
export const CLOUDFLARED_HINT = "Mobile access requires cloudflared. Install cloudflared from its makers' Linux packages.";
export const CHECK_FAILED = "Failed to check proxy status.";

const BADGES: Record<MobileAccessPhase, { text: string; className: string }> = {
  ready: { text: "Ready", className: "bg-green-100 text-green-700" },
  checking: { text: "Checking...", className: "bg-zinc-100 text-zinc-600" },
  starting: { text: "Setting up...", className: "bg-yellow-100 text-yellow-700" },
  error: { text: "Unavailable", className: "bg-red-100 text-red-700" },
};

interface Status {
  phase: MobileAccessPhase;
  message: string | null;
}

/**
 * The first start explains a missing tunnel program; any other failure speaks
 * for itself. Loose on purpose: the backend's own wording of the refusal has
 * changed before.
 */
function firstStartMessage(rejection: string): string {
  return rejection.includes("not found") || rejection.includes("cloudflared") ? CLOUDFLARED_HINT : rejection;
}

export function MobileAccessSection() {
  const [status, setStatus] = useState<Status>({ phase: "checking", message: null });
  // False once the section is gone: late answers change nothing on screen.
  const shown = useRef(true);
  const update = useCallback((next: Status) => {
    if (shown.current) setStatus(next);
  }, []);

  const start = useCallback(
    async (explain: (rejection: string) => string) => {
      update({ phase: "starting", message: null });
      try {
        await startTunnel();
        update({ phase: "ready", message: null });
      } catch (rejection) {
        update({ phase: "error", message: explain(errorText(rejection)) });
      }
    },
    [update],
  );

  useEffect(() => {
    shown.current = true;
    void (async () => {
      let tunnel: unknown;
      try {
        const port = await callBackend<number | null>("get_proxy_port");
        if (!port) return update({ phase: "error", message: PROXY_NOT_RUNNING });
        tunnel = await getTunnelUrl<string | null>();
      } catch {
        return update({ phase: "error", message: CHECK_FAILED });
      }
      if (typeof tunnel === "string" && tunnel !== "") return update({ phase: "ready", message: null });
      await start(firstStartMessage);
    })();
    return () => {
      shown.current = false;
    };
  }, [start, update]);

  const badge = BADGES[status.phase];
  return (
    <section aria-label="Mobile Access" className="flex flex-col gap-2 rounded-xl border border-line bg-white p-5">
      <div className="flex items-center gap-2">
        <Smartphone className="h-4 w-4 text-ink-secondary" aria-hidden />
        <h2 className="text-base font-semibold text-ink">Mobile Access</h2>
        <Badge className={cn("font-medium", badge.className)}>{badge.text}</Badge>
      </div>
      {status.phase === "ready" && (
        <p className="text-sm text-ink-secondary">
          Sign in with the same Google account on the Mossling mobile app. Your phone will automatically discover and
          connect to this computer.
        </p>
      )}
      {status.phase === "starting" && <p className="text-sm text-ink-secondary">Setting up mobile access...</p>}
      {status.phase === "error" && status.message && (
        <p className="text-sm text-red-600">
          {status.message}{" "}
          <button type="button" className="font-medium underline underline-offset-2" onClick={() => void start((t) => t)}>
            Retry
          </button>
        </p>
      )}
    </section>
  );
}
