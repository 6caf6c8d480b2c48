// What every setup flow shares: the command log (redacted on its way into the
// store), the status line, the step runner and the provider save.

import type { Dispatch } from "react";
import {
  callBackend,
  errorText,
  getTidewellProfile,
  saveProviderConfig,
  type CommandResult,
  type Logger,
} from "@/lib/backend";
import { MANAGED_MODEL_ID } from "@/lib/build-settings";
import type { AppAction } from "@/state/actions";
import type { AppState } from "@/state/app-state";
import { redactSecrets } from "./redact";

export const MANAGED_PROVIDER_ID = "mossling-managed";
export const managedModelRef = (modelId: string = MANAGED_MODEL_ID) => `${MANAGED_PROVIDER_ID}/${modelId}`;
/** The managed provider's models are written under its own prefix. */
export const isManagedModel = (model: string) => model.startsWith(`${MANAGED_PROVIDER_ID}/`);

export interface SetupDeps {
  dispatch: Dispatch<AppAction>;
  /** The store as it is after every dispatch so far. */
  getState(): AppState;
  log: Logger;
}

/** A backend answer read as a command result, whatever arrived. */
export function asResult(value: unknown): CommandResult {
  const record = value !== null && typeof value === "object" ? (value as Partial<CommandResult>) : {};
  return {
    command: typeof record.command === "string" ? record.command : "",
    output: typeof record.output === "string" ? record.output : "",
    // An answer without an exit code proves nothing went right.
    exit_code: typeof record.exit_code === "number" ? record.exit_code : 1,
  };
}

const never = () => false;

export const withLineFeed = (output: string) =>
  output === "" ? "(no output)\n" : output.endsWith("\n") ? output : `${output}\n`;

/** The restart answered, but the gateway may still be down; then ensure_gateway_running decides. */
export function restartNeedsFollowUp(result: CommandResult): boolean {
  if (result.exit_code !== 0) return true;
  const output = result.output.toLowerCase();
  return ["not loaded", "not running", "not installed"].some((phrase) => output.includes(phrase));
}

export const accountToken = (state: AppState) => state.authSession?.token.trim() ?? "";

export class SetupSteps {
  constructor(readonly deps: SetupDeps) {}

  get state(): AppState {
    return this.deps.getState();
  }

  /** Appends to the on-screen log with every secret the page knows (and the usual shapes) masked. */
  appendLog(text: string): void {
    const s = this.deps.getState();
    const secrets = [s.apiKey, s.authSession?.token ?? "", s.telegramToken];
    this.deps.dispatch({ type: "APPEND_LOG", text: redactSecrets(text, secrets) });
  }

  status(status: string, failed = false): void {
    this.deps.dispatch({ type: "SET_STATUS", status, failed });
  }

  setRunning(isRunning: boolean): void {
    this.deps.dispatch({ type: "SET_RUNNING", isRunning });
  }

  /** The provider's credential and the agents' model are saved: the configuration names a model. */
  markProviderSaved(): void {
    this.deps.dispatch({ type: "SET_PROVIDER_SAVED", providerSaved: true });
    this.deps.dispatch({ type: "SET_PROVIDER_CONFIGURED", configured: true });
  }

  /** Runs one logged step and hands back its result; a throw is logged and passed on. */
  async runStepResult(label: string, action: () => Promise<unknown>): Promise<CommandResult> {
    const started = Date.now();
    this.appendLog(`\n$ ${label}\n`);
    this.appendLog(`[step:start] ${label} at ${new Date(started).toISOString()}\n`);
    let result: CommandResult;
    try {
      result = asResult(await action());
    } catch (error) {
      this.appendLog(`[step:end] ${label} threw after ${Date.now() - started}ms error=${errorText(error)}\n`);
      throw error;
    }
    this.appendLog(withLineFeed(result.output));
    this.appendLog(`exit code: ${result.exit_code}\n`);
    this.appendLog(`[step:end] ${label} exit=${result.exit_code} durationMs=${Date.now() - started}\n`);
    return result;
  }

  /** Runs one logged step; true when it exited with 0. */
  async runStep(label: string, action: () => Promise<unknown>): Promise<boolean> {
    return (await this.runStepResult(label, action)).exit_code === 0;
  }

  /** `left`, where given, tells after each step that the user signed out meanwhile: the steps stop there. */
  async configureManagedProvider(token: string, left: () => boolean = never): Promise<boolean> {
    const authToken = token.trim();
    if (authToken === "") return false;
    const configured = await this.runStep("configure managed provider", () =>
      callBackend("configure_managed_provider", { authToken }),
    );
    if (!configured || left()) return false;
    const model = managedModelRef();
    return this.runStep(`tidewell models set ${model}`, () => saveProviderConfig(model));
  }

  /**
   * The managed provider as set-up configures it on its own (the pipeline and
   * the automatic save), which never replaces a provider the user chose: a
   * primary model of another provider stays as it is, the managed one only
   * gets the current account's token as its key, and only a configuration
   * without a primary model gets the managed provider and its model.
   */
  async adoptManagedProvider(token: string, left: () => boolean = never): Promise<boolean> {
    const authToken = token.trim();
    if (authToken === "") return false;
    let primary: string;
    try {
      const profile = await getTidewellProfile<{ primary_model?: unknown } | null>();
      primary = typeof profile?.primary_model === "string" ? profile.primary_model.trim() : "";
    } catch (error) {
      // Unknown is not "none": what cannot be read is not overwritten.
      this.appendLog(`\nCould not read the configured model: ${errorText(error)}\n`);
      return false;
    }
    if (left()) return false;
    if (primary === "") return this.configureManagedProvider(authToken, left);
    if (!isManagedModel(primary)) {
      this.appendLog(`\nKeeping the configured model ${primary}\n`);
      return true;
    }
    return this.runStep("set managed provider key", () => callBackend("set_managed_provider_key", { authToken }));
  }

  /** Saves the provider's credential and model; true when both are saved. */
  async saveProvider(
    provider: string,
    key: string,
    model: string,
    token?: string | null,
    left: () => boolean = never,
  ): Promise<boolean> {
    if (token && token.trim() !== "" && key.trim() === "") return this.configureManagedProvider(token, left);
    const modelToSave = provider === "gemini" ? model.replace("google-antigravity/", "google/") : model;
    const name = provider === "kimi" ? (model.startsWith("kimi-coding/") ? "kimi-coding" : "moonshot") : provider;
    const credential = async () =>
      (await this.runStep("tidewell onboard --non-interactive", () =>
        callBackend("save_provider_onboard", { provider: name, apiKey: key }),
      )) ||
      (!left() &&
        (await this.runStep("tidewell models auth paste-token", () =>
          callBackend("save_setup_token", { provider: name, token: key }),
        ))) ||
      (!left() &&
        (await this.runStep("write auth-profiles.json", () =>
          callBackend("save_auth_profile", { provider: name, apiKey: key }),
        )));
    const [saved, modelSet] = await Promise.all([
      credential(),
      this.runStep("tidewell models set", () => saveProviderConfig(modelToSave)),
    ]);
    return saved && modelSet;
  }
}
