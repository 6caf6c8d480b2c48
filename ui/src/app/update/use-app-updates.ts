// The page's update loop: one check as soon as the backend has said updates
// are enabled, then one every ten minutes while they stay enabled.

import { useEffect, useMemo, useRef, useState } from "react";
import { AppUpdater, UPDATE_CHECK_INTERVAL_MS, shellUpdaterDeps, type UpdaterDeps, type UpdateState } from "./app-updater";
import { takePendingReleaseNotes, type ReleaseNotes } from "./pending-release-notes";

export interface AppUpdates {
  state: UpdateState;
  restart(): void;
  retry(): void;
  dismiss(): void;
}

/**
 * `environmentKnown` holds the loop back until the backend's answer arrived:
 * the store starts with updates enabled, and a check before that answer could
 * start a download the backend would have switched off.
 */
export function useAppUpdates(enabled: boolean, environmentKnown: boolean, deps: UpdaterDeps = shellUpdaterDeps): AppUpdates {
  const [updater] = useState(() => new AppUpdater(deps, (next) => setState(next)));
  const [state, setState] = useState<UpdateState>(() => updater.current);

  useEffect(() => {
    if (!enabled || !environmentKnown) return;
    void updater.check();
    const timer = setInterval(() => void updater.check(), UPDATE_CHECK_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [enabled, environmentKnown, updater]);

  return useMemo(
    () => ({
      state,
      restart: () => void updater.restart(),
      retry: () => void updater.check(),
      dismiss: () => updater.dismiss(),
    }),
    [state, updater],
  );
}

/** The notes a restart left behind, read (and removed) once per page. */
export function usePendingReleaseNotes(): { notes: ReleaseNotes | null; close(): void } {
  const [notes, setNotes] = useState<ReleaseNotes | null>(null);
  // Reading removes the notes, so a second run of the effect must not read again.
  const taken = useRef(false);
  useEffect(() => {
    if (taken.current) return;
    taken.current = true;
    setNotes(takePendingReleaseNotes());
  }, []);
  return { notes, close: () => setNotes(null) };
}
