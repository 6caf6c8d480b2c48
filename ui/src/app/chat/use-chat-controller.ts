// The chat controller as the page uses it: the gateway client and run
// tracking, the history sync, the background runs and the sending chain,
// wired together, with the bindings the dashboard and the setup frame take.

import { useCallback, useMemo, useRef } from "react";
import { fetchCronData, fetchUsage, notifySkillChange, useBackgroundRuns, useHistorySync, type GatewaySettings } from "@/lib/gateway";
import type { HistorySync } from "@/lib/gateway";
import { useAppStore, type ChatAttachment } from "@/state";
import type { ChatViewProps } from "./chat-view";
import { frameBatched } from "./frame-batch";
import { useChat } from "./use-chat";
import { useGateway } from "./use-gateway";

export interface ChatControllerInputs {
  settings: GatewaySettings | null;
  onSettings(settings: GatewaySettings): void;
}

export function useChatController({ settings, onSettings }: ChatControllerInputs) {
  const { state, dispatch, getState } = useAppStore();
  const batched = useMemo(() => frameBatched(dispatch, getState), [dispatch, getState]);
  const sync = useRef<HistorySync | null>(null);
  const activeChat = state.chats[state.activeChatId];

  const gateway = useGateway({
    settings,
    onSettings,
    active: state.appMode === "app" || (state.appMode === "setup" && state.installDone),
    getState,
    dispatch: batched,
    reloadHistory: (reason, generation) => {
      // The generation is read from the store now, which already holds what
      // the tracker dispatched a moment ago.
      const now = getState();
      const chatId = gateway.run()?.chatId ?? now.activeChatId;
      return sync.current?.reloadServerHistory(reason, generation ?? now.chats[chatId]?.generation);
    },
    sessionKey: activeChat?.sessionKey ?? "",
    activeChatId: state.activeChatId,
  });
  const connected = gateway.gatewayState === "connected";

  const history = useHistorySync({
    client: gateway.client,
    clientState: gateway.gatewayState,
    sessionActivityCounter: gateway.sessionActivityCounter,
    run: gateway.run,
  });
  sync.current = history.sync;

  const background = useBackgroundRuns(gateway.sessionActivityCounter);
  const chat = useChat({
    state,
    getState,
    dispatch: batched,
    gatewayConnected: connected,
    sendChatMessage: gateway.sendChatMessage,
    reloadBackgroundRuns: background.reload,
  });

  const onChatInputChange = useCallback((input: string) => dispatch({ type: "SET_CHAT_INPUT", input }), [dispatch]);
  const onAddAttachment = useCallback(
    (attachment: ChatAttachment) => dispatch({ type: "ADD_CHAT_ATTACHMENT", attachment }),
    [dispatch],
  );
  const onRemoveAttachment = useCallback((id: string) => dispatch({ type: "REMOVE_CHAT_ATTACHMENT", id }), [dispatch]);
  const onLoadMoreChatHistory = useCallback(() => void history.sync.loadOlderHistory(), [history.sync]);
  const client = gateway.client;
  const gatewayFetchUsage = useCallback(() => fetchUsage(client), [client]);
  const gatewayFetchCronData = useCallback(() => fetchCronData(client), [client]);
  const onNotifySkillChange = useCallback(
    (name: string, action: string) => {
      const now = getState();
      return notifySkillChange(client, now.chats[now.activeChatId]?.sessionKey ?? "", name, action);
    },
    [client, getState],
  );

  const chatHasMore = activeChat?.hasMore ?? true;
  const chatViewProps: ChatViewProps = {
    state,
    onChatInputChange,
    onAddAttachment,
    onRemoveAttachment,
    onSendMessage: chat.sendMessage,
    onStopAgent: connected ? gateway.abortChat : undefined,
    onLoadMore: onLoadMoreChatHistory,
    loadingMore: history.loadingOlder,
    hasMore: chatHasMore,
    messageQueue: state.messageQueue,
    onCancelQueuedMessage: chat.cancelQueuedMessage,
  };

  return {
    /** The page's gateway client (the setup frame's connected flag reads `gatewayConnected`). */
    gatewayClient: client,
    gatewayState: gateway.gatewayState,
    gatewayConnected: connected,
    sessionActivityCounter: gateway.sessionActivityCounter,
    cronEventCounter: gateway.cronEventCounter,
    /** The chat send (the setup finish calls it 500 ms after finishing while connected). */
    sendMessage: chat.sendMessage,
    /** Fills the first-message slot: sent once the gateway connects, or after 10 s in the dashboard. */
    setPendingFirstMessage: chat.setPendingFirstMessage,
    pendingFirstMessage: chat.pendingFirstMessage,
    abortChat: gateway.abortChat,
    onStopAgent: connected ? gateway.abortChat : undefined,
    onChatInputChange,
    onAddAttachment,
    onRemoveAttachment,
    messageQueue: state.messageQueue,
    onCancelQueuedMessage: chat.cancelQueuedMessage,
    onClearQueue: chat.clearQueue,
    onLoadMoreChatHistory,
    onTestHistoryLoad: () => void history.sync.loadChatHistory(),
    chatLoadingMore: history.loadingOlder,
    chatHasMore,
    historySync: history.sync,
    backgroundTasks: background.runs,
    reloadBackgroundRuns: background.reload,
    gatewayFetchUsage: connected ? gatewayFetchUsage : undefined,
    gatewayFetchCronData: connected ? gatewayFetchCronData : undefined,
    onNotifySkillChange,
    chatViewProps,
  };
}

export type ChatController = ReturnType<typeof useChatController>;
