// The manual "Check Updates": refresh the hub, update what changed, and show
// the outcome for a few seconds.

import { useCallback, useEffect, useRef, useState } from "react";
import { checkAndUpdateSkillVersions, errorText, syncSkillHub } from "@/lib/backend";
import { syncFailure } from "./skill-answers";
import { log } from "./skill-log";

const RESULT_SHOWN_MS = 4_000;

export type UpdateCheckResult =
  | { type: "uptodate" }
  | { type: "updated"; names: string[] }
  | { type: "failed"; reason: string };

export function useUpdateCheck(onRefresh: () => void, onRefreshCustomSkills: () => void) {
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<UpdateCheckResult | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const busy = useRef(false);
  const shown = useRef(false);
  useEffect(() => () => clearTimeout(timer.current), []);

  const show = (r: UpdateCheckResult) => {
    setResult(r);
    shown.current = true;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      shown.current = false;
      setResult(null);
    }, RESULT_SHOWN_MS);
  };

  const check = useCallback(async () => {
    if (busy.current || shown.current) return;
    busy.current = true;
    setChecking(true);
    try {
      // The versions are still compared with the hub as it was; but without
      // a fresh hub, nothing found to update does not mean up to date.
      let failed: string | null = null;
      try {
        failed = syncFailure(await syncSkillHub());
      } catch (error) {
        failed = errorText(error);
      }
      if (failed !== null) log.warn(`sync_skill_hub failed: ${failed}`);
      const updated = await checkAndUpdateSkillVersions<string[]>();
      const names = Array.isArray(updated) ? updated : [];
      if (names.length > 0) {
        show({ type: "updated", names });
        onRefresh();
        onRefreshCustomSkills();
      } else if (failed !== null) show({ type: "failed", reason: failed });
      else show({ type: "uptodate" });
    } catch (error) {
      log.error(`manual version check failed: ${errorText(error)}`);
    } finally {
      busy.current = false;
      setChecking(false);
    }
  }, [onRefresh, onRefreshCustomSkills]);

  return { checking, result, check };
}
