// The background (sub-agent) runs, kept fresh while the chat or the
// background-tasks tab shows.

import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "@/state";
import { listSubagentRuns } from "./queries";

const POLL_MS = 15_000;

/** `reload` is for the chat view, which reloads just before and after a send. */
export function useBackgroundRuns<T = unknown>(sessionActivityCounter: number) {
  const { state } = useAppStore();
  const [runs, setRuns] = useState<T[]>([]);
  const reload = useCallback(() => void listSubagentRuns<T>().then(setRuns), []);
  const watching = state.appMode === "app" && (state.activeTab === "chat" || state.activeTab === "background_tasks");

  useEffect(() => {
    if (!watching) return;
    reload();
    const timer = setInterval(reload, POLL_MS);
    return () => clearInterval(timer);
  }, [watching, reload]);

  useEffect(() => {
    if (watching) reload();
  }, [sessionActivityCounter]); // eslint-disable-line react-hooks/exhaustive-deps

  return { runs, reload };
}
