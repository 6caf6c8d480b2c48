// The page's main component: runs the start-up flow once per page load, keeps
// the loading texts and the gateway settings, runs the setup pipeline, and
// hands the frame what fills the window.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { callBackend, createLogger, setWindowTitle } from "@/lib/backend";
import { useAppStore } from "@/state";
import { useChatController } from "./chat";
import type { SubagentRun } from "./dashboard/background-tasks-view";
import { Dashboard } from "./dashboard/dashboard";
import { PageFrame, type FrameInputs } from "./frame/page-frame";
import { useSetupPipeline } from "./setup/use-setup-pipeline";
import {
  ACCOUNT_CHECK_SUBTITLE,
  STARTUP_TITLE,
  StartupFlow,
  type GatewaySettings,
} from "./startup-flow";
import { useAuth } from "./use-auth";
import { useInstanceHeartbeat } from "./use-instance-heartbeat";

const log = createLogger("page", "page.tsx");

/** The frame's declared inputs; the chat, dashboard and update views fill them. */
export type PageProps = FrameInputs;

export function Page(inputs: PageProps) {
  const { state, dispatch, getState } = useAppStore();
  const signIn = useAuth();
  const setup = useSetupPipeline();
  useInstanceHeartbeat();

  // What start-up waits for first; index.html's static first paint says the same.
  const [loadingTexts, setLoadingTextsState] = useState<{ title: string | null; subtitle: string | null }>({
    title: STARTUP_TITLE,
    subtitle: ACCOUNT_CHECK_SUBTITLE,
  });
  const [managedKeyRenewal, setManagedKeyRenewal] = useState<string | null>(null);
  const [appDirName, setAppDirName] = useState<string | null>(null);
  const gatewaySettings = useRef<GatewaySettings | null>(null);
  // The ref serves the start-up flow's synchronous checks; the state lets the
  // chat controller connect once settings arrive.
  const [gatewayConfig, setGatewayConfig] = useState<GatewaySettings | null>(null);
  const keepGatewaySettings = useCallback((settings: GatewaySettings) => {
    gatewaySettings.current = settings;
    setGatewayConfig(settings);
  }, []);
  const chat = useChatController({
    settings: gatewayConfig,
    // A fresh read of the same command the start-up flow reads.
    onSettings: (settings) => keepGatewaySettings(settings as GatewaySettings),
  });

  const setLoadingTexts = useCallback(
    (title: string | null, subtitle: string | null) => setLoadingTextsState({ title, subtitle }),
    [],
  );

  const flow = useMemo(
    () =>
      new StartupFlow({
        dispatch,
        getState,
        setLoadingTexts,
        setGatewaySettings: keepGatewaySettings,
        hasGatewaySettings: () => gatewaySettings.current !== null,
        setAppDirName,
        setWindowTitle: (title) => void setWindowTitle(title),
        checkExistingSession: () => signIn.checkExistingSession(),
        runInstallPipeline: () => void setup.runInstallPipeline(),
        reportSetupCheck: (report) => dispatch({ type: "SET_SETUP_CHECK", report }),
        reportManagedKeyRenewal: setManagedKeyRenewal,
        log,
      }),
    [dispatch, getState, setLoadingTexts, signIn, setup, keepGatewaySettings],
  );

  useEffect(() => flow.start(), [flow]);
  useEffect(() => {
    void flow.setupStart();
  }, [flow, state.appMode, state.step, state.authSession]);
  useEffect(() => flow.signOutWatch(), [flow, state.authChecked, state.authSession, state.appMode, state.step]);
  useEffect(() => flow.loadGatewaySettingsInSetup(), [flow, state.appMode, state.installDone]);

  const ensureGatewaySettings = useCallback(async () => {
    if (gatewaySettings.current !== null) return;
    keepGatewaySettings(await callBackend<GatewaySettings>("get_tidewell_chat_config"));
  }, [keepGatewaySettings]);

  const { sendMessage, setPendingFirstMessage } = chat;
  const sendFirstMessage = useCallback(
    (text: string, { pending }: { pending: boolean }) => (pending ? setPendingFirstMessage(text) : sendMessage(text)),
    [sendMessage, setPendingFirstMessage],
  );

  return (
    <PageFrame
      gatewayConnected={chat.gatewayConnected}
      sendFirstMessage={sendFirstMessage}
      dashboard={(bindings) => (
        <Dashboard
          {...bindings}
          onChatInputChange={chat.onChatInputChange}
          onAddAttachment={chat.onAddAttachment}
          onRemoveAttachment={chat.onRemoveAttachment}
          onSendMessage={chat.sendMessage}
          onStopAgent={chat.onStopAgent}
          onLoadMoreChatHistory={chat.onLoadMoreChatHistory}
          chatLoadingMore={chat.chatLoadingMore}
          chatHasMore={chat.chatHasMore}
          onTestHistoryLoad={chat.onTestHistoryLoad}
          messageQueue={chat.messageQueue}
          onCancelQueuedMessage={chat.onCancelQueuedMessage}
          onClearQueue={chat.onClearQueue}
          backgroundTasks={chat.backgroundTasks as SubagentRun[]}
          gatewayFetchUsage={chat.gatewayFetchUsage}
          gatewayFetchCronData={chat.gatewayFetchCronData}
          cronEventCounter={chat.cronEventCounter}
          onNotifySkillChange={chat.onNotifySkillChange}
        />
      )}
      {...inputs}
      loadingTitle={loadingTexts.title}
      loadingSubtitle={loadingTexts.subtitle}
      appDirName={appDirName}
      signIn={signIn}
      setup={setup}
      rerunSetup={() => flow.rerunSetup()}
      setupCheck={state.setupCheck}
      managedKeyRenewal={managedKeyRenewal}
      retryManagedKeyRenewal={() => void flow.retryManagedKeyRenewal()}
      ensureGatewaySettings={ensureGatewaySettings}
    />
  );
}
