import { PanelLeft, RefreshCw } from "lucide-react";
import { cn } from "@/lib/utils";

export type Health = "checking" | "ok" | "error";

const LEADING_NAME = /^\s*tidewell\s*\/?\s*/i;

/** The gateway's version as the header shows it: its own name dropped, and outside dev builds any suffix too. */
export function gatewayVersionLabel(version: string, isDev: boolean): string {
  const bare = version.trim().replace(LEADING_NAME, "");
  return isDev ? bare : bare.split(/[-+\s]/, 1)[0];
}

/** "$12.34 left"; a value that is not a number is shown as it came. */
export function creditLabel(remaining: unknown): string {
  const amount = typeof remaining === "number" && Number.isFinite(remaining) ? remaining.toFixed(2) : String(remaining);
  return `$${amount} left`;
}

export interface DashboardHeaderProps {
  sidebarShown: boolean;
  onToggleSidebar: () => void;
  appVersion: string | null;
  gatewayVersion: string | null;
  isDev: boolean;
  debug: boolean;
  /** `remaining_usd` of the account's credit; undefined while unknown or signed out. */
  credit: unknown;
  /** Why the assistant still uses the previous account's managed key; shown beside the credit with a Retry. */
  managedKeyRenewal?: string | null;
  onRetryManagedKeyRenewal?: () => void;
  health: Health;
  onCheckHealth: () => void;
}

const HEALTH = {
  ok: { text: "Health OK", tone: "border-green-200 bg-green-50 text-green-700" },
  error: { text: "Unhealthy", tone: "border-red-200 bg-red-50 text-red-700" },
  checking: { text: "Checking...", tone: "animate-pulse border-zinc-200 bg-zinc-100 text-zinc-500" },
} as const;

export function DashboardHeader(props: DashboardHeaderProps) {
  const health = HEALTH[props.health];
  return (
    <header className="flex h-12 shrink-0 items-center gap-2 border-b border-line bg-white px-3">
      <button
        type="button"
        aria-label={props.sidebarShown ? "Hide sidebar" : "Show sidebar"}
        aria-pressed={props.sidebarShown}
        onClick={props.onToggleSidebar}
        className="rounded-md p-1.5 text-ink-secondary hover:bg-zinc-100 hover:text-ink"
      >
        <PanelLeft className="h-4 w-4" />
      </button>
      <span className="text-sm font-semibold text-ink">Mossling</span>
      {props.appVersion && <span className="text-xs text-ink-tertiary">v{props.appVersion}</span>}
      {props.isDev && (
        <span className="rounded bg-amber-100 px-1.5 py-0.5 text-[10px] font-semibold text-amber-800">Dev</span>
      )}
      {props.debug && (
        <span className="rounded bg-red-100 px-1.5 py-0.5 text-[10px] font-semibold text-red-700">DEBUG</span>
      )}
      <div className="ml-auto flex items-center gap-2">
        {props.gatewayVersion && (
          <span className="text-xs text-ink-secondary">
            Tidewell {gatewayVersionLabel(props.gatewayVersion, props.isDev)}
          </span>
        )}
        {props.managedKeyRenewal && (
          <span role="alert" className="flex items-center gap-1 text-xs text-red-600">
            {props.managedKeyRenewal}
            {props.onRetryManagedKeyRenewal && (
              <button
                type="button"
                onClick={props.onRetryManagedKeyRenewal}
                className="rounded border border-red-200 px-1.5 py-0.5 font-medium hover:bg-red-50"
              >
                Retry
              </button>
            )}
          </span>
        )}
        {props.credit !== undefined && props.credit !== null && (
          <span className="rounded-full border border-line bg-zinc-50 px-2 py-0.5 text-xs font-medium text-ink">
            {creditLabel(props.credit)}
          </span>
        )}
        <button
          type="button"
          onClick={props.onCheckHealth}
          className={cn("flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs font-medium", health.tone)}
        >
          {health.text}
          {props.health !== "checking" && <RefreshCw aria-hidden className="h-3 w-3" />}
        </button>
      </div>
    </header>
  );
}
