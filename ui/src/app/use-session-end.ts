// The end of what a user or a set-up run had under way in this page load: a
// sign-out, or a way back from the dashboard into a fresh wizard ("Re-run
// setup"). What was started for them (a sign-in, a channel login, a first
// message) is not the next user's or run's.

import { useEffect, useRef } from "react";
import type { AppState } from "@/state/app-state";

/** Calls `onEnd` at a sign-out and whenever the page leaves the dashboard. */
export function useSessionEnd(state: Pick<AppState, "authChecked" | "authSession" | "appMode">, onEnd: () => void): void {
  const signedOut = state.authChecked && state.authSession === null;
  const wasInApp = useRef(state.appMode === "app");
  const latest = useRef(onEnd);
  latest.current = onEnd;
  useEffect(() => {
    const leftApp = wasInApp.current && state.appMode !== "app";
    wasInApp.current = state.appMode === "app";
    if (signedOut || leftApp) latest.current();
  }, [signedOut, state.appMode]);
}
