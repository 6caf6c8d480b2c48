// The Skills tab: the agent's own skills, the shared ones and those that can
// be installed, with install, uninstall, readiness and update checks. The
// dashboard loads the three lists and hands them in.

import { ChevronDown, ChevronRight, Loader2, RefreshCw } from "lucide-react";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import type { SkillsViewProps } from "@/app/dashboard/slots";
import { cn } from "@/lib/utils";
import { AgentPicker } from "./agent-picker";
import { deriveSkillLists, type CustomSkillInfo, type GatewaySkillEntry } from "./skill-lists";
import { log } from "./skill-log";
import { CliSkillRow, HubSkillRow, type SourceTag } from "./skill-rows";
import { useSkillOperations, type SkillOperationState } from "./use-skill-operations";
import { useSkillReadiness } from "./use-skill-readiness";
import { useUpdateCheck } from "./use-update-check";

type SectionKey = "agent-skills" | "shared-skills" | "available-skills";

export function SkillsView(props: SkillsViewProps) {
  const skills = props.skills as GatewaySkillEntry[];
  const customSkills = props.customSkills as CustomSkillInfo[];
  const agentSkills = (props.agentSkills ?? []) as CustomSkillInfo[];
  const agentName = props.agentName || "Agent";

  const base = useMemo(
    () => deriveSkillLists({ skills: [], customSkills, agentSkills, devMode: props.devMode, userEmail: props.userEmail, statusOf: () => undefined }),
    [customSkills, agentSkills, props.devMode, props.userEmail],
  );
  const shownSkills = useMemo(() => [...base.visibleHub, ...agentSkills], [base.visibleHub, agentSkills]);
  const installedHub = useMemo(() => base.visibleHub.filter((s) => s.install_status === "installed"), [base.visibleHub]);

  const ready = useSkillReadiness(installedHub);
  const ops = useSkillOperations({
    shownSkills,
    onRefresh: props.onRefresh,
    onRefreshCustomSkills: props.onRefreshCustomSkills,
    onRefreshAgentSkills: props.onRefreshAgentSkills,
    onNotifySkillChange: props.onNotifySkillChange,
    onSucceeded: ready.dropReadiness,
  });
  const update = useUpdateCheck(props.onRefresh, props.onRefreshCustomSkills);

  const lists = useMemo(
    () =>
      deriveSkillLists({
        skills,
        customSkills,
        agentSkills,
        devMode: props.devMode,
        userEmail: props.userEmail,
        statusOf: (d) => ops.states[d]?.status,
      }),
    [skills, customSkills, agentSkills, props.devMode, props.userEmail, ops.states],
  );

  const [collapsed, setCollapsed] = useState<Set<SectionKey>>(new Set());
  const [expanded, setExpanded] = useState<string | null>(null);
  const [picker, setPicker] = useState<{ dirName: string; chosen: Set<string> } | null>(null);
  const toggleRow = (key: string) => setExpanded((e) => (e === key ? null : key));
  const toggleSection = (key: SectionKey) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  const handleInstall = useCallback(
    (dirName: string) => {
      if (ops.isCurrent()) return;
      log.info(`handleInstall: ${dirName} agents=${props.agents.length}`);
      if (props.agents.length > 1) setPicker({ dirName, chosen: new Set(props.agents.map((a) => a.id)) });
      else ops.proceedWithInstall(dirName, undefined);
    },
    [ops, props.agents],
  );
  const handleAgentPickerConfirm = () => {
    if (!picker) return;
    const ids = props.agents.map((a) => a.id).filter((id) => picker.chosen.has(id));
    log.info(`handleAgentPickerConfirm: ${picker.dirName} -> ${ids.join(",")}`);
    setPicker(null);
    ops.proceedWithInstall(picker.dirName, ids);
  };

  const refresh = () => {
    ready.resetAll();
    props.onRefresh();
    props.onRefreshCustomSkills();
  };

  const busy = props.loading || props.customSkillsLoading || !!props.agentSkillsLoading;
  const empty =
    lists.visibleGatewayCount === 0 && lists.unmatchedInstalled.length === 0 && lists.available.length === 0 && agentSkills.length === 0;

  const stateOf = (s: CustomSkillInfo): SkillOperationState =>
    ops.states[s.dir_name] ?? { status: s.install_status === "installed" ? "installed" : "available", output: "", error: "" };

  const hubRow = (skill: CustomSkillInfo, rowKey: string, opts: { state?: SkillOperationState; agentId?: string | null; agentRow?: boolean }) => {
    const state = opts.state ?? stateOf(skill);
    const working = ["installing", "uninstalling", "granting_permissions"].includes(state.status);
    const isExpanded = expanded === rowKey || (opts.agentRow ? state.status === "uninstalling" : working);
    return (
      <HubSkillRow
        key={rowKey}
        skill={skill}
        state={state}
        expanded={isExpanded}
        onToggle={() => toggleRow(rowKey)}
        busy={ops.anyBusy}
        debug={props.debug}
        readiness={ready.readiness[skill.dir_name]}
        accounts={ready.accounts[skill.dir_name]}
        reconnecting={ready.reconnecting}
        onInstall={() => handleInstall(skill.dir_name)}
        onUninstall={() => void ops.handleUninstall(skill.dir_name, opts.agentId ?? null)}
        onRetry={() => void ops.handleRetry(skill.dir_name, skill, opts.agentId ?? null)}
        onCancel={() => void ops.handleCancel()}
        onSkipPermissions={() => ops.handleSkipPermissions(skill.dir_name)}
        onRemoveAccount={(k) => void ready.handleRemoveAccount(skill.dir_name, k)}
        onReconnectAccount={(k) => void ready.handleReconnectAccount(skill.dir_name, k)}
      />
    );
  };
  const cliRow = (entry: GatewaySkillEntry, tag: SourceTag) => (
    <CliSkillRow key={`cli:${entry.name}`} entry={entry} tag={tag} expanded={expanded === entry.name} onToggle={() => toggleRow(entry.name)} />
  );
  const agentRowState = (s: CustomSkillInfo): SkillOperationState => {
    const own = ops.states[s.dir_name];
    return own && (own.status === "uninstalling" || own.status === "error") ? own : { status: "installed", output: own?.output ?? "", error: "" };
  };

  const sharedCount = lists.visibleGatewayCount + lists.unmatchedInstalled.length;

  return (
    <div className="mx-auto flex w-full max-w-4xl flex-col gap-5 p-6">
      <header>
        <div className="flex items-center justify-between gap-3">
          <h1 className="text-xl font-semibold text-ink">Skills</h1>
          <div className="flex items-center gap-2">
            {update.result?.type === "updated" && (
              <span className="text-xs text-blue-600">
                Updated {update.result.names.length} skill{update.result.names.length > 1 ? "s" : ""}
              </span>
            )}
            {update.result?.type === "uptodate" && <span className="text-xs text-emerald-600">Skills up to date ✓</span>}
            {update.result?.type === "failed" && (
              <span className="text-xs text-red-600" title={update.result.reason}>
                Could not update the skill hub
              </span>
            )}
            <Button size="sm" variant="outline" disabled={update.checking} onClick={() => void update.check()}>
              {update.checking ? "Checking..." : "Check Updates"}
            </Button>
            <Button size="sm" variant="outline" disabled={busy} onClick={refresh}>
              <RefreshCw aria-hidden className={cn("h-3.5 w-3.5", busy && "animate-spin")} />
              {busy ? "Loading..." : "Refresh"}
            </Button>
          </div>
        </div>
        <p className="mt-1 text-sm text-ink-secondary">Skills extend what Tidewell can do. Each skill adds new capabilities to your agent.</p>
      </header>

      {empty && busy ? (
        <p className="flex items-center gap-2 text-sm text-ink-secondary">
          <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
          Loading skills...
        </p>
      ) : empty ? (
        <div className="rounded-xl border border-dashed border-line-strong p-8 text-center">
          <p className="text-sm font-medium text-ink">No skills found</p>
          <p className="mt-1 text-sm text-ink-secondary">Skills will appear here once they are installed via the Tidewell CLI.</p>
          <Button size="sm" variant="outline" className="mt-3" onClick={() => (props.onRefresh(), props.onRefreshCustomSkills())}>
            Refresh
          </Button>
        </div>
      ) : (
        <>
          <Section title={`${agentName}'s Skills`} count={agentSkills.length} open={!collapsed.has("agent-skills")} onToggle={() => toggleSection("agent-skills")}>
            {props.agentSkillsLoading && agentSkills.length === 0 ? (
              <Loader2 aria-label="Loading" className="h-4 w-4 animate-spin text-zinc-400" />
            ) : agentSkills.length === 0 ? (
              <p className="text-sm text-ink-tertiary">No agent-specific skills</p>
            ) : (
              <ul className="space-y-2">
                {agentSkills.map((s) => hubRow(s, `agent:${s.dir_name}`, { state: agentRowState(s), agentId: props.activeAgentId, agentRow: true }))}
              </ul>
            )}
          </Section>
          <Section title="Shared Skills" count={sharedCount} open={!collapsed.has("shared-skills")} onToggle={() => toggleSection("shared-skills")}>
            {sharedCount > 0 && (
              <ul className="space-y-2">
                {lists.tidewellSkills.map((e) => cliRow(e, "Tidewell"))}
                {lists.userSkills.map((e) => cliRow(e, "Custom"))}
                {lists.fromCli.map(({ entry, hub }) => hubRow(hub, entry.name, {}))}
                {lists.unmatchedInstalled.map((s) => hubRow(s, s.dir_name, {}))}
              </ul>
            )}
          </Section>
          {lists.available.length > 0 && (
            <Section title="Available" count={lists.available.length} open={!collapsed.has("available-skills")} onToggle={() => toggleSection("available-skills")}>
              <ul className="space-y-2">{lists.available.map((s) => hubRow(s, s.dir_name, {}))}</ul>
            </Section>
          )}
        </>
      )}

      <AgentPicker
        open={picker !== null}
        agents={props.agents}
        chosen={picker?.chosen ?? new Set()}
        onChosenChange={(chosen) => setPicker((p) => (p ? { ...p, chosen } : p))}
        onCancel={() => setPicker(null)}
        onConfirm={handleAgentPickerConfirm}
      />
    </div>
  );
}

function Section(props: { title: string; count: number; open: boolean; onToggle: () => void; children: ReactNode }) {
  const Chevron = props.open ? ChevronDown : ChevronRight;
  return (
    <section aria-label={props.title}>
      <button type="button" aria-expanded={props.open} onClick={props.onToggle} className="mb-2 flex items-center gap-1.5 text-xs font-semibold tracking-wide text-ink-secondary uppercase">
        <Chevron aria-hidden className="h-3.5 w-3.5" />
        {props.title} ({props.count})
      </button>
      {props.open && props.children}
    </section>
  );
}
