// The skills view's one running operation (install or uninstall) and the
// per-skill states the rows show. The backend runs one skill script at a time
// and its events carry no skill name, so the current operation lives in a
// ref: event handlers must see it the moment it is set, even before the
// install call answers.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  cancelSkillInstall,
  checkSkillPermission,
  ensureGatewayRunning,
  errorText,
  focusWindow,
  installCustomSkill,
  listenBackend,
  resetTccPermission,
  uninstallCustomSkill,
  type CommandResult,
  type Unlisten,
} from "@/lib/backend";
import { errorFromOutput, type CustomSkillInfo } from "./skill-lists";
import { log, sleep } from "./skill-log";

export type SkillStatus = "available" | "installing" | "uninstalling" | "granting_permissions" | "installed" | "error";

export interface PermissionCheck {
  id: string;
  label: string;
  check_command: string;
  settings_url?: string;
  tcc_service?: string | null;
  status: "pending" | "checking" | "granted" | "failed";
}

export interface SkillOperationState {
  status: SkillStatus;
  output: string;
  error: string;
  permissionChecks?: PermissionCheck[];
}

interface CurrentSkillOperation {
  dirName: string;
  op: "install" | "uninstall";
  startedAt: number;
}

/** The least time an operation shows as running, so a quick script does not flash. */
const MIN_OPERATION_MS = 600;
/** Script output that arrives together is drawn together, at most this often. */
export const OUTPUT_BATCH_MS = 50;
const PERMISSION_REPROBE_MS = 1_000;
const RETRY_SETTLE_MS = 500;
const PERMISSION_DENIED = "Permission denied. Click Retry to try again.";
/** The cancel's answer when the install had already ended. */
const NO_INSTALL_IN_PROGRESS = "No install in progress";
const KEPT_STATES: SkillStatus[] = ["installing", "uninstalling", "granting_permissions", "error"];
/**
 * The most script output kept. Past it the older half goes, whole lines at
 * a time and seldom, so the output box goes on from what it drew; the error
 * text comes from the last lines.
 */
export const MAX_OUTPUT_CHARS = 2_000_000;

/** `output` with `more` after it, within MAX_OUTPUT_CHARS. */
export function withOutput(output: string, more: string): string {
  const joined = output + more;
  if (joined.length <= MAX_OUTPUT_CHARS) return joined;
  const line = joined.indexOf("\n", joined.length - MAX_OUTPUT_CHARS / 2);
  return line < 0 || line === joined.length - 1 ? joined.slice(joined.length - MAX_OUTPUT_CHARS / 2) : joined.slice(line + 1);
}

export interface SkillOperationInputs {
  /** Every skill whose row can show: the visible hub skills and the agent's own. */
  shownSkills: CustomSkillInfo[];
  onRefresh: () => void;
  onRefreshCustomSkills: () => void;
  onRefreshAgentSkills?: () => void;
  onNotifySkillChange?: (skillName: string, action: "installed" | "removed") => void;
  /** After a successful operation: the skill's readiness is stale. */
  onSucceeded: (dirName: string) => void;
}

export function useSkillOperations(inputs: SkillOperationInputs) {
  const [states, setStates] = useState<Record<string, SkillOperationState>>({});
  const current = useRef<CurrentSkillOperation | null>(null);
  const pendingTargets = useRef<string[] | undefined>(undefined);
  const latest = useRef(inputs);
  latest.current = inputs;
  const statesRef = useRef(states);
  statesRef.current = states;

  const patch = useCallback((dirName: string, change: Partial<SkillOperationState>) => {
    setStates((prev) => ({
      ...prev,
      [dirName]: { ...(prev[dirName] ?? { status: "available", output: "", error: "" }), ...change },
    }));
  }, []);

  useKeepStatesInStep(inputs.shownSkills, setStates);
  useOperationEvents(current, setStates, patch, latest);

  const startInstall = useCallback(
    async (dirName: string, agentIds: string[] | undefined) => {
      log.info(`startInstall: ${dirName} targets=${agentIds ? agentIds.join(",") : "default"}`);
      const op: CurrentSkillOperation = { dirName, op: "install", startedAt: Date.now() };
      current.current = op;
      patch(dirName, { status: "installing", output: "", error: "" });
      try {
        await installCustomSkill(dirName, agentIds ?? null);
      } catch (error) {
        log.error(`startInstall: ${dirName} failed: ${errorText(error)}`);
        patch(dirName, { status: "error", error: errorText(error) });
        if (current.current === op) current.current = null;
      } finally {
        pendingTargets.current = undefined;
      }
    },
    [patch],
  );

  const proceedWithInstall = useCallback(
    (dirName: string, agentIds: string[] | undefined) => {
      if (current.current) return;
      log.info(`proceedWithInstall: ${dirName}`);
      pendingTargets.current = agentIds;
      const skill = latest.current.shownSkills.find((s) => s.dir_name === dirName);
      const permissions = skill?.metadata?.permissions ?? [];
      if (permissions.length === 0) {
        void startInstall(dirName, agentIds);
        return;
      }
      patch(dirName, {
        status: "granting_permissions",
        output: "",
        error: "",
        permissionChecks: permissions.map((p) => ({
          id: p.id,
          label: p.label,
          check_command: p.check_command,
          settings_url: p.settings_url,
          tcc_service: p.tcc_service,
          status: "pending",
        })),
      });
    },
    [patch, startInstall],
  );

  usePermissionPass(states, statesRef, setStates, patch, (dirName) => startInstall(dirName, pendingTargets.current));

  const handleUninstall = useCallback(
    async (dirName: string, agentId?: string | null) => {
      if (current.current) return;
      log.info(`handleUninstall: ${dirName} agent=${agentId ?? "shared"}`);
      const op: CurrentSkillOperation = { dirName, op: "uninstall", startedAt: Date.now() };
      current.current = op;
      patch(dirName, { status: "uninstalling" });
      try {
        await uninstallCustomSkill(dirName, agentId ?? null);
      } catch (error) {
        log.error(`handleUninstall: ${dirName} failed: ${errorText(error)}`);
        patch(dirName, { status: "error", error: errorText(error) });
        if (current.current === op) current.current = null;
      }
    },
    [patch],
  );

  const handleCancel = useCallback(async () => {
    const op = current.current;
    log.info(`handleCancel: ${op?.dirName ?? "no operation"}`);
    let answer: CommandResult | null = null;
    try {
      answer = await cancelSkillInstall<CommandResult>();
    } catch (error) {
      log.warn(`handleCancel: ${errorText(error)}`);
    }
    if (!op) return;
    if (answer?.output === NO_INSTALL_IN_PROGRESS) {
      // The script had ended already: its end, held a moment so that a quick
      // script does not flash, tells the outcome (an installed skill, its
      // notice). Only if no end comes is the row freed here.
      await sleep(MIN_OPERATION_MS + 100);
      if (current.current !== op) return;
    }
    // A cancel that could not set the earlier version up again says so.
    const failed = answer !== null && answer.exit_code !== 0 && answer.output !== NO_INSTALL_IN_PROGRESS;
    if (failed) patch(op.dirName, { status: "error", output: "", error: answer!.output });
    else patch(op.dirName, { status: "available", output: "", error: "" });
    if (current.current === op) current.current = null;
    latest.current.onRefreshCustomSkills();
  }, [patch]);

  const handleRetry = useCallback(
    async (dirName: string, skill: CustomSkillInfo, agentId?: string | null) => {
      log.info(`handleRetry: ${dirName}`);
      const permissions = skill.metadata?.permissions ?? [];
      if (permissions.length > 0) {
        for (const p of permissions) {
          if (!p.tcc_service) continue;
          try {
            const r = await resetTccPermission<CommandResult>(p.tcc_service);
            log.info(`handleRetry: reset ${p.tcc_service} exit ${r?.exit_code}`);
          } catch (error) {
            log.warn(`handleRetry: reset ${p.tcc_service} failed: ${errorText(error)}`);
          }
        }
        await sleep(RETRY_SETTLE_MS);
      }
      patch(dirName, { status: "available", output: "", error: "", permissionChecks: undefined });
      if (skill.install_status === "installed") void handleUninstall(dirName, agentId);
      else proceedWithInstall(dirName, pendingTargets.current);
    },
    [patch, handleUninstall, proceedWithInstall],
  );

  const handleSkipPermissions = useCallback(
    (dirName: string) => {
      log.info(`handleSkipPermissions: ${dirName}`);
      patch(dirName, { status: "available", permissionChecks: undefined });
    },
    [patch],
  );

  const anyBusy = useMemo(
    () => Object.values(states).some((s) => ["installing", "uninstalling", "granting_permissions"].includes(s.status)),
    [states],
  );

  return {
    states,
    anyBusy,
    isCurrent: () => current.current !== null,
    proceedWithInstall,
    handleUninstall,
    handleCancel,
    handleRetry,
    handleSkipPermissions,
  };
}

type SetStates = React.Dispatch<React.SetStateAction<Record<string, SkillOperationState>>>;
type Patch = (dirName: string, change: Partial<SkillOperationState>) => void;

/** Rebuilds the state map whenever the shown skills change. */
function useKeepStatesInStep(shown: CustomSkillInfo[], setStates: SetStates) {
  useEffect(() => {
    setStates((prev) => {
      const next: Record<string, SkillOperationState> = {};
      for (const skill of shown) {
        const earlier = prev[skill.dir_name];
        next[skill.dir_name] =
          earlier && KEPT_STATES.includes(earlier.status)
            ? earlier
            : {
                status: skill.install_status === "installed" ? "installed" : "available",
                output: earlier?.output ?? "",
                error: earlier?.error ?? "",
                permissionChecks: earlier?.permissionChecks,
              };
      }
      return next;
    });
  }, [shown, setStates]);
}

/** The script events, applied to the current operation's skill. */
function useOperationEvents(
  current: React.MutableRefObject<CurrentSkillOperation | null>,
  setStates: SetStates,
  patch: Patch,
  latest: React.MutableRefObject<SkillOperationInputs>,
) {
  useEffect(() => {
    let alive = true;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const finish = (op: CurrentSkillOperation, code: number) => {
      if (!alive || current.current !== op) return;
      setStates((prev) => {
        const s = prev[op.dirName] ?? { status: "available", output: "", error: "" };
        const next: SkillOperationState =
          code === 0
            ? { ...s, status: op.op === "install" ? "installed" : "available", error: "" }
            : { ...s, status: "error", error: errorFromOutput(s.output, code) };
        return { ...prev, [op.dirName]: next };
      });
      current.current = null;
      const inputs = latest.current;
      if (code === 0) {
        inputs.onSucceeded(op.dirName);
        ensureGatewayRunning().catch((e) => log.warn(`ensure_gateway_running failed: ${errorText(e)}`));
        focusWindow().catch((e) => log.warn(`window focus failed: ${errorText(e)}`));
      }
      inputs.onRefreshCustomSkills();
      inputs.onRefresh();
      inputs.onRefreshAgentSkills?.();
      if (code === 0) inputs.onNotifySkillChange?.(op.dirName, op.op === "install" ? "installed" : "removed");
    };
    // Output that arrives together is drawn together: a script that prints
    // thousands of lines a second would otherwise have the view drawn once
    // per line. The end and an error draw what is waiting first.
    let waiting: { op: CurrentSkillOperation; text: string } | null = null;
    let drawTimer: ReturnType<typeof setTimeout> | null = null;
    const draw = () => {
      if (drawTimer !== null) clearTimeout(drawTimer);
      drawTimer = null;
      const batch = waiting;
      waiting = null;
      if (!batch || !alive) return;
      setStates((prev) => {
        const s = prev[batch.op.dirName] ?? { status: "installing", output: "", error: "" };
        return { ...prev, [batch.op.dirName]: { ...s, output: withOutput(s.output, batch.text) } };
      });
    };
    const subscriptions: Promise<Unlisten>[] = [
      listenBackend<unknown>("skill-op-output", ({ payload }) => {
        const op = current.current;
        if (!op || typeof payload !== "string" || payload === "") return;
        if (waiting !== null && waiting.op !== op) draw();
        waiting = { op, text: withOutput(waiting?.text ?? "", payload) };
        if (drawTimer === null) drawTimer = setTimeout(draw, OUTPUT_BATCH_MS);
      }),
      listenBackend<unknown>("skill-op-error", ({ payload }) => {
        const op = current.current;
        if (!op) return;
        draw();
        patch(op.dirName, { status: "error", error: typeof payload === "string" ? payload : "Unknown error" });
        current.current = null;
      }),
      listenBackend<unknown>("skill-op-done", ({ payload }) => {
        const op = current.current;
        if (!op) return;
        draw();
        const code = typeof payload === "number" ? payload : 1;
        const wait = Math.max(0, op.startedAt + MIN_OPERATION_MS - Date.now());
        const timer = setTimeout(() => {
          timers.delete(timer);
          finish(op, code);
        }, wait);
        timers.add(timer);
      }),
    ];
    return () => {
      alive = false;
      if (drawTimer !== null) clearTimeout(drawTimer);
      timers.forEach(clearTimeout);
      for (const s of subscriptions) void s.then((unlisten) => unlisten());
    };
  }, [current, setStates, patch, latest]);
}

/**
 * Probes the permissions of every skill waiting for them, one skill after the
 * other; a failed probe gets one more try a second later. A newer pass (the
 * set of waiting skills changed) or closing the view drops the older pass.
 */
function usePermissionPass(
  states: Record<string, SkillOperationState>,
  statesRef: React.MutableRefObject<Record<string, SkillOperationState>>,
  setStates: SetStates,
  patch: Patch,
  startInstall: (dirName: string) => Promise<void>,
) {
  const granting = Object.keys(states)
    .filter((d) => states[d].status === "granting_permissions")
    .sort()
    .join(",");
  const start = useRef(startInstall);
  start.current = startInstall;

  useEffect(() => {
    if (granting === "") return;
    let cancelled = false;
    const setCheck = (dirName: string, id: string, status: PermissionCheck["status"]) =>
      setStates((prev) => {
        const s = prev[dirName];
        if (!s?.permissionChecks) return prev;
        const checks = s.permissionChecks.map((c) => (c.id === id ? { ...c, status } : c));
        return { ...prev, [dirName]: { ...s, permissionChecks: checks } };
      });
    const probe = async (dirName: string, command: string) => {
      const r = await checkSkillPermission<CommandResult>(dirName, command);
      return r?.exit_code === 0;
    };
    const runSkill = async (dirName: string) => {
      const checks = statesRef.current[dirName]?.permissionChecks ?? [];
      const open = checks.filter((c) => c.status !== "granted");
      open.forEach((c) => setCheck(dirName, c.id, "checking"));
      const results = new Map(checks.map((c) => [c.id, c.status === "granted"]));
      for (const check of open) {
        let granted = false;
        try {
          granted = await probe(dirName, check.check_command);
          if (!granted && !cancelled) {
            await sleep(PERMISSION_REPROBE_MS);
            if (cancelled) return;
            granted = await probe(dirName, check.check_command);
          }
        } catch (error) {
          log.warn(`permission check ${check.id} of ${dirName} failed: ${errorText(error)}`);
        }
        if (cancelled) return;
        results.set(check.id, granted);
        setCheck(dirName, check.id, granted ? "granted" : "failed");
      }
      if (cancelled) return;
      if ([...results.values()].every(Boolean)) {
        patch(dirName, { status: "installing", error: "" });
        await start.current(dirName);
      } else {
        patch(dirName, { status: "error", error: PERMISSION_DENIED });
      }
    };
    void (async () => {
      for (const dirName of granting.split(",")) {
        if (cancelled) return;
        await runSkill(dirName);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [granting, statesRef, setStates, patch]);
}
