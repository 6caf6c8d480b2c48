// Which of the three modes the page shows, decided afresh on every page load:
// "loading" while it checks the runtimes, the stored account session and the
// gateway; "setup" for the wizard; "app" for the dashboard. No React here: the
// page (page.tsx) hands in the store and the few values it keeps itself.

import type { Dispatch } from "react";
import { readAgentList } from "@/lib/answers";
import { callBackend, errorText, type CommandResult, type Logger } from "@/lib/backend";
import type { AppAction } from "@/state/actions";
import type { AppState, AuthSession, SetupCheckReport, TidewellDetection } from "@/state/app-state";
import { identityFilledIn, readProfile } from "./profile/profile-documents";
import {
  newSetupCheckOutcome,
  noteCheck,
  noteRepair,
  setupCheckReport,
  type SetupCheckOutcome,
} from "./setup/setup-check";
import { asResult, isManagedModel } from "./setup/setup-steps";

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

/** What the configuration repair did on the way into the dashboard. */
interface RepairOutcome extends SetupCheckOutcome {
  /** No AI provider: the user finishes in the wizard. */
  toWizard: boolean;
}

/**
 * The loading texts while start-up checks the runtimes and the stored account
 * session, before the gateway's detection; the page (and index.html's static
 * first paint) starts with them.
 */
export const STARTUP_TITLE = "Preparing Mossling...";
export const ACCOUNT_CHECK_SUBTITLE = "Checking your Mossling account...";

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
  /** The result of a re-run of setup that ended in the dashboard; null while one runs. */
  reportSetupCheck(report: SetupCheckReport | null): void;
  /** Why the managed provider still has the previous account's key; null when it has this one's, or needs none. */
  reportManagedKeyRenewal(failure: string | null): void;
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
  // What the loading screen waits for: the runtimes, the account session,
  // and once routing began, the texts of the detection or the gateway start.
  private runtimesChecking = false;
  private accountChecking = false;
  private routeTexts: { title: string | null; subtitle: string | null } | null = null;
  /** "Re-run setup" was chosen and its outcome is not known yet. */
  private rerunPending = false;
  /** The session token the managed provider was last given in this page load. */
  private managedKeyToken: string | null = null;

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
    const repair = await this.repairConfiguration();
    if (repair.toWizard) return;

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
    if (this.rerunPending) {
      this.rerunPending = false;
      this.deps.reportSetupCheck(setupCheckReport(repair));
    }
    void this.renewManagedKey();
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

  /**
   * Repairs the gateway configuration. A failure ends the repair (the
   * dashboard works without it) and is kept for the re-run's report.
   */
  private async repairConfiguration(): Promise<RepairOutcome> {
    const outcome: RepairOutcome = { toWizard: false, ...newSetupCheckOutcome() };
    try {
      outcome.toWizard = await this.repairSteps(outcome);
    } catch (error) {
      outcome.failures.push(errorMessage(error));
    }
    return outcome;
  }

  /** The repair's steps, noting what they changed and what failed; true when the user must finish in the wizard. */
  private async repairSteps(outcome: RepairOutcome): Promise<boolean> {
    const { repaired } = outcome;
    // A re-run checks everything and waits for every answer; a start only
    // repairs what the completeness check names, and sets up memory behind.
    const rerun = this.rerunPending;
    noteCheck(outcome, "browser settings", await this.answerOf("sanitize_tidewell_browser_config"));
    const mode = await callBackend<CommandResult>("run_tidewell_config_get", { key: "session.reset.mode" });
    if (mode.exit_code !== 0 || mode.output.trim() === "") {
      const set = await callBackend<CommandResult>("run_tidewell_config_set", { key: "session.reset.mode", value: "manual" });
      if (set.exit_code === 0) repaired.push("session.reset.mode");
      else noteCheck(outcome, "session.reset.mode", set);
    }
    const c = await callBackend<ConfigCompleteness>("check_config_completeness");
    if (!c.has_provider) {
      if (!(c.has_session_reset_mode && c.has_agents_list)) callBackend("remediate_missing_config").catch(ignore);
      this.rerunPending = false;
      await this.toWizardWithoutProvider();
      return true;
    }
    this.deps.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: true });
    const complete =
      c.has_session_reset_mode &&
      c.has_gateway_mode &&
      c.has_gateway_token &&
      c.has_responses_enabled &&
      c.has_hooks &&
      c.has_commands &&
      c.has_messages &&
      c.has_agents_list;
    if (!complete || rerun) {
      noteRepair(outcome, await this.answerOf("remediate_missing_config"));
    }
    if (rerun) noteCheck(outcome, "memory set-up", await this.answerOf("setup_qmd_memory"));
    else if (!c.has_memory) callBackend("setup_qmd_memory").catch(ignore);
    return false;
  }

  /** A command's answer as a result; a rejection is a failed one with its text. */
  private async answerOf(command: string): Promise<CommandResult> {
    try {
      return asResult(await callBackend(command));
    } catch (error) {
      return { command, output: errorText(error), exit_code: 1 };
    }
  }

  /**
   * A sign-in with another account gives a managed provider that account's
   * token: the account service relays model calls for the signed-in user only.
   * Once per token and page load; a provider of the user's own is left alone.
   * A renewal that failed, or a model that could not be read to decide, is
   * shown beside the account's credit until a renewal goes through: the
   * assistant still bills and answers as the previous account.
   */
  private async renewManagedKey(): Promise<void> {
    const token = this.deps.getState().authSession?.token.trim() ?? "";
    if (token === "" || token === this.managedKeyToken) return;
    const failed = (why: string) => {
      this.deps.log.warn(`Failed to renew the managed provider key: ${why}`);
      if (this.deps.getState().authSession?.token.trim() === token) {
        this.deps.reportManagedKeyRenewal(`The assistant still uses the previous account: ${why}`);
      }
    };
    let primary: string;
    try {
      const profile = await callBackend<{ primary_model?: unknown } | null>("get_tidewell_profile", {});
      primary = typeof profile?.primary_model === "string" ? profile.primary_model.trim() : "";
    } catch (error) {
      return failed(errorText(error));
    }
    if (!isManagedModel(primary)) return this.deps.reportManagedKeyRenewal(null);
    let renewed: CommandResult;
    try {
      renewed = asResult(await callBackend("set_managed_provider_key", { authToken: token }));
    } catch (error) {
      return failed(errorText(error));
    }
    if (renewed.exit_code !== 0) return failed(renewed.output.trim() || `exit code ${renewed.exit_code}`);
    this.managedKeyToken = token;
    this.deps.reportManagedKeyRenewal(null);
  }

  /** The Retry beside a failed renewal: the renewal alone, nothing else of start-up. */
  retryManagedKeyRenewal(): Promise<void> {
    return this.renewManagedKey();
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
    const [hydrate, filled] = await Promise.all([this.readInstallState(), this.identityFilledIn()]);
    dispatch({ type: "RESET_SETUP" });
    if (hydrate) dispatch(hydrate);
    dispatch({ type: "HYDRATE_CHECKLIST", npm: true, bun: true, git: true, tidewell: true, workspace: true });
    dispatch({ type: "SET_INSTALL_DONE", installDone: true });
    dispatch({ type: "SET_FINISH_DONE", finishDone: true });
    this.toWizardStep(filled);
  }

  /**
   * Whether the main agent's identity is filled in: its IDENTITY.md names it
   * or says anything beyond a template, or it is there and cannot be read (an
   * identity of the user's the wizard cannot see). A missing or blank
   * document, a template and a failed read count as not filled in.
   */
  private async identityFilledIn(): Promise<boolean> {
    try {
      const profile = readProfile(await callBackend<unknown>("get_tidewell_profile", {}));
      if (profile.unreadable?.identity_md !== undefined) return true;
      return profile.identity_md != null && identityFilledIn(profile.identity_md);
    } catch {
      return false;
    }
  }

  /** The persona step only while the identity is not filled in; the finish step otherwise. */
  private toWizardStep(identityFilled: boolean): void {
    this.deps.dispatch({ type: "SET_IDENTITY_FILLED", filled: identityFilled });
    this.deps.dispatch({ type: "SET_STEP", step: identityFilled ? 2 : 1 });
  }

  async detectAndRoute(): Promise<void> {
    const { dispatch } = this.deps;
    dispatch({ type: "SET_MODE", mode: "loading" });
    this.showRouteTexts(null, null);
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
    this.showRouteTexts("Starting Tidewell", "Starting the gateway service...");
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
    // The wizard that follows shows what set-up does; no separate report.
    this.rerunPending = false;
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

    // Without an answer, or without a field, the defaults stand (updates on,
    // an installed copy), and they are now known.
    callBackend<unknown>("get_app_environment")
      .catch(() => null)
      .then((answer) => {
        const env = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
        const s = this.deps.getState();
        const flag = (value: unknown, otherwise: boolean) => (typeof value === "boolean" ? value : otherwise);
        dispatch({
          type: "SET_APP_ENVIRONMENT",
          isDev: flag(env.isDev, s.isDev),
          updatesEnabled: flag(env.updatesEnabled, s.updatesEnabled),
          runningFromApplications: flag(env.runningFromApplications, s.runningFromApplications),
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
      this.runtimesChecking = true;
      this.showLoadingTexts();
      try {
        const result = await callBackend<CommandResult>("check_runtimes");
        if (result.exit_code !== 0) log.warn(`checkRuntimes failed: ${result.output}`);
      } catch {
        // The detection below finds out what is missing.
      }
      this.runtimesChecking = false;
      this.showLoadingTexts();
    })();

    void this.restoreSessionAndRoute();
  }

  /** The loading texts of what start-up waits for now. */
  private showLoadingTexts(): void {
    if (this.routeTexts) return this.deps.setLoadingTexts(this.routeTexts.title, this.routeTexts.subtitle);
    const preparing = this.runtimesChecking || this.accountChecking;
    this.deps.setLoadingTexts(preparing ? STARTUP_TITLE : null, this.accountChecking ? ACCOUNT_CHECK_SUBTITLE : null);
  }

  /** From the detection on, its texts win over those of the earlier checks. */
  private showRouteTexts(title: string | null, subtitle: string | null): void {
    this.routeTexts = { title, subtitle };
    this.showLoadingTexts();
  }

  private async restoreSessionAndRoute(): Promise<void> {
    const { dispatch } = this.deps;
    this.accountChecking = true;
    this.showLoadingTexts();
    const session = await this.deps.checkExistingSession().catch(() => null);
    this.accountChecking = false;
    this.showLoadingTexts();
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
      if (status == null || status === "running_healthy") {
        await this.detectAndRoute();
        if (!this.deps.getState().authSession) return;
      }
      if (atStepZero()) {
        const filled = await this.identityFilledIn();
        if (!atStepZero() || this.deps.getState().authSession !== session) return;
        this.toPersonaAndInstall(filled);
      }
      // Done for this stay at step 0 only: a route that left it (the
      // dashboard, the persona) ends the stay, and the next one checks again.
      this.setupCheckDone = atStepZero();
    } finally {
      this.setupCheckRunning = false;
    }
  }

  private toPersonaAndInstall(identityFilled: boolean): void {
    this.toWizardStep(identityFilled);
    // What the configuration lacks decides, not what is installed: a set-up
    // stopped after the runtimes and the workspace has all of them.
    if (!this.deps.getState().finishDone) this.deps.runInstallPipeline();
  }

  /** Signed out while past the sign-in: back to a fresh wizard. */
  signOutWatch(): void {
    const s = this.deps.getState();
    if (!s.authChecked || s.authSession) return;
    if ((s.appMode === "setup" && s.step > 0) || s.appMode === "app") {
      this.resetAndForgetGateway();
      // What this user typed or was told is not the next user's: their API
      // key (already saved, if it was), the message they were writing and
      // its attachments, and the last set-up check.
      this.deps.dispatch({ type: "SET_API_KEY", apiKey: "" });
      this.deps.dispatch({ type: "SET_CHAT_INPUT", input: "" });
      this.deps.dispatch({ type: "CLEAR_CHAT_ATTACHMENTS" });
      this.deps.reportSetupCheck(null);
      this.deps.reportManagedKeyRenewal(null);
      void this.hydrateInstallState();
    }
  }

  /**
   * A fresh wizard that knows nothing of the gateway: what an earlier
   * detection, gateway start or set-up found may no longer hold, so the
   * setup start detects afresh and "finished" waits for a healthy answer.
   */
  private resetAndForgetGateway(): void {
    this.lastStatus = null;
    this.deps.dispatch({ type: "RESET_SETUP" });
    this.deps.dispatch({ type: "CLEAR_TIDEWELL_DETECTION" });
  }

  /** In setup after the install, the gateway connection needs its settings. */
  loadGatewaySettingsInSetup(): void {
    const s = this.deps.getState();
    if (s.appMode !== "setup" || !s.installDone || this.deps.hasGatewaySettings()) return;
    callBackend<GatewaySettings>("get_tidewell_chat_config")
      .then((settings) => this.deps.setGatewaySettings(settings))
      .catch(ignore);
  }

  /** Re-running setup from the dashboard; the dashboard shows the result when it comes back to it. */
  rerunSetup(): void {
    this.rerunPending = true;
    this.deps.reportSetupCheck(null);
    this.resetAndForgetGateway();
    void this.hydrateInstallState();
  }
}
