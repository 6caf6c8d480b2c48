// Readiness of the installed hub skills, their linked accounts and the
// background re-sign-ins of those accounts. A rise of `generation` re-runs
// every check; a newer run drops the results of an older one.

import { useCallback, useEffect, useRef, useState } from "react";
import { checkSkillReadiness, errorText, type CommandResult } from "@/lib/backend";
import {
  accountKeyName,
  parseAccounts,
  readinessPlan,
  reconnectKey,
  shellQuote,
  type CustomSkillInfo,
  type LinkedAccount,
  type Readiness,
} from "./skill-lists";
import { log } from "./skill-log";

const RECONNECT_POLL_MS = 3_000;
const RECONNECT_MAX_RAISES = 100;

export function useSkillReadiness(installed: CustomSkillInfo[]) {
  const [readiness, setReadiness] = useState<Record<string, Readiness>>({});
  const [accounts, setAccounts] = useState<Record<string, LinkedAccount[]>>({});
  const [generation, setGeneration] = useState(0);
  const [reconnecting, setReconnecting] = useState<Set<string>>(new Set());
  const polls = useRef(new Map<string, ReturnType<typeof setInterval>>());
  const skillsRef = useRef(installed);
  skillsRef.current = installed;

  const raiseGeneration = useCallback(() => setGeneration((g) => g + 1), []);
  const dropReadiness = useCallback((dirName: string) => {
    setReadiness(({ [dirName]: _dropped, ...rest }) => rest);
    setGeneration((g) => g + 1);
  }, []);

  const key = installed
    .map((s) => s.dir_name)
    .sort()
    .join(",");
  useEffect(() => {
    const skills = skillsRef.current;
    if (skills.length === 0) return;
    let cancelled = false;
    const set = (dirName: string, value: Readiness) => {
      if (!cancelled) setReadiness((prev) => ({ ...prev, [dirName]: value }));
    };
    setReadiness((prev) => {
      const next = { ...prev };
      for (const s of skills) if (!next[s.dir_name] || next[s.dir_name] === "unknown") next[s.dir_name] = "checking";
      return next;
    });
    for (const skill of skills) {
      void (async () => {
        const plan = readinessPlan(skill);
        if ("result" in plan) return set(skill.dir_name, plan.result);
        try {
          const r = await checkSkillReadiness<CommandResult>(skill.dir_name, plan.command);
          if (cancelled) return;
          set(skill.dir_name, r?.exit_code === 0 ? "ready" : "needs_setup");
          const found = parseAccounts(typeof r?.output === "string" ? r.output : "");
          if (found) setAccounts((prev) => ({ ...prev, [skill.dir_name]: found }));
        } catch (error) {
          log.warn(`readiness check of ${skill.dir_name} failed: ${errorText(error)}`);
          set(skill.dir_name, "unknown");
        }
      })();
    }
    return () => {
      cancelled = true;
    };
  }, [key, generation]);

  const stopPoll = useCallback((k: string) => {
    const timer = polls.current.get(k);
    if (timer !== undefined) clearInterval(timer);
    polls.current.delete(k);
  }, []);
  const leave = useCallback((k: string) => {
    setReconnecting((prev) => {
      if (!prev.has(k)) return prev;
      const next = new Set(prev);
      next.delete(k);
      return next;
    });
  }, []);
  const stopAllPolls = useCallback(() => {
    polls.current.forEach((timer) => clearInterval(timer));
    polls.current.clear();
  }, []);
  useEffect(() => stopAllPolls, [stopAllPolls]);

  // A reconnect is done once its account reports itself signed in again.
  useEffect(() => {
    for (const k of reconnecting) {
      const [dirName, keyName] = k.split("\u0000");
      if ((accounts[dirName] ?? []).some((a) => accountKeyName(a) === keyName && a.ok === true)) {
        stopPoll(k);
        leave(k);
      }
    }
  }, [accounts, reconnecting, stopPoll, leave]);

  const handleRemoveAccount = useCallback(async (dirName: string, keyName: string) => {
    log.info(`handleRemoveAccount: ${dirName} ${keyName}`);
    try {
      const r = await checkSkillReadiness<CommandResult>(dirName, `bun run scripts/auth.ts remove ${shellQuote(keyName)}`);
      if (r?.exit_code !== 0) {
        log.error(`handleRemoveAccount: non-zero exit ${r?.exit_code}: ${r?.output ?? ""}`);
        return;
      }
      setGeneration((g) => g + 1);
    } catch (error) {
      log.error(`handleRemoveAccount: ${errorText(error)}`);
    }
  }, []);

  const handleReconnectAccount = useCallback(
    async (dirName: string, keyName: string) => {
      const k = reconnectKey(dirName, keyName);
      log.info(`handleReconnectAccount: ${dirName} ${keyName}`);
      setReconnecting((prev) => new Set(prev).add(k));
      const command = `nohup bun run scripts/auth.ts login --account ${shellQuote(keyName)} --force > /dev/null 2>&1 &`;
      try {
        await checkSkillReadiness(dirName, command);
      } catch (error) {
        log.error(`handleReconnectAccount: ${errorText(error)}`);
        leave(k);
        return;
      }
      stopPoll(k);
      let raises = 0;
      const timer = setInterval(() => {
        raises++;
        setGeneration((g) => g + 1);
        if (raises >= RECONNECT_MAX_RAISES) {
          stopPoll(k);
          leave(k);
        }
      }, RECONNECT_POLL_MS);
      polls.current.set(k, timer);
    },
    [leave, stopPoll],
  );

  /** Forgets what the checks found and checks again. */
  const resetAll = useCallback(() => {
    stopAllPolls();
    setReadiness({});
    setAccounts({});
    setReconnecting(new Set());
    setGeneration((g) => g + 1);
  }, [stopAllPolls]);

  return {
    readiness,
    accounts,
    reconnecting,
    raiseGeneration,
    dropReadiness,
    resetAll,
    handleRemoveAccount,
    handleReconnectAccount,
  };
}
