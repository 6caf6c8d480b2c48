// Connecting the messaging channels: WhatsApp by a QR-code login the backend
// runs and streams, Telegram by a bot token and pairing approvals; allow-lists,
// log-out, and which channels are already connected. Everything reports
// through the store's channel fields and status line.

import {
  callBackend,
  checkTelegramConfigured,
  errorText,
  listTelegramPairing,
  logoutChannel,
  restartTidewellGateway,
  runWhatsappLogin,
} from "@/lib/backend";
import { parsePairingListOutput } from "./pairing";
import { asResult, withLineFeed, type SetupSteps } from "./setup-steps";

export const PAIRING_POLL_MS = 3_000;

export const INVALID_BOT_TOKEN = "Invalid bot token. Double-check the token from @BotFather.";
/** How the backend begins a token check that got no verdict from Telegram (offline, a proxy, Telegram failing). */
export const TELEGRAM_UNREACHABLE = "Could not reach Telegram: ";

/** The backend's own words when Telegram could not be asked; null when Telegram refused the token or the step failed otherwise. */
function unreachableTelegram(output: string): string | null {
  const text = output.trim();
  return text.startsWith(TELEGRAM_UNREACHABLE) ? text : null;
}

const LINKED_PHRASES = ["\u2705", "web session ready", "successfully linked", "linked after restart"];

/** Whether a chunk of login output says the phone is linked. */
export function isWhatsAppLinked(chunk: string): boolean {
  const text = chunk.toLowerCase();
  return LINKED_PHRASES.some((phrase) => text.includes(phrase));
}

interface ChannelCheck {
  linked?: boolean;
  configured?: boolean;
  allowFrom?: unknown;
}

const allowListOf = (answer: ChannelCheck | null | undefined) =>
  typeof answer?.allowFrom === "string" ? answer.allowFrom : "";

const ignore = () => undefined;

export class ChannelFlows {
  private whatsappCancelled = false;
  /** The plugin cycle after a link runs once per login. */
  private pluginCycleDone = false;
  private relinking = false;
  /** A login the backend runs for this page: a sign-out stops it. */
  private whatsappLoginActive = false;
  /**
   * Logins stopped by a cancel or a sign-out whose end has not come yet: each
   * ends with one whatsapp-done or whatsapp-error, which is theirs, not that
   * of a login started since.
   */
  private stoppedLoginsToEnd = 0;
  private telegramCancelled = false;
  /** Each Telegram set-up's number; a cancel or sign-out moves on, so a run still under way knows it was left. */
  private telegramRun = 0;
  /** The number of the set-up started last. */
  private telegramLatestStart = 0;
  /** The log-out of a cancelled set-up: a new set-up adds its channel only after it. */
  private telegramUndo: Promise<unknown> = Promise.resolve();
  /** Moves on at each sign-out (or way back into a fresh wizard). */
  private session = 0;
  private rejectedCodes = new Set<string>();

  constructor(private readonly steps: SetupSteps) {}

  private get dispatch() {
    return this.steps.deps.dispatch;
  }

  private get log() {
    return this.steps.deps.log;
  }

  private setChannelRunning(channel: string, running: boolean): void {
    this.dispatch({ type: "SET_CHANNEL_RUNNING", channel, running });
  }

  private async restartGatewayOnce(): Promise<void> {
    if (this.pluginCycleDone) return;
    this.pluginCycleDone = true;
    const session = this.session;
    this.log.info("restartGatewayOnce: killing login CLI + cycling WhatsApp plugin enabled");
    await callBackend("stop_whatsapp_login").catch(ignore);
    // Linked, but the channel works only once its plugin is switched on again:
    // a switch that failed is told where the success was.
    let failure: string | null = null;
    try {
      const answer = asResult(await callBackend("enable_bundled_channel_plugins", { channels: ["whatsapp"] }));
      if (answer.exit_code !== 0) failure = answer.output.trim() || `exit code ${answer.exit_code}`;
    } catch (error) {
      failure = errorText(error);
    }
    if (failure === null) return;
    this.log.error(`restartGatewayOnce: enableBundledChannelPlugins failed: ${failure}`);
    // Signed out or cancelled meanwhile: not the next user's or run's to hear.
    if (!this.whatsappCancelled && session === this.session)
      this.steps.status(`WhatsApp is linked, but its plugin could not be switched on: ${failure}`, true);
  }

  private markWhatsAppLinked(): void {
    this.whatsappLoginActive = false;
    this.dispatch({ type: "SET_WHATSAPP_DONE", whatsappDone: true });
    this.dispatch({ type: "SET_WHATSAPP_RELINKING", relinking: false });
    this.setChannelRunning("whatsapp", false);
    this.steps.status("Channel connected successfully.");
  }

  onWhatsAppOutput(payload: unknown): void {
    if (this.whatsappCancelled) return;
    const chunk = typeof payload === "string" ? payload : "";
    if (chunk === "") return;
    this.dispatch({ type: "APPEND_WHATSAPP_OUTPUT", text: chunk });
    if (!isWhatsAppLinked(chunk)) return;
    this.markWhatsAppLinked();
    this.log.info(`WhatsApp linked detected (relink=${this.relinking})`);
    this.relinking = false;
    void this.restartGatewayOnce();
  }

  /** Whether an ending event belongs to a login stopped earlier (and is passed over). */
  private endOfStoppedLogin(): boolean {
    if (this.stoppedLoginsToEnd === 0) return false;
    this.stoppedLoginsToEnd--;
    return true;
  }

  onWhatsAppDone(payload: unknown): void {
    if (this.endOfStoppedLogin() || this.whatsappCancelled) return;
    const code = typeof payload === "number" ? payload : 1;
    const alreadyHandled = this.pluginCycleDone;
    this.log.info(`whatsapp-done: exitCode=${code} alreadyHandled=${alreadyHandled}`);
    this.whatsappLoginActive = false;
    this.setChannelRunning("whatsapp", false);
    if (alreadyHandled) return;
    if (code === 0) {
      this.markWhatsAppLinked();
      void this.restartGatewayOnce();
      return;
    }
    this.log.warn(`WhatsApp login exited with code ${code}`);
    this.steps.status("Channel login exited. Check the output above and try again.", true);
  }

  onWhatsAppError(payload: unknown): void {
    if (this.endOfStoppedLogin() || this.whatsappCancelled) return;
    const text = typeof payload === "string" ? payload : "Unknown error";
    this.log.error(`whatsapp-error: ${text}`);
    this.whatsappLoginActive = false;
    this.setChannelRunning("whatsapp", false);
    this.steps.status(`Channel error: ${text}`, true);
  }

  private startLoginState(allowFrom: string): void {
    this.whatsappLoginActive = true;
    this.dispatch({ type: "SET_WHATSAPP_ALLOW_FROM", allowFrom });
    this.setChannelRunning("whatsapp", true);
    this.dispatch({ type: "CLEAR_WHATSAPP_OUTPUT" });
  }

  async runWhatsAppSetup(allowList?: string): Promise<void> {
    const s = this.steps.state;
    const allowFrom = allowList ?? s.whatsappAllowFrom;
    if (s.whatsappRunning || allowFrom.trim() === "") return;
    this.log.info(`runWhatsAppSetup: starting (relink=${this.relinking})`);
    this.whatsappCancelled = false;
    this.pluginCycleDone = false;
    this.startLoginState(allowFrom);
    this.steps.status("Starting channel login...");
    try {
      await runWhatsappLogin(allowFrom.trim());
      this.steps.status("Scan the QR code with your phone.");
    } catch (error) {
      this.setChannelRunning("whatsapp", false);
      this.steps.status(`Failed to start channel login: ${errorText(error)}`, true);
    }
  }

  async runWhatsAppRelink(): Promise<void> {
    this.log.info("runWhatsAppRelink: starting");
    this.whatsappCancelled = false;
    this.pluginCycleDone = false;
    this.relinking = true;
    const allowFrom = this.steps.state.whatsappAllowFrom;
    this.dispatch({ type: "SET_WHATSAPP_RELINKING", relinking: true });
    try {
      const unlink = asResult(await logoutChannel("whatsapp"));
      if (unlink.exit_code !== 0) {
        this.steps.status(`Failed to unlink: ${unlink.output}`, true);
        this.dispatch({ type: "SET_WHATSAPP_RELINKING", relinking: false });
        return;
      }
      this.dispatch({ type: "RESET_CHANNEL", channel: "whatsapp" });
      this.startLoginState(allowFrom);
      this.steps.status("Relinking \u2014 scan the QR code with your phone.");
      await runWhatsappLogin(allowFrom.trim());
    } catch (error) {
      // As a first link that failed to start: nothing is running any more.
      this.relinking = false;
      this.setChannelRunning("whatsapp", false);
      this.steps.status(`Error relinking: ${errorText(error)}`, true);
      this.dispatch({ type: "SET_WHATSAPP_RELINKING", relinking: false });
    }
  }

  /** Cancelling also stops the login the backend runs, so it cannot link after all. */
  cancelWhatsAppSetup(): void {
    if (this.whatsappLoginActive) this.stoppedLoginsToEnd++;
    this.whatsappCancelled = true;
    this.whatsappLoginActive = false;
    this.setChannelRunning("whatsapp", false);
    this.dispatch({ type: "CLEAR_WHATSAPP_OUTPUT" });
    this.dispatch({ type: "SET_WHATSAPP_ALLOW_FROM", allowFrom: "" });
    this.steps.status("");
    callBackend("stop_whatsapp_login").catch(ignore);
  }

  async runTelegramSetup(botToken?: string): Promise<void> {
    const s = this.steps.state;
    const token = (botToken ?? s.telegramToken).trim();
    if (s.telegramRunning || token === "") return;
    const { steps } = this;
    this.telegramCancelled = false;
    const run = ++this.telegramRun;
    this.telegramLatestStart = run;
    const left = () => run !== this.telegramRun;
    this.dispatch({ type: "SET_TELEGRAM_TOKEN", token });
    this.setChannelRunning("telegram", true);
    steps.status("Verifying bot token...");
    try {
      const verify = asResult(await callBackend("verify_telegram_token", { token }));
      if (left()) return;
      steps.appendLog("\n$ verify telegram token\n");
      steps.appendLog(withLineFeed(verify.output));
      if (verify.exit_code !== 0) {
        steps.status(unreachableTelegram(verify.output) ?? INVALID_BOT_TOKEN, true);
        return;
      }
      steps.status("Configuring Telegram channel...");
      await this.telegramUndo;
      if (left()) return;
      const add = asResult(await callBackend("add_telegram_channel", { token }));
      if (left()) {
        // Cancelled while the channel was being added: it goes again, as a
        // cancel a moment later would have taken it out; unless a set-up
        // started since, whose channel it now is.
        if (add.exit_code === 0 && this.telegramLatestStart === run) this.undoTelegramSetup();
        return;
      }
      steps.appendLog("\n$ tidewell channels add --channel telegram\n");
      steps.appendLog(withLineFeed(add.output));
      if (add.exit_code !== 0) {
        steps.status(unreachableTelegram(add.output) ?? "Telegram channel configuration failed. Check logs and try again.", true);
        return;
      }
      this.dispatch({ type: "SET_TELEGRAM_VALIDATED", validated: true });
      steps.status("Telegram configured. Send your bot a message to complete setup.");
    } catch (error) {
      if (!left()) steps.status(`Failed to connect Telegram: ${errorText(error)}`, true);
    } finally {
      if (!left()) this.setChannelRunning("telegram", false);
    }
  }

  /** One tick of the pairing poll. */
  async pollPairing(): Promise<void> {
    if (this.telegramCancelled) return;
    let answer;
    try {
      answer = asResult(await listTelegramPairing());
    } catch {
      return;
    }
    if (this.telegramCancelled || answer.exit_code !== 0) return;
    const output = answer.output.trim();
    const requests = output === "" ? [] : parsePairingListOutput(output, this.log);
    this.dispatch({
      type: "SET_TELEGRAM_PAIRING_REQUESTS",
      requests: requests.filter((r) => !this.rejectedCodes.has(r.code)),
    });
  }

  private removeRequest(code: string): void {
    const requests = this.steps.state.telegramPairingRequests.filter((r) => r.code !== code);
    this.dispatch({ type: "SET_TELEGRAM_PAIRING_REQUESTS", requests });
  }

  /** Answers the failure text shown in the status, or null once approved. */
  async approveTelegramPairingRequest(code: string): Promise<string | null> {
    const fail = (text: string) => {
      this.steps.status(text, true);
      return text;
    };
    try {
      const answer = asResult(await callBackend("approve_telegram_pairing", { code }));
      if (answer.exit_code !== 0) return fail(answer.output || "Failed to approve pairing request.");
      this.removeRequest(code);
      if (!this.steps.state.telegramDone) {
        this.dispatch({ type: "SET_TELEGRAM_DONE", telegramDone: true });
        this.steps.status("Telegram connected!");
      }
      const configured = await checkTelegramConfigured<ChannelCheck>().catch(() => null);
      const allowFrom = allowListOf(configured);
      if (allowFrom !== "") this.dispatch({ type: "SET_TELEGRAM_ALLOW_FROM", allowFrom });
      return null;
    } catch (error) {
      return fail(`Error approving pairing request: ${errorText(error)}`);
    }
  }

  rejectTelegramPairingRequest(code: string): void {
    this.rejectedCodes.add(code);
    this.removeRequest(code);
  }

  cancelTelegramSetup(): void {
    const wasValidated = this.steps.state.telegramValidated;
    this.telegramCancelled = true;
    this.telegramRun++;
    this.rejectedCodes.clear();
    this.setChannelRunning("telegram", false);
    this.steps.status("");
    this.dispatch({ type: "SET_TELEGRAM_TOKEN", token: "" });
    this.dispatch({ type: "SET_TELEGRAM_PAIRING_REQUESTS", requests: [] });
    this.dispatch({ type: "SET_TELEGRAM_VALIDATED", validated: false });
    if (wasValidated) this.undoTelegramSetup();
  }

  /**
   * Takes the channel a cancelled set-up added out again; the backend also
   * puts back what the set-up changed in the configuration, where it is still
   * as the set-up left it.
   */
  private undoTelegramSetup(): void {
    this.telegramUndo = logoutChannel("telegram").catch(ignore);
  }

  /**
   * Signed out: a WhatsApp login still running stops and its later events are
   * dropped, and a Telegram set-up under way is left as a cancel leaves it,
   * so nothing of this user's set-up reaches the next user's page.
   */
  signedOut(): void {
    this.session++;
    this.rejectedCodes.clear();
    this.telegramRun++;
    if (this.steps.state.telegramRunning) this.setChannelRunning("telegram", false);
    if (!this.whatsappLoginActive) return;
    this.stoppedLoginsToEnd++;
    this.whatsappCancelled = true;
    this.whatsappLoginActive = false;
    callBackend("stop_whatsapp_login").catch(ignore);
  }

  /** The allow-list editor of a channel opens (empty: closes). */
  setEditingAllowlist(channel: string): void {
    this.dispatch({ type: "SET_EDITING_ALLOWLIST", channel });
  }

  /** The frame's cancel binding. */
  cancelChannelSetup(channel: string): void {
    if (channel === "whatsapp") return this.cancelWhatsAppSetup();
    if (channel === "telegram") return this.cancelTelegramSetup();
    this.setChannelRunning(channel, false);
    this.steps.status("");
  }

  async saveChannelAllowlist(channel: string, allowFrom: string): Promise<void> {
    try {
      const answer = asResult(await callBackend("set_channel_allowlist", { channel, allowFrom }));
      if (answer.exit_code !== 0) {
        this.steps.status(`Failed to update allowlist: ${answer.output}`, true);
        return;
      }
      this.dispatch({ type: "SET_EDITING_ALLOWLIST", channel: "" });
      if (channel === "whatsapp") this.dispatch({ type: "SET_WHATSAPP_ALLOW_FROM", allowFrom });
      else if (channel === "telegram") this.dispatch({ type: "SET_TELEGRAM_ALLOW_FROM", allowFrom });
      this.steps.status("Allowlist updated.");
    } catch (error) {
      this.steps.status(`Error updating allowlist: ${errorText(error)}`, true);
    }
  }

  async runChannelLogout(channel: string): Promise<void> {
    this.dispatch({ type: "SET_CHANNEL_DISCONNECTING", channel });
    try {
      const answer = asResult(await logoutChannel(channel));
      if (answer.exit_code === 0) {
        this.dispatch({ type: "RESET_CHANNEL", channel });
        restartTidewellGateway().catch(ignore);
        return;
      }
      this.steps.status(`Failed to disconnect ${channel}. ${answer.output}`, true);
    } catch (error) {
      this.steps.status(`Error disconnecting ${channel}: ${errorText(error)}`, true);
    }
    this.dispatch({ type: "SET_CHANNEL_DISCONNECTING", channel: "" });
  }

  /**
   * Reads which channels are already connected when the settings open.
   * `stillWanted` says whether a Telegram answer still applies when it arrives.
   */
  async checkConnectedChannels(stillWanted: () => boolean): Promise<void> {
    const s = this.steps.state;
    const tasks: Promise<void>[] = [];
    if (!s.whatsappDone) tasks.push(this.checkWhatsAppLinked());
    if (!s.telegramDone) tasks.push(this.checkTelegramConnected(stillWanted));
    await Promise.all(tasks);
  }

  private async checkWhatsAppLinked(): Promise<void> {
    const answer = await callBackend<ChannelCheck>("check_whatsapp_linked").catch(() => null);
    if (!answer?.linked) return;
    this.dispatch({ type: "SET_WHATSAPP_DONE", whatsappDone: true });
    const allowFrom = allowListOf(answer);
    if (allowFrom !== "") this.dispatch({ type: "SET_WHATSAPP_ALLOW_FROM", allowFrom });
  }

  private async checkTelegramConnected(stillWanted: () => boolean): Promise<void> {
    const applies = () => stillWanted() && !this.steps.state.telegramDone;
    const answer = await checkTelegramConfigured<ChannelCheck>().catch(() => null);
    if (!answer?.configured || !applies()) return;
    const allowFrom = allowListOf(answer);
    if (allowFrom !== "") {
      this.dispatch({ type: "SET_TELEGRAM_DONE", telegramDone: true });
      this.dispatch({ type: "SET_TELEGRAM_ALLOW_FROM", allowFrom });
      return;
    }
    let requests: ReturnType<typeof parsePairingListOutput> = [];
    try {
      const list = asResult(await listTelegramPairing());
      if (list.exit_code === 0 && list.output.trim() !== "") requests = parsePairingListOutput(list.output, this.log);
    } catch {
      // The pairing poll looks again.
    }
    if (!applies()) return;
    // A channel configured since a cancel is polled again.
    this.telegramCancelled = false;
    this.dispatch({ type: "SET_TELEGRAM_VALIDATED", validated: true });
    const open = requests.filter((r) => !this.rejectedCodes.has(r.code));
    if (open.length > 0) this.dispatch({ type: "SET_TELEGRAM_PAIRING_REQUESTS", requests: open });
  }
}
