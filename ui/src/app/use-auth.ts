// The sign-in hook of the page's main component: one SignInFlow for the life
// of the page, and in the window the deep-link subscription that completes a
// pending sign-in.

import { useEffect, useMemo } from "react";
import { callBackend, isShellPresent, listenBackend, openExternalUrl } from "@/lib/backend";
import { useAppStore } from "@/state";
import { SignInFlow } from "./sign-in";

export const DEEP_LINK_EVENT = "deep-link://new-url";

export function setPairingOwner(token: string | null): void {
  // The backend keeps the owner in memory only; a backend without pairing
  // support answers "not found", which changes nothing here.
  callBackend("set_pairing_owner", { token }).catch(() => undefined);
}

export function useAuth(): SignInFlow {
  const { dispatch } = useAppStore();
  const flow = useMemo(() => new SignInFlow({ dispatch, openExternalUrl, setPairingOwner }), [dispatch]);

  useEffect(() => {
    if (!isShellPresent()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listenBackend<unknown>(DEEP_LINK_EVENT, (event) => {
      const urls = Array.isArray(event.payload) ? event.payload.filter((u) => typeof u === "string") : [];
      flow.handleDeepLinks(urls);
    }).then((stop) => {
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
      flow.stopPolling();
    };
  }, [flow]);

  return flow;
}
