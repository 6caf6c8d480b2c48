// What fills the window: the "Install Mossling" screen alone, or the
// update banner, the screen of the mode (dashboard, sign-in or the setup
// frame), the debug log panel and, over everything, the What's New dialog.
//
// The frame works against declared inputs: whether the gateway is connected,
// how the first message is sent, and the dashboard, update-banner and What's
// New slots. The page wires them; the frame never reaches for them itself.
// Whatever fails to draw below it is caught by the app's one error boundary.

import type { ReactNode } from "react";
import { useAppStore } from "@/state";
import type { SignInFlow } from "../sign-in";
import type { SetupCheckReport } from "@/state/app-state";
import type { SetupPipeline } from "../setup/use-setup-pipeline";
import type { SendFirstMessage } from "../setup/wizard";
import { AppErrorBoundary } from "./app-error-boundary";
import { DebugLogPanel } from "./debug-log-panel";
import { MoveToApplications } from "./move-to-applications";
import { SetupFrame } from "./setup-frame";
import { SignInScreen } from "./sign-in-screen";
import { useDocumentDropGuard } from "./use-document-drop-guard";

/** What the frame hands the dashboard: the setup, provider, channel and account operations. */
export interface DashboardBindings {
  onRerunSetup(): void;
  /** What the last "Re-run setup" found once it came back to the dashboard. */
  setupCheck: SetupCheckReport | null;
  /** Why the managed provider still uses the previous account's key; null when it does not. */
  managedKeyRenewal: string | null;
  onRetryManagedKeyRenewal(): void;
  onClaudeSignIn(): void;
  onGoogleSignIn(): void;
  /** Settles when the managed-provider set-up has ended. */
  onManagedProviderSetup(): Promise<void>;
  onLaunchWhatsApp(allowFrom?: string): void;
  onLaunchTelegram(token?: string): void;
  onCancelChannelSetup(channel: string): void;
  onChannelLogout(channel: string): void;
  /** Rejects with the failure text when the approval did not go through. */
  onApproveTelegramPairing(code: string): Promise<void>;
  onRejectTelegramPairing(code: string): void;
  onWhatsAppRelink(): void;
  onSaveAllowlist(channel: string, allowFrom: string): void;
  onEditingAllowlistChange(channel: string): void;
  onSignOut(): void;
  onSignIn(): void;
}

/** The frame's declared inputs, wired by the page. */
export interface FrameInputs {
  /** The gateway WebSocket is connected. */
  gatewayConnected?: boolean;
  /** Sends the wizard's first message, or keeps it until the gateway connects. */
  sendFirstMessage?: SendFirstMessage;
  /** The dashboard, in mode "app" with a session. */
  dashboard?: (bindings: DashboardBindings) => ReactNode;
  /** Shown above everything else while updates are enabled. */
  updateBanner?: ReactNode;
  /** Shown over everything; the slot decides when release notes are pending. */
  whatsNew?: ReactNode;
}

export interface PageFrameProps extends FrameInputs {
  loadingTitle: string | null;
  loadingSubtitle: string | null;
  appDirName: string | null;
  signIn: SignInFlow;
  setup: SetupPipeline;
  rerunSetup(): void;
  setupCheck?: SetupCheckReport | null;
  managedKeyRenewal?: string | null;
  retryManagedKeyRenewal?(): void;
  ensureGatewaySettings(): Promise<void>;
}

function dashboardBindings(props: PageFrameProps, isDev: () => boolean): DashboardBindings {
  const { setup, signIn } = props;
  const { channels } = setup;
  return {
    onRerunSetup: () => props.rerunSetup(),
    setupCheck: props.setupCheck ?? null,
    managedKeyRenewal: props.managedKeyRenewal ?? null,
    onRetryManagedKeyRenewal: () => props.retryManagedKeyRenewal?.(),
    onClaudeSignIn: () => void setup.runClaudeSignIn(),
    onGoogleSignIn: () => void setup.runGoogleSignIn(),
    onManagedProviderSetup: () => setup.runManagedProviderSetup(),
    onLaunchWhatsApp: (allowFrom) => void channels.runWhatsAppSetup(allowFrom),
    onLaunchTelegram: (token) => void channels.runTelegramSetup(token),
    onCancelChannelSetup: (channel) => channels.cancelChannelSetup(channel),
    onChannelLogout: (channel) => void channels.runChannelLogout(channel),
    onApproveTelegramPairing: async (code) => {
      const failure = await channels.approveTelegramPairingRequest(code);
      if (failure !== null) throw new Error(failure);
    },
    onRejectTelegramPairing: (code) => channels.rejectTelegramPairingRequest(code),
    onWhatsAppRelink: () => void channels.runWhatsAppRelink(),
    onSaveAllowlist: (channel, allowFrom) => void channels.saveChannelAllowlist(channel, allowFrom),
    onEditingAllowlistChange: (channel) => channels.setEditingAllowlist(channel),
    onSignOut: () => signIn.signOut(),
    onSignIn: () => void signIn.signInWithGoogle(isDev()),
  };
}

function Content(props: PageFrameProps) {
  const { state, getState } = useAppStore();
  if (state.appMode === "app" && state.authSession) {
    const dashboard = props.dashboard?.(dashboardBindings(props, () => getState().isDev));
    return dashboard ?? <main aria-label="Dashboard" className="h-full" />;
  }
  if (state.authChecked && !state.authSession) {
    return <SignInScreen flow={props.signIn} runInstallPipeline={() => void props.setup.runInstallPipeline()} />;
  }
  return (
    <SetupFrame
      loadingTitle={props.loadingTitle}
      loadingSubtitle={props.loadingSubtitle}
      appDirName={props.appDirName}
      gatewayConnected={props.gatewayConnected ?? false}
      sendFirstMessage={props.sendFirstMessage}
      ensureGatewaySettings={props.ensureGatewaySettings}
      runInstallPipeline={() => void props.setup.runInstallPipeline()}
      retryProviderSave={() => void props.setup.retryProviderSave()}
    />
  );
}

export function PageFrame(props: PageFrameProps) {
  useDocumentDropGuard();
  return (
    <AppErrorBoundary>
      <FrameBody {...props} />
    </AppErrorBoundary>
  );
}

function FrameBody(props: PageFrameProps) {
  const { state } = useAppStore();
  if (!state.runningFromApplications) return <MoveToApplications />;
  const banner = state.updatesEnabled ? props.updateBanner : null;
  // One tree whatever the debug flag says, so that its answer never remounts
  // a slot: What's New is taken out of storage when it mounts, and the update
  // banner owns the one updater. The column is exactly the window: the bar
  // and the log panel take what they need and the content gets the rest, so
  // nothing is pushed below the window's edge.
  return (
    <>
      <div className="flex h-screen flex-col">
        {banner}
        <div className="min-h-0 flex-1 overflow-auto">
          <Content {...props} />
        </div>
        {state.debug && <DebugLogPanel />}
      </div>
      {props.whatsNew}
    </>
  );
}
