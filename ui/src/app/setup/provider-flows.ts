// The provider sign-in flows (Claude setup token, Google account, managed
// provider) and the automatic save of a typed key. Each flow refuses to start
// while another setup operation runs.

import { callBackend, checkClaudeCli, checkExistingAuth, errorText, saveProviderConfig } from "@/lib/backend";
import type { AppState } from "@/state/app-state";
import { extractClaudeSetupToken } from "./claude-token";
import { accountToken, asResult, withLineFeed, type SetupSteps } from "./setup-steps";

export const GOOGLE_POLL_TRIES = 100;
export const GOOGLE_POLL_INTERVAL_MS = 3_000;

interface ExistingAuth {
  exists?: boolean;
  kind?: string;
  masked?: string;
}

/** What the automatic save would store for this state, as one comparable text. */
function saveSignature(s: AppState) {
  const key = s.apiKey.trim();
  const token = accountToken(s);
  const managed = token !== "" && key === "";
  const signature = [s.selectedProvider, s.selectedModel, key, managed ? token : "", managed ? "managed" : "byok"].join("|");
  return { key, token, managed, signature };
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class ProviderFlows {
  /** Signature of the last automatic save, and the one the settings tab opened with. */
  private lastSavedSignature: string | null = null;
  private settingsBaseline: string | null = null;

  /** Moves on at each sign-out: a flow still waiting then knows it was left. */
  private session = 0;
  /** Whether the running mark is a flow's of this class. */
  private flowRunning = false;

  constructor(private readonly steps: SetupSteps) {}

  /**
   * Runs a flow with the running mark set, turning any throw into a failed
   * status. `left` tells the flow, after each wait, that the user signed out
   * meanwhile: what it got (a token, an account) is not the next user's.
   */
  private async exclusive(work: (start: AppState, left: () => boolean) => Promise<void>): Promise<void> {
    const start = this.steps.state;
    if (start.isRunning) return;
    const session = this.session;
    const left = () => session !== this.session;
    this.steps.setRunning(true);
    this.flowRunning = true;
    try {
      await work(start, left);
    } catch (error) {
      if (!left()) this.steps.status(`Unexpected error: ${errorText(error)}`, true);
    } finally {
      if (!left()) {
        this.flowRunning = false;
        this.steps.setRunning(false);
      }
    }
  }

  /**
   * Signed out: a sign-in still waiting (for the browser, for the Google
   * account) is left, and its running mark no longer holds the next user's
   * set-up.
   */
  signedOut(): void {
    this.session++;
    if (!this.flowRunning) return;
    this.flowRunning = false;
    this.steps.setRunning(false);
  }

  runClaudeSignIn(): Promise<void> {
    return this.exclusive(async (start, left) => {
      const { steps } = this;
      steps.status("Checking for Claude CLI...");
      const cli = await steps.runStep("command -v claude", checkClaudeCli);
      if (left()) return;
      if (!cli) {
        steps.status("Claude CLI not available. Please reinstall Mossling.", true);
        return;
      }
      steps.status("Complete sign-in in your browser...");
      const result = asResult(await callBackend("run_claude_setup_token"));
      if (left()) return;
      steps.appendLog("\n$ claude setup-token\n");
      steps.appendLog(withLineFeed(result.output));
      steps.appendLog(`exit code: ${result.exit_code}\n`);
      const token = extractClaudeSetupToken(result.output);
      steps.deps.dispatch({ type: "SET_CLAUDE_SIGNIN_STARTED", started: true });
      if (!token) {
        steps.status("Sign-in complete. Paste the token below.");
        return;
      }
      steps.deps.dispatch({ type: "SET_API_KEY", apiKey: token });
      steps.status("Saving token...");
      const account = accountToken(start);
      const saved = await steps.saveProvider(start.selectedProvider, token, start.selectedModel, account || null, left);
      if (left()) return;
      if (saved) {
        steps.markProviderSaved();
        steps.status("Provider configured.");
      } else {
        steps.status("Could not save token. See logs.", true);
      }
    });
  }

  runGoogleSignIn(): Promise<void> {
    return this.exclusive(async (start, left) => {
      const { steps } = this;
      steps.status("Enabling Google plugin...");
      steps.appendLog(
        "\n$ tidewell plugins enable google-antigravity-auth\n$ tidewell models auth login --provider google-antigravity --set-default\n",
      );
      const oauth = asResult(await callBackend("run_google_oauth"));
      if (left()) return;
      steps.appendLog(withLineFeed(oauth.output));
      if (oauth.exit_code !== 0) {
        steps.status("Failed to open Google sign-in. See logs.", true);
        return;
      }
      steps.status("Complete sign-in in Terminal and your browser...");
      for (let attempt = 0; attempt < GOOGLE_POLL_TRIES; attempt++) {
        await sleep(GOOGLE_POLL_INTERVAL_MS);
        if (left()) return;
        const auth = await checkExistingAuth<ExistingAuth>("gemini").catch(() => null);
        if (left()) return;
        if (!auth?.exists) continue;
        const kind = String(auth.kind ?? "");
        const masked = String(auth.masked ?? "");
        steps.appendLog(`Auth detected: ${kind} ${masked}\n`);
        const set = await steps.runStep("tidewell models set", () => saveProviderConfig(start.selectedModel));
        if (left()) return;
        if (set) {
          steps.markProviderSaved();
          steps.deps.dispatch({ type: "HYDRATE_PROVIDER", provider: "gemini", kind, masked });
          steps.status("Google account connected.");
        } else {
          steps.status("OAuth succeeded but could not set model. See logs.", true);
        }
        return;
      }
      steps.status("Timed out waiting for Google sign-in. Try again.", true);
    });
  }

  runManagedProviderSetup(): Promise<void> {
    const token = accountToken(this.steps.state);
    if (token === "") return Promise.resolve();
    return this.exclusive(async (start, left) => {
      const { steps } = this;
      steps.status("Configuring managed provider...");
      const saved = await steps.saveProvider(start.selectedProvider, start.apiKey.trim(), start.selectedModel, token, left);
      if (left()) return;
      if (saved) {
        steps.markProviderSaved();
        steps.status("Managed provider configured.");
      } else {
        steps.status("Could not configure managed provider. See logs for details.", true);
      }
    });
  }

  /**
   * The automatic save, called whenever the key, provider, model, session,
   * saved mark, configured mark, finished mark, running mark, failure mark,
   * mode or tab changed.
   */
  observe(s: AppState): void {
    const inSettings = s.appMode === "app" && s.activeTab === "settings";
    if (!inSettings) this.settingsBaseline = null;
    // In the wizard only once set-up has finished: before that the pipeline
    // is still to run (its own stage configures the provider), and a save
    // taking the running mark first would keep it from starting.
    if (s.appMode === "setup" && s.finishDone) return this.observeWizard(s);
    if (!inSettings) return;

    const { key, token, managed, signature } = saveSignature(s);
    // What the settings tab opened with is already saved (or deliberately not).
    if (this.settingsBaseline === null) {
      this.settingsBaseline = signature;
      return;
    }
    if (s.providerSaved || s.isRunning || s.setupFailed) return;
    if (key === "") return;  // the managed case is never saved from here
    if (signature === this.settingsBaseline) return;
    this.settingsBaseline = signature;
    if (signature === this.lastSavedSignature) return;
    void this.autoSave(signature, managed, key, token);
  }

  /**
   * The wizard is finished only with an AI provider: until one is configured
   * in this stay, the save runs once per finished set-up (a failure waits for
   * the finish step's Retry). A save of an earlier stay does not count: the
   * configuration may have changed since.
   */
  private observeWizard(s: AppState): void {
    if (s.providerConfigured || s.isRunning || s.setupFailed) return;
    const { key, token, managed, signature } = saveSignature(s);
    if (key === "" && token === "") return;
    void this.autoSave(signature, managed, key, token);
  }

  /** The finish step's Retry after a failed save: the save alone, with the state as it is now. */
  retrySave(): Promise<void> {
    const s = this.steps.state;
    if (s.appMode !== "setup" || !s.finishDone || s.providerConfigured || s.isRunning) return Promise.resolve();
    const { key, token, managed, signature } = saveSignature(s);
    if (key === "" && token === "") return Promise.resolve();
    return this.autoSave(signature, managed, key, token);
  }

  private autoSave(signature: string, managed: boolean, key: string, token: string): Promise<void> {
    return this.exclusive(async (start, left) => {
      const { steps } = this;
      steps.status(managed ? "Configuring managed provider..." : "Saving token...");
      // Saving on its own, the watcher never replaces a provider the user chose.
      const saved = managed
        ? await steps.adoptManagedProvider(token, left)
        : await steps.saveProvider(start.selectedProvider, key, start.selectedModel, null, left);
      // Signed out meanwhile: what it saved is not the next user's wizard's to count.
      if (left()) return;
      if (saved) {
        this.lastSavedSignature = signature;
        steps.deps.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: true });
        // A key typed on while the save ran is not saved yet: leave the saved
        // mark clear so the watcher saves the newer key once this run ends.
        if (saveSignature(steps.state).signature === signature) {
          steps.deps.dispatch({ type: "SET_PROVIDER_SAVED", providerSaved: true });
        }
        steps.status(managed ? "Managed provider configured." : "Provider token saved.");
      } else {
        steps.status("Could not save token. See logs for details.", true);
      }
    });
  }
}
