// The page's main component: runs the start-up flow once per page load, keeps
// the loading texts and the gateway settings, and shows the screen of the
// current mode.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createLogger, setWindowTitle } from "@/lib/backend";
import { useAppStore } from "@/state";
import { LoadingScreen } from "./loading-screen";
import { SignInScreen } from "./sign-in-screen";
import { StartupFlow, type GatewaySettings } from "./startup-flow";
import { useAuth } from "./use-auth";
import { useInstanceHeartbeat } from "./use-instance-heartbeat";

const log = createLogger("page", "page.tsx");

export interface PageProps {
  /** The setup install pipeline; the setup screens hand theirs in. */
  runInstallPipeline?: () => void;
}

export function Page({ runInstallPipeline }: PageProps) {
  const { state, dispatch, getState } = useAppStore();
  const signIn = useAuth();
  useInstanceHeartbeat();

  const [loadingTexts, setLoadingTextsState] = useState<{ title: string | null; subtitle: string | null }>({
    title: null,
    subtitle: null,
  });
  const [, setAppDirName] = useState<string | null>(null);
  const gatewaySettings = useRef<GatewaySettings | null>(null);
  const pipeline = useRef(runInstallPipeline);
  pipeline.current = runInstallPipeline;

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
        setGatewaySettings: (settings) => {
          gatewaySettings.current = settings;
        },
        hasGatewaySettings: () => gatewaySettings.current !== null,
        setAppDirName,
        setWindowTitle: (title) => void setWindowTitle(title),
        checkExistingSession: () => signIn.checkExistingSession(),
        runInstallPipeline: () => pipeline.current?.(),
        log,
      }),
    [dispatch, getState, setLoadingTexts, signIn],
  );

  useEffect(() => flow.start(), [flow]);
  useEffect(() => {
    void flow.setupStart();
  }, [flow, state.appMode, state.step, state.authSession]);
  useEffect(() => flow.signOutWatch(), [flow, state.authChecked, state.authSession, state.appMode, state.step]);
  useEffect(() => flow.loadGatewaySettingsInSetup(), [flow, state.appMode, state.installDone]);

  if (state.appMode === "app" && state.authSession) {
    return <main aria-label="Dashboard" className="min-h-screen" />;
  }
  if (state.authChecked && !state.authSession) return <SignInScreen flow={signIn} />;
  if (state.appMode === "setup" && state.step === 0 && state.authSession) {
    return <LoadingScreen title="Preparing setup..." subtitle="Checking your Tidewell environment." />;
  }
  if (state.appMode === "setup") return <main aria-label="Setup" className="min-h-screen" />;
  return <LoadingScreen title={loadingTexts.title} subtitle={loadingTexts.subtitle} />;
}
