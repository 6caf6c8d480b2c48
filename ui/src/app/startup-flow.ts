// Which of the three modes the page shows, decided afresh on every page load:
// "loading" while it checks the runtimes, the stored account session and the
// gateway; "setup" for the wizard; "app" for the dashboard. No React here: the
// page (page.tsx) hands in the store and the few values it keeps itself.

import type { Dispatch } from "react";
import { readAgentList } from "@/lib/answers";
import { callBackend, type CommandResult, type Logger } from "@/lib/backend";
import type { AppAction } from "@/state/actions";
import type { AppState, AuthSession, TidewellDetection } from "@/state/app-state";

/** The gateway's address and secret, as get_tidewell_chat_config answers them. */
export interface GatewaySettings {
  base_url: string;
  token: string | null;
  responses_enabled: boolean;
}

interface InstallSnapshot {
  npm: boolean;
  bun: boolean;
  git: boolean;
  tidewell: boolean;
  workspace: boolean;
}

interface ConfigCompleteness {
  has_provider: boolean;
  has_session_reset_mode: boolean;
  has_gateway_mode: boolean;
  has_gateway_token: boolean;
  has_responses_enabled: boolean;
  has_hooks: boolean;
  has_commands: boolean;
  has_messages: boolean;
  has_agents_list: boolean;
  has_memory: boolean;
}

interface ExistingAuth {
  exists: boolean;
  kind: string;
  masked: string;
}


export interface StartupDeps {
  dispatch: Dispatch<AppAction>;
  /** The store as it is after every dispatch so far. */
  getState(): AppState;
  setLoadingTexts(title: string | null, subtitle: string | null): void;
  setGatewaySettings(settings: GatewaySettings): void;
  hasGatewaySettings(): boolean;
  setAppDirName(name: string): void;
  setWindowTitle(title: string): void;
  checkExistingSession(): Promise<AuthSession | null>;
  /** The setup install pipeline, started in the background. */
  runInstallPipeline(): void;
  log: Logger;
}

export const SETUP_START_WAIT_MS = 5_000;
const PROVIDERS = ["anthropic", "openai", "gemini", "kimi"] as const;
const NOT_READY = new Set(["not_found", "installed_broken", "installed_not_running", "running_unhealthy"]);

const ignore = () => undefined;
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class StartupFlow {
  private started = false;
  private inFlight: Promise<void> | null = null;
  private setupCheckDone = false;
  private setupCheckRunning = false;
  /** The status the last detection reported, even when it was cleared from the store. */
  private lastStatus: string | null = null;

  constructor(private readonly deps: StartupDeps) {}

  async hydrateInstallState(): Promise<void> {
    const hydrate = await this.readInstallState();
    if (hydrate) this.deps.dispatch(hydrate);
  }

  /** The install state as the action that puts it in the store; null when the snapshot failed. */
  private async readInstallState(): Promise<AppAction | null> {
    const [snapshot, completeness] = await Promise.allSettled([
      callBackend<InstallSnapshot>("get_install_snapshot"),
      callBackend<ConfigCompleteness>("check_config_completeness"),
    ]);
    if (snapshot.status !== "fulfilled" || !snapshot.value) return null;
    const { npm, bun, git, tidewell, workspace } = snapshot.value;
    const c = completeness.status === "fulfilled" ? completeness.value : null;
    return {
      type: "HYDRATE_CHECKLIST",
      npm: !!npm,
      bun: !!bun,
      git: !!git,
      tidewell: !!tidewell,
      workspace: !!workspace,
      config: c
        ? {
            hasGatewayMode: !!c.has_gateway_mode,
            hasGatewayToken: !!c.has_gateway_token,
            hasResponsesEnabled: !!c.has_responses_enabled,
            hasHooks: !!c.has_hooks,
          }
        : undefined,
    };
  }

  async enterApp(detection: TidewellDetection): Promise<void> {
    const { dispatch, log } = this.deps;
    dispatch({ type: "SET_TIDEWELL_DETECTION", detection });
    const stopHere = await this.repairConfiguration().catch(() => false);
    if (stopHere) return;

    try {
      this.deps.setGatewaySettings(await callBackend<GatewaySettings>("get_tidewell_chat_config"));
    } catch {
      // The dashboard works without a gateway connection until it is known.
    }
    callBackend<unknown>("list_agents")
      .then((answer) => {
        const agents = readAgentList(answer);
        if (agents.length > 0) dispatch({ type: "SET_AGENTS", agents });
      })
      .catch(ignore);
    dispatch({ type: "SET_MODE", mode: "app" });
    callBackend<number>("start_proxy_server")
      .then((port) => log.info(`Proxy server started on port ${port}`))
      .catch((error) => log.error(`Failed to start proxy: ${errorMessage(error)}`));
    for (const provider of PROVIDERS) {
      callBackend<ExistingAuth>("check_existing_auth", { provider })
        .then((auth) =>
          dispatch({
            type: "CACHE_PROVIDER_AUTH",
            provider,
            auth: auth?.exists ? { kind: auth.kind, masked: auth.masked } : null,
          }),
        )
        .catch(ignore);
    }
    try {
      const debug = await callBackend<unknown>("get_tidewell_chat_debug");
      log.info(`chat debug: ${typeof debug === "string" ? debug : JSON.stringify(debug)}`);
    } catch {
      // Only a diagnostic.
    }
  }

  /** Repairs the gateway configuration; true when the user must finish in the wizard. */
  private async repairConfiguration(): Promise<boolean> {
    await callBackend("sanitize_tidewell_browser_config").catch(ignore);
    const mode = await callBackend<CommandResult>("run_tidewell_config_get", { key: "session.reset.mode" });
    if (mode.exit_code !== 0 || mode.output.trim() === "") {
      await callBackend("run_tidewell_config_set", { key: "session.reset.mode", value: "manual" });
    }
    const c = await callBackend<ConfigCompleteness>("check_config_completeness");
    if (!c.has_provider) {
      if (!(c.has_session_reset_mode && c.has_agents_list)) callBackend("remediate_missing_config").catch(ignore);
      await this.toWizardWithoutProvider();
      return true;
    }
    const complete =
      c.has_session_reset_mode &&
      c.has_gateway_mode &&
      c.has_gateway_token &&
      c.has_responses_enabled &&
      c.has_hooks &&
      c.has_commands &&
      c.has_messages &&
      c.has_agents_list;
    if (!complete) await callBackend("remediate_missing_config");
    if (!c.has_memory) callBackend("setup_qmd_memory").catch(ignore);
    return false;
  }

  /**
   * A healthy gateway without an AI provider: the wizard opens past its first
   * step with install and finish done. Everything is read first and the
   * store changes in one go, so the wizard never sits at step 0 with a
   * session in between, where the setup start would run the detection and
   * this repair a second time and flash the loading screen.
   */
  private async toWizardWithoutProvider(): Promise<void> {
    const { dispatch } = this.deps;
    const [hydrate, identity] = await Promise.all([this.readInstallState(), this.readIdentity()]);
    dispatch({ type: "RESET_SETUP" });
    if (hydrate) dispatch(hydrate);
    dispatch({ type: "HYDRATE_CHECKLIST", npm: true, bun: true, git: true, tidewell: true, workspace: true });
    dispatch({ type: "SET_INSTALL_DONE", installDone: true });
    dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    dispatch({ type: "SET_STEP", step: identity !== "" ? 2 : 1 });
  }

  /** The trimmed identity document; a failed read counts as none. */
  private async readIdentity(): Promise<string> {
    try {
      const profile = await callBackend<{ identity_md?: unknown }>("get_tidewell_profile", {});
      return typeof profile?.identity_md === "string" ? profile.identity_md.trim() : "";
    } catch {
      return "";
    }
  }

  async detectAndRoute(): Promise<void> {
    const { dispatch } = this.deps;
    dispatch({ type: "SET_MODE", mode: "loading" });
    this.deps.setLoadingTexts(null, null);
    let detection: TidewellDetection;
    try {
      detection = await callBackend<TidewellDetection>("detect_tidewell");
    } catch {
      this.lastStatus = null;
      dispatch({ type: "SET_TIDEWELL_DETECTION", detection: null });
      return this.backToSetup();
    }
    this.lastStatus = detection.status;
    dispatch({ type: "SET_TIDEWELL_DETECTION", detection });
    if (detection.status === "running_healthy") return this.enterApp(detection);
    if (detection.status === "installed_not_running" || detection.status === "running_unhealthy") {
      return this.startGatewayAndRoute();
    }
    if (detection.status === "installed_broken") dispatch({ type: "CLEAR_TIDEWELL_DETECTION" });
    return this.backToSetup();
  }

  private async startGatewayAndRoute(): Promise<void> {
    const { dispatch } = this.deps;
    try {
      const c = await callBackend<ConfigCompleteness>("check_config_completeness");
      // Without a gateway mode the gateway cannot start; the wizard sets it.
      if (!c.has_gateway_mode) return this.backToSetup();
    } catch {
      // Unknown configuration: try to start it all the same.
    }
    await callBackend("sanitize_tidewell_browser_config").catch(ignore);
    this.deps.setLoadingTexts("Starting Tidewell", "Starting the gateway service...");
    try {
      const started = await callBackend<CommandResult>("ensure_gateway_running");
      if (started.exit_code === 0) {
        const again = await callBackend<TidewellDetection>("detect_tidewell");
        this.lastStatus = again.status;
        dispatch({ type: "SET_TIDEWELL_DETECTION", detection: again });
        if (again.status === "running_healthy") return this.enterApp(again);
      }
    } catch {
      // Falls through to the wizard.
    }
    return this.backToSetup();
  }

  private async backToSetup(): Promise<void> {
    this.deps.dispatch({ type: "RESET_SETUP" });
    await this.hydrateInstallState();
  }

  /** detectAndRoute shared by concurrent callers; never rejects. */
  detectOnce(): Promise<void> {
    if (this.inFlight) return this.inFlight;
    const run = this.detectAndRoute()
      .catch(ignore)
      .finally(() => {
        if (this.inFlight === run) this.inFlight = null;
      });
    this.inFlight = run;
    return run;
  }

  /** Once per page load, when the main component first mounts. */
  start(): void {
    if (this.started) return;
    this.started = true;
    const { dispatch, log } = this.deps;

    callBackend<{ isDev: boolean; updatesEnabled: boolean; runningFromApplications: boolean }>("get_app_environment")
      .then((env) =>
        dispatch({
          type: "SET_APP_ENVIRONMENT",
          isDev: !!env.isDev,
          updatesEnabled: !!env.updatesEnabled,
          runningFromApplications: !!env.runningFromApplications,
        }),
      )
      // Without an answer the defaults stand (updates on), and they are now known.
      .catch(() => {
        const s = this.deps.getState();
        dispatch({
          type: "SET_APP_ENVIRONMENT",
          isDev: s.isDev,
          updatesEnabled: s.updatesEnabled,
          runningFromApplications: s.runningFromApplications,
        });
      });

    void (async () => {
      try {
        const debug = await callBackend<boolean>("is_debug_mode");
        dispatch({ type: "SET_DEBUG", debug: !!debug });
        if (!debug) return;
        const name = await callBackend<string>("get_app_dir_name");
        if (typeof name === "string" && name !== "") {
          this.deps.setAppDirName(name);
          this.deps.setWindowTitle(`Mossling [${name}]`);
        }
      } catch {
        // Debug details are optional.
      }
    })();

    void (async () => {
      this.deps.setLoadingTexts("Preparing Mossling...", null);
      try {
        const result = await callBackend<CommandResult>("check_runtimes");
        if (result.exit_code !== 0) log.warn(`checkRuntimes failed: ${result.output}`);
      } catch {
        // The detection below finds out what is missing.
      }
      this.deps.setLoadingTexts(null, null);
    })();

    void this.restoreSessionAndRoute();
  }

  private async restoreSessionAndRoute(): Promise<void> {
    const { dispatch } = this.deps;
    const session = await this.deps.checkExistingSession().catch(() => null);
    if (session) {
      dispatch({ type: "SET_AUTH_SESSION", session });
      dispatch({ type: "SET_AUTH_CHECKED", checked: true });
      await this.detectAndRoute().catch(ignore);
      return;
    }
    dispatch({ type: "SET_AUTH_CHECKED", checked: true });
    dispatch({ type: "RESET_SETUP" });
    await this.hydrateInstallState();
    // The sign-in screen is up; meanwhile find out what needs installing and
    // start installing it while the user signs in.
    await this.detectOnce();
    const s = this.deps.getState();
    if (
      !s.authSession &&
      !s.isRunning &&
      this.lastStatus !== null &&
      NOT_READY.has(this.lastStatus) &&
      !s.installDone &&
      !s.finishDone
    ) {
      this.deps.runInstallPipeline();
    }
  }

  /** The wizard is at step 0 with a session: decide where it goes, at most once per stay. */
  async setupStart(): Promise<void> {
    const atStepZero = () => {
      const s = this.deps.getState();
      return s.appMode === "setup" && s.step === 0 && s.authSession !== null;
    };
    if (!atStepZero()) {
      this.setupCheckDone = false;
      return;
    }
    if (this.setupCheckDone || this.setupCheckRunning) return;
    this.setupCheckRunning = true;
    try {
      const session = this.deps.getState().authSession;
      if (this.inFlight) {
        await Promise.race([this.inFlight, new Promise((resolve) => setTimeout(resolve, SETUP_START_WAIT_MS))]);
        if (!atStepZero() || this.deps.getState().authSession !== session) return;
      }
      // A broken installation's detection is cleared from the store, yet it
      // was a finding: on a fresh machine ~/.tidewell holds only the tools
      // start-up copied there. Detecting afresh would find the gateway that
      // set-up behind the sign-in screen has started since, and skip the
      // persona of a user who never saw the wizard.
      const status = this.deps.getState().tidewellDetection?.status ?? this.lastStatus;
      if (status != null && status !== "running_healthy") {
        this.toPersonaAndInstall();
      } else {
        await this.detectAndRoute();
        if (!this.deps.getState().authSession) return;
        if (atStepZero()) this.toPersonaAndInstall();
      }
      this.setupCheckDone = true;
    } finally {
      this.setupCheckRunning = false;
    }
  }

  private toPersonaAndInstall(): void {
    this.deps.dispatch({ type: "SET_STEP", step: 1 });
    const s = this.deps.getState();
    if (!s.installDone && !s.finishDone) this.deps.runInstallPipeline();
  }

  /** Signed out while past the sign-in: back to a fresh wizard. */
  signOutWatch(): void {
    const s = this.deps.getState();
    if (!s.authChecked || s.authSession) return;
    if ((s.appMode === "setup" && s.step > 0) || s.appMode === "app") {
      this.deps.dispatch({ type: "RESET_SETUP" });
      void this.hydrateInstallState();
    }
  }

  /** In setup after the install, the gateway connection needs its settings. */
  loadGatewaySettingsInSetup(): void {
    const s = this.deps.getState();
    if (s.appMode !== "setup" || !s.installDone || this.deps.hasGatewaySettings()) return;
    callBackend<GatewaySettings>("get_tidewell_chat_config")
      .then((settings) => this.deps.setGatewaySettings(settings))
      .catch(ignore);
  }

  /** Re-running setup from the dashboard. */
  rerunSetup(): void {
    this.deps.dispatch({ type: "RESET_SETUP" });
    void this.hydrateInstallState();
  }
}
