// Runs the history sync from the page: when the chat tab opens, the client
// connects or drops, the agent changes, or sessions show activity.

import { startTransition, useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "@/state";
import type { GatewayClient, GatewayState } from "./gateway-client";
import { HistorySync } from "./history-sync";

export interface HistorySyncInputs {
  client: GatewayClient | null;
  clientState: GatewayState;
  /** Raised by the run tracking whenever a session shows activity. */
  sessionActivityCounter: number;
  run?: () => { chatId: string; sessionKey: string } | null;
}

const FIRST_PREVIEWS_AFTER_MS = 2_000;
const FULL_HISTORY = 1_000;

/** A value's previous render, for triggers that fire on a change only. */
function usePrevious<T>(value: T): T | undefined {
  const ref = useRef<T | undefined>(undefined);
  useEffect(() => {
    ref.current = value;
  });
  return ref.current;
}

export function useHistorySync({ client, clientState, sessionActivityCounter, run }: HistorySyncInputs) {
  const { state, dispatch, getState } = useAppStore();
  const latest = useRef({ client, run });
  latest.current = { client, run };
  const [loadingOlder, setLoadingOlder] = useState(false);

  const sync = useMemo(
    () =>
      new HistorySync({
        // The store's own latest state: a flow reads its own changes, and
        // those of the chat controller, before React renders them.
        getState,
        // Loads come in the background: their drawing, a whole list at
        // times, yields to the page and to a reply streaming in.
        dispatch: (action) => startTransition(() => dispatch(action)),
        client: () => latest.current.client,
        run: () => latest.current.run?.() ?? null,
        onLoadingOlder: setLoadingOlder,
      }),
    [dispatch, getState],
  );
  useEffect(() => () => sync.dispose(), [sync]);

  const inApp = state.appMode === "app";
  const onChat = inApp && state.activeTab === "chat";
  const connected = clientState === "connected";
  const prevOnChat = usePrevious(onChat);
  const prevConnected = usePrevious(connected);
  const prevCounter = usePrevious(sessionActivityCounter);
  const prevAgent = usePrevious(state.activeAgentId);

  useEffect(() => {
    if (!onChat) return;
    const entered = !prevOnChat;
    const nowConnected = connected && !prevConnected;
    const activity = prevCounter !== undefined && prevCounter !== sessionActivityCounter;
    if (entered || nowConnected || activity) sync.refreshSessions();
    // While connected, the run tracking reloads the chat over the client instead.
    if (!connected && (entered || prevConnected)) void sync.loadChatHistory(FULL_HISTORY);
  }, [onChat, connected, sessionActivityCounter]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!inApp || prevAgent === undefined || prevAgent === state.activeAgentId) return;
    sync.refreshSessions();
    void sync.loadChatHistory(FULL_HISTORY);
  }, [state.activeAgentId]); // eslint-disable-line react-hooks/exhaustive-deps

  // Once per page: a drop right after the first connect must not cancel it.
  const firstPreviews = useRef<ReturnType<typeof setTimeout> | "done" | null>(null);
  useEffect(() => {
    if (!inApp || !connected || firstPreviews.current !== null) return;
    firstPreviews.current = setTimeout(() => {
      firstPreviews.current = "done";
      void sync.loadSessionPreviews();
    }, FIRST_PREVIEWS_AFTER_MS);
  }, [inApp, connected, sync]);
  useEffect(
    () => () => {
      if (firstPreviews.current !== null && firstPreviews.current !== "done") clearTimeout(firstPreviews.current);
    },
    [],
  );

  useEffect(() => {
    if (inApp) sync.nameSessions();
  }, [state.chats, inApp, sync]);

  return { sync, loadingOlder };
}
