// The sending side wired into the page: the backend's reply events, the queue
// driver, and the slot for the first message the setup finish wants sent.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { listenBackend, type Unlisten } from "@/lib/backend";
import type { AppAction, AppState } from "@/state";
import { ChatSender } from "./chat-sender";
import type { RunTarget } from "./run-tracker";
import { useSessionEnd } from "../use-session-end";

export const CHAT_TIMING = {
  queueDelayMs: 300,
  pendingFallbackMs: 10_000,
};

export interface ChatInputs {
  state: AppState;
  getState(): AppState;
  dispatch(action: AppAction): void;
  gatewayConnected: boolean;
  sendChatMessage(message: string, attachments?: unknown[], target?: RunTarget): Promise<void>;
  reloadBackgroundRuns(): void;
}

export function useChat(inputs: ChatInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;

  const sender = useMemo(
    () =>
      new ChatSender({
        getState: () => latest.current.getState(),
        dispatch: (action) => latest.current.dispatch(action),
        gatewaySend: () => (latest.current.gatewayConnected ? latest.current.sendChatMessage : null),
        reloadBackgroundRuns: () => latest.current.reloadBackgroundRuns(),
      }),
    [],
  );

  useEffect(() => {
    let live = true;
    const offs: Unlisten[] = [];
    const keep = (off: Unlisten) => (live ? offs.push(off) : off());
    void listenBackend<unknown>("tidewell-delta", (e) => sender.onHttpDelta(e.payload)).then(keep);
    void listenBackend("tidewell-done", () => sender.onHttpDone()).then(keep);
    void listenBackend<unknown>("tidewell-error", (e) => sender.onHttpError(e.payload)).then(keep);
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [sender]);

  const sendMessage = useCallback((text?: string) => sender.sendMessage(text), [sender]);

  // Queue driver: once the first entry's chat is free and has no error, the
  // queue goes out 300 ms later; any change meanwhile restarts the wait.
  const { state } = inputs;
  const first = state.messageQueue[0];
  const firstChat = first ? state.chats[first.chatId] : undefined;
  const firstBusy = firstChat?.busy ?? false;
  const firstError = firstChat?.error ?? null;
  const queueLength = state.messageQueue.length;
  useEffect(() => {
    if (queueLength === 0 || firstBusy || firstError) return;
    const timer = setTimeout(() => sender.processNextInQueue(), CHAT_TIMING.queueDelayMs);
    return () => clearTimeout(timer);
  }, [queueLength, firstBusy, firstError, sender]);

  // The first message of the setup finish: sent once, when the gateway is
  // connected and the chat free, or after 10 s in the dashboard by whatever road works.
  const [pendingFirstMessage, setPendingFirstMessage] = useState<string | null>(null);
  const pending = useRef<string | null>(null);
  pending.current = pendingFirstMessage;
  const fallback = useRef<ReturnType<typeof setTimeout> | null>(null);
  const takePending = useCallback(() => {
    const text = pending.current;
    if (fallback.current !== null) clearTimeout(fallback.current);
    fallback.current = null;
    pending.current = null;
    setPendingFirstMessage(null);
    if (text !== null) sender.sendMessage(text);
  }, [sender]);
  const activeBusy = state.chats[state.activeChatId]?.busy ?? false;
  useEffect(() => {
    if (pendingFirstMessage !== null && inputs.gatewayConnected && !activeBusy) takePending();
  }, [pendingFirstMessage, inputs.gatewayConnected, activeBusy, takePending]);
  useEffect(() => {
    if (pendingFirstMessage === null || state.appMode !== "app" || fallback.current !== null) return;
    fallback.current = setTimeout(() => {
      fallback.current = null;
      takePending();
    }, CHAT_TIMING.pendingFallbackMs);
  }, [pendingFirstMessage, state.appMode, takePending]);
  useEffect(() => () => void (fallback.current !== null && clearTimeout(fallback.current)), []);
  // A first message still waiting introduces the user who finished the
  // set-up: it would land in the next user's (or the next run's) main chat.
  useSessionEnd(state, () => {
    if (fallback.current !== null) clearTimeout(fallback.current);
    fallback.current = null;
    pending.current = null;
    setPendingFirstMessage(null);
  });

  const clearQueue = useCallback(() => latest.current.dispatch({ type: "CLEAR_QUEUE" }), []);
  const cancelQueuedMessage = useCallback(
    (id: string) => latest.current.dispatch({ type: "REMOVE_QUEUED_MESSAGE", id }),
    [],
  );

  return { sender, sendMessage, pendingFirstMessage, setPendingFirstMessage, clearQueue, cancelQueuedMessage };
}
