// The wizard's frame: the header, the step bar, the screen of the mode and
// step, and the footer navigation.

import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { createLogger, getAppVersion } from "@/lib/backend";
import { cn } from "@/lib/utils";
import { useAppStore } from "@/state";
import { FrameHeader, LoadingBody } from "../loading-screen";
import { FinishStep } from "../setup/finish-step";
import { PersonaStep } from "../setup/persona-step";
import { continueFromPersona, finishWizard, footerState, WIZARD_STEPS, type SendFirstMessage } from "../setup/wizard";
import { useConnectGrace } from "./use-connect-grace";

const log = createLogger("page", "page");

export interface SetupFrameProps {
  loadingTitle: string | null;
  loadingSubtitle: string | null;
  /** The application folder's name, shown in debug mode. */
  appDirName: string | null;
  gatewayConnected: boolean;
  sendFirstMessage?: SendFirstMessage;
  ensureGatewaySettings(): Promise<void>;
  /** Runs the install pipeline again from its first row. */
  runInstallPipeline(): void;
  /** Runs the automatic provider save again, alone. */
  retryProviderSave(): void;
}

export function SetupHeader({ appDirName }: { appDirName?: string | null }) {
  const { state } = useAppStore();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const title = state.debug && appDirName ? `Mossling [${appDirName}]` : "Mossling";
  return <FrameHeader title={title} version={version} dev={state.isDev} />;
}

function StepBar({ step }: { step: number }) {
  return (
    <ol aria-label="Setup steps" className="mb-6 flex items-center gap-6">
      {WIZARD_STEPS.map((name, index) => {
        const reached = index <= step - 1;
        return (
          <li key={name} aria-current={index === step - 1 ? "step" : undefined} className="flex items-center gap-2">
            <span className={cn("h-2.5 w-2.5 rounded-full", reached ? "bg-ink" : "bg-line-strong")} />
            <span className={cn("text-sm", reached ? "font-medium text-ink" : "text-ink-tertiary")}>{name}</span>
          </li>
        );
      })}
    </ol>
  );
}

function Footer(props: SetupFrameProps) {
  const { state, dispatch, getState } = useAppStore();
  const graceOver = useConnectGrace(props.gatewayConnected, state.installDone);
  const footer = footerState(state, props.gatewayConnected, graceOver);
  const back = () => {
    if (getState().isRunning) return;
    dispatch({ type: "SET_STEP", step: Math.max(1, getState().step - 1) });
  };
  const forward = () => {
    const deps = { dispatch, getState, log };
    if (footer.forwardRetries === "pipeline") props.runInstallPipeline();
    else if (footer.forwardRetries === "provider") props.retryProviderSave();
    else if (getState().step === 1) void continueFromPersona(deps);
    else if (getState().step === 2) {
      void finishWizard({
        ...deps,
        gatewayConnected: props.gatewayConnected,
        sendFirstMessage: props.sendFirstMessage,
        ensureGatewaySettings: props.ensureGatewaySettings,
      });
    }
  };
  return (
    <footer className="sticky bottom-0 z-10 flex items-center justify-between border-t border-line bg-white py-4">
      <Button
        variant="ghost"
        className={cn("h-9 px-4", !footer.backVisible && "invisible")}
        disabled={!footer.backEnabled}
        onClick={back}
      >
        Back
      </Button>
      <Button
        className="h-9 bg-ink px-5 text-white hover:bg-zinc-700"
        disabled={!footer.forwardEnabled}
        onClick={forward}
      >
        {footer.forwardLabel}
      </Button>
    </footer>
  );
}

export function SetupFrame(props: SetupFrameProps) {
  const { state } = useAppStore();
  const signedIn = state.authSession !== null;
  const pastStepZero = state.appMode === "setup" && signedIn && state.step > 0;
  let body;
  if (state.appMode === "setup" && signedIn && state.step === 0) {
    body = <LoadingBody title="Preparing setup..." subtitle="Checking your Tidewell environment." />;
  } else if (pastStepZero && state.step === 1) {
    body = <PersonaStep />;
  } else if (pastStepZero && state.step >= 2) {
    body = <FinishStep />;
  } else {
    body = <LoadingBody title={props.loadingTitle} subtitle={props.loadingSubtitle} />;
  }
  return (
    <div className="mx-auto flex min-h-full w-[min(960px,92vw)] flex-col">
      <SetupHeader appDirName={props.appDirName} />
      {pastStepZero ? <StepBar step={state.step} /> : null}
      {pastStepZero ? <main className="flex-1 pb-8">{body}</main> : body}
      {pastStepZero ? <Footer {...props} /> : null}
    </div>
  );
}
