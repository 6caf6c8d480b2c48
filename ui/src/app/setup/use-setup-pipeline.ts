// The setup pipeline hook of the page's main component: one set of flows for
// the life of the page, the backend events of the WhatsApp login, the Telegram
// pairing poll, the automatic provider save, the settings tab's credential and
// channel checks, and the hourly skill sync while the dashboard shows.

import { useEffect, useMemo } from "react";
import { checkExistingAuth, createLogger } from "@/lib/backend";
import { useAppStore } from "@/state";
import { useSessionEnd } from "../use-session-end";
import { ChannelFlows, PAIRING_POLL_MS } from "./channel-flows";
import { InstallPipeline } from "./install-pipeline";
import { listenAll } from "./listen-all";
import { ProviderFlows } from "./provider-flows";
import { SetupSteps } from "./setup-steps";
import { startSkillSync } from "./skill-sync";

const log = createLogger("setup-pipeline", "use-setup-pipeline");

export interface SetupPipeline {
  runInstallPipeline(): Promise<void>;
  runClaudeSignIn(): Promise<void>;
  runGoogleSignIn(): Promise<void>;
  runManagedProviderSetup(): Promise<void>;
  /** The finish step's Retry after a failed automatic provider save. */
  retryProviderSave(): Promise<void>;
  channels: ChannelFlows;
}

export function useSetupPipeline(): SetupPipeline {
  const { state, dispatch, getState } = useAppStore();

  const flows = useMemo(() => {
    const steps = new SetupSteps({ dispatch, getState, log });
    const install = new InstallPipeline(steps);
    const providers = new ProviderFlows(steps);
    return {
      providers,
      api: {
        runInstallPipeline: () => install.run(),
        runClaudeSignIn: () => providers.runClaudeSignIn(),
        runGoogleSignIn: () => providers.runGoogleSignIn(),
        runManagedProviderSetup: () => providers.runManagedProviderSetup(),
        retryProviderSave: () => providers.retrySave(),
        channels: new ChannelFlows(steps),
      } satisfies SetupPipeline,
    };
  }, [dispatch, getState]);
  const { channels } = flows.api;

  useEffect(
    () =>
      listenAll({
        "whatsapp-output": (payload) => channels.onWhatsAppOutput(payload),
        "whatsapp-done": (payload) => channels.onWhatsAppDone(payload),
        "whatsapp-error": (payload) => channels.onWhatsAppError(payload),
      }),
    [channels],
  );

  // Signed out, or back from the dashboard into a fresh wizard: a channel
  // login or set-up, or a provider sign-in, still under way is left, so that
  // what it says or saves later does not reach the next user's or run's
  // screens, nor hold its install.
  useSessionEnd(state, () => {
    channels.signedOut();
    flows.providers.signedOut();
  });

  const pairingPoll =
    (state.telegramValidated && !state.telegramDone) || state.editingAllowlist === "telegram";
  useEffect(() => {
    if (!pairingPoll) return;
    const timer = setInterval(() => void channels.pollPairing(), PAIRING_POLL_MS);
    return () => clearInterval(timer);
  }, [pairingPoll, channels]);

  useEffect(() => {
    flows.providers.observe(getState());
  }, [
    flows,
    getState,
    state.apiKey,
    state.selectedProvider,
    state.selectedModel,
    state.authSession,
    state.providerSaved,
    state.providerConfigured,
    state.finishDone,
    state.isRunning,
    state.setupFailed,
    state.appMode,
    state.activeTab,
  ]);

  const inSettings = state.appMode === "app" && state.activeTab === "settings";
  useEffect(() => {
    if (!inSettings) return;
    const provider = state.selectedProvider;
    checkExistingAuth<{ exists?: boolean; kind?: string; masked?: string }>(provider)
      .then((auth) => {
        if (auth?.exists) {
          dispatch({ type: "HYDRATE_PROVIDER", provider, kind: String(auth.kind ?? ""), masked: String(auth.masked ?? "") });
        }
      })
      .catch(() => undefined);
  }, [inSettings, state.selectedProvider, dispatch]);

  useEffect(() => {
    if (!inSettings) return;
    let shown = true;
    void channels.checkConnectedChannels(() => shown);
    return () => {
      shown = false;
    };
  }, [inSettings, channels]);

  const inApp = state.appMode === "app";
  useEffect(() => (inApp ? startSkillSync(log) : undefined), [inApp]);

  return flows.api;
}
