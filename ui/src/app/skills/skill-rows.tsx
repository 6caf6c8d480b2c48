// The rows of the skills view: a hub skill (installable, with its operation
// state) and a gateway skill (shown as the gateway reports it).

import { Check, ChevronDown, ChevronRight, Circle, Loader2 } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, type ReactNode } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { RunText } from "@/lib/markdown";
import { growRuns, inViewRunSize, runInLine, type TextRuns } from "@/lib/text-runs";
import { cn } from "@/lib/utils";
import { accountKeyName, reconnectKey, type CustomSkillInfo, type GatewaySkillEntry, type LinkedAccount, type Readiness } from "./skill-lists";
import { SkillIcon } from "./skill-icon";
import type { SkillOperationState } from "./use-skill-operations";

export type SourceTag = "Mossling" | "Custom" | "Tidewell";

const TAG_CLASSES: Record<SourceTag, string> = {
  Mossling: "border-blue-300 text-blue-700",
  Custom: "border-amber-300 text-amber-700",
  Tidewell: "border-zinc-300 text-zinc-600",
};

export function SourceBadge({ tag }: { tag: SourceTag }) {
  return (
    <Badge variant="outline" className={cn("px-2 py-0 text-[10px] font-medium", TAG_CLASSES[tag])}>
      {tag}
    </Badge>
  );
}

const Spinner = ({ className }: { className?: string }) => (
  <Loader2 aria-hidden className={cn("h-3.5 w-3.5 animate-spin text-zinc-400", className)} />
);

function RowFrame(props: {
  expanded: boolean;
  onToggle: () => void;
  expandable?: boolean;
  head: ReactNode;
  aside: ReactNode;
  children?: ReactNode;
  label: string;
}) {
  const Chevron = props.expanded ? ChevronDown : ChevronRight;
  return (
    <li aria-label={props.label} className="rounded-lg border border-line bg-white">
      <div className="flex items-center gap-2 px-3 py-2">
        <button
          type="button"
          aria-expanded={props.expanded}
          onClick={props.onToggle}
          disabled={props.expandable === false}
          className="flex min-w-0 flex-1 items-center gap-2 text-left disabled:cursor-default"
        >
          <Chevron aria-hidden className={cn("h-3.5 w-3.5 text-zinc-400", props.expandable === false && "invisible")} />
          {props.head}
        </button>
        <div className="flex shrink-0 items-center gap-2">{props.aside}</div>
      </div>
      {props.expanded && <div className="space-y-2 border-t border-line px-9 py-3 text-sm">{props.children}</div>}
    </li>
  );
}

export function SkillStatusDot({ readiness, accounts }: { readiness?: Readiness; accounts?: LinkedAccount[] }) {
  if (readiness === "checking") return <Spinner />;
  const amber = readiness === "needs_setup" || readiness === "unknown" || (accounts ?? []).some((a) => a.ok === false);
  return (
    <span
      role="status"
      aria-label={amber ? "Needs setup" : "Ready"}
      className={cn("h-2 w-2 rounded-full", amber ? "bg-amber-400" : "bg-emerald-500")}
    />
  );
}

export interface HubSkillRowProps {
  skill: CustomSkillInfo;
  state: SkillOperationState;
  expanded: boolean;
  onToggle: () => void;
  busy: boolean;
  debug: boolean;
  readiness?: Readiness;
  accounts?: LinkedAccount[];
  reconnecting: Set<string>;
  onInstall: () => void;
  onUninstall: () => void;
  onRetry: () => void;
  onCancel: () => void;
  onSkipPermissions: () => void;
  onRemoveAccount: (keyName: string) => void;
  onReconnectAccount: (keyName: string) => void;
}

function HubStatus(p: HubSkillRowProps) {
  switch (p.state.status) {
    case "available":
      return (
        <Button size="sm" variant="outline" disabled={p.busy} onClick={p.onInstall}>
          Install
        </Button>
      );
    case "installing":
      return <span className="flex items-center gap-1.5 text-xs text-ink-secondary"><Spinner />Installing</span>;
    case "granting_permissions":
      return <span className="flex items-center gap-1.5 text-xs text-ink-secondary"><Spinner />Permissions</span>;
    case "uninstalling":
      return <span className="flex items-center gap-1.5 text-xs text-ink-secondary"><Spinner />Removing</span>;
    case "error":
      return (
        <Button size="sm" variant="outline" disabled={p.busy} onClick={p.onRetry}>
          Retry
        </Button>
      );
    default:
      return <SkillStatusDot readiness={p.readiness} accounts={p.accounts} />;
  }
}

export function HubSkillRow(p: HubSkillRowProps) {
  const { skill, state } = p;
  const title = skill.metadata?.display_name || skill.name;
  return (
    <RowFrame
      label={title}
      expanded={p.expanded}
      onToggle={p.onToggle}
      head={
        <>
          <SkillIcon name={skill.dir_name} />
          <span className="truncate text-sm font-medium text-ink">{title}</span>
          <SourceBadge tag={skill.source === "user" ? "Custom" : "Mossling"} />
        </>
      }
      aside={<HubStatus {...p} />}
    >
      {skill.description && <p className="text-ink-secondary">{skill.description}</p>}
      {skill.metadata?.version && <p className="text-xs text-ink-tertiary">v{skill.metadata.version}</p>}
      {state.status === "installing" && (
        <Button size="sm" variant="outline" onClick={p.onCancel}>
          Cancel
        </Button>
      )}
      {state.status === "installed" && (
        <div className="flex items-center gap-2">
          <Badge variant="outline" className={p.readiness === "needs_setup" ? "border-amber-300 text-amber-700" : "border-emerald-300 text-emerald-700"}>
            {p.readiness === "needs_setup" ? "Needs Setup" : "Ready"}
          </Badge>
          <Button size="sm" variant="outline" disabled={p.busy} onClick={p.onUninstall}>
            Uninstall
          </Button>
        </div>
      )}
      {state.status === "installed" && (p.accounts ?? []).length > 0 && <LinkedAccounts {...p} />}
      {state.status === "granting_permissions" && <PermissionBox {...p} />}
      {state.status === "error" && <p className="text-red-600">{state.error}</p>}
      {p.debug && ["installing", "uninstalling", "error"].includes(state.status) && <OutputBox text={state.output} />}
    </RowFrame>
  );
}

function LinkedAccounts(p: HubSkillRowProps) {
  return (
    <div>
      <h4 className="mb-1 text-xs font-semibold text-ink-secondary">Linked Accounts</h4>
      <ul className="space-y-1">
        {(p.accounts ?? []).map((account, i) => {
          const keyName = accountKeyName(account);
          const reconnecting = p.reconnecting.has(reconnectKey(p.skill.dir_name, keyName));
          const first = account.email || account.displayName || keyName || "Unknown";
          const second = [
            account.email ? account.displayName : undefined,
            account.orgName,
            keyName !== "default" && keyName !== account.email ? keyName : undefined,
          ].filter((part): part is string => !!part);
          return (
            <li key={`${keyName}-${i}`} className="flex items-center justify-between gap-3">
              <div className="min-w-0">
                <p className="truncate text-ink">{first}</p>
                {second.length > 0 && <p className="truncate text-xs text-ink-tertiary">{second.join(" · ")}</p>}
              </div>
              <div className="flex shrink-0 items-center gap-2 text-xs">
                {reconnecting ? (
                  <span className="text-ink-secondary">Reconnecting...</span>
                ) : (
                  <>
                    {account.ok === false && (
                      <>
                        <span className="text-amber-700">Expired</span>
                        <Button variant="link" size="sm" className="h-auto px-0 text-blue-600" onClick={() => p.onReconnectAccount(keyName)}>
                          Reconnect
                        </Button>
                      </>
                    )}
                    <Button variant="link" size="sm" className="h-auto px-0 text-red-600" onClick={() => p.onRemoveAccount(keyName)}>
                      Remove
                    </Button>
                  </>
                )}
              </div>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function PermissionBox(p: HubSkillRowProps) {
  return (
    <div className="rounded-md border border-blue-200 bg-blue-50 p-3">
      <p className="mb-2 text-sm font-medium text-blue-900">Accept the permission popup to continue</p>
      <ul className="mb-2 space-y-1">
        {(p.state.permissionChecks ?? []).map((c) => (
          <li key={c.id} className="flex items-center gap-2 text-sm" data-status={c.status}>
            {c.status === "granted" ? (
              <Check aria-label="granted" className="h-3.5 w-3.5 text-emerald-600" />
            ) : c.status === "checking" ? (
              <Spinner />
            ) : (
              <Circle aria-hidden className="h-3.5 w-3.5 text-zinc-400" />
            )}
            {c.label}
          </li>
        ))}
      </ul>
      <Button size="sm" variant="outline" onClick={p.onSkipPermissions}>
        Cancel
      </Button>
    </div>
  );
}

const OutputRun = memo(function OutputRun({ text, inLine }: { text: string; inLine: boolean }) {
  // Laid out only in view; its size out of view is the last one laid out, or the estimate.
  const lines = text.split("\n").length;
  // A piece of a cut line is laid out with its line: skipped out of view, its
  // text would not be the page's text.
  const style = inLine ? undefined : ({ contentVisibility: "auto", containIntrinsicSize: `auto ${lines * 16}px` } as const);
  return (
    <span className={inLine ? "line-run in-line" : "line-run"} style={style}>
      <RunText run={text} />
    </span>
  );
});

/**
 * The script's output as it comes, in runs of lines: a line that comes lays
 * out the last run, not all the output again, and runs out of view are not
 * laid out at all.
 */
function OutputBox({ text }: { text: string }) {
  const ref = useRef<HTMLPreElement>(null);
  const earlier = useRef<TextRuns | undefined>(undefined);
  const runs = useMemo(() => growRuns(text, earlier.current, inViewRunSize), [text]);
  useLayoutEffect(() => {
    earlier.current = runs;
  });
  useEffect(() => {
    if (ref.current) ref.current.scrollTop = ref.current.scrollHeight;
  }, [text]);
  return (
    <pre
      ref={ref}
      aria-label="Script output"
      className="max-h-48 overflow-auto rounded bg-zinc-900 p-2 font-mono text-[11px] whitespace-pre-wrap text-zinc-100"
    >
      {runs.runs.map((run, i) => (
        <OutputRun key={i} text={run} inLine={runInLine(runs.runs, i)} />
      ))}
    </pre>
  );
}

export function CliSkillRow(props: {
  entry: GatewaySkillEntry;
  tag: SourceTag;
  expanded: boolean;
  onToggle: () => void;
}) {
  const { entry } = props;
  const title = entry.display_name || entry.name;
  const expandable = !!(entry.description?.trim() || entry.version || entry.config_path || entry.error);
  return (
    <RowFrame
      label={title}
      expanded={props.expanded && expandable}
      expandable={expandable}
      onToggle={props.onToggle}
      head={
        <>
          <SkillIcon name={entry.name} fallback={entry.icon} />
          <span className="truncate text-sm font-medium text-ink">{title}</span>
          <SourceBadge tag={props.tag} />
        </>
      }
      aside={<span className="h-2 w-2 rounded-full bg-emerald-500" aria-hidden />}
    >
      {entry.description?.trim() && <p className="text-ink-secondary">{entry.description}</p>}
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
        {entry.config_path && <Labelled label="Config path" value={entry.config_path} />}
        {entry.version && <Labelled label="Version" value={entry.version} />}
        {entry.error && <Labelled label="Error" value={entry.error} error />}
      </dl>
    </RowFrame>
  );
}

function Labelled({ label, value, error }: { label: string; value: string; error?: boolean }) {
  return (
    <>
      <dt className="text-ink-tertiary">{label}</dt>
      <dd className={cn("break-all", error ? "text-red-600" : "text-ink")}>{value}</dd>
    </>
  );
}
