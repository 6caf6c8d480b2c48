// The one chat run this page started over the gateway: "chat.send", then the
// run's "chat" events into the store, guarded by timers so that a reply that
// never arrives as events is still found in the history and a chat never stays
// busy for ever.

import { callBackend, createLogger, errorText, LogSample } from "@/lib/backend";
import {
  contentImages,
  contentText,
  convertHistoryEntries,
  GatewayNoAnswerError,
  isObject,
  normaliseHistory,
  type GatewayClient,
  type GatewayState,
} from "@/lib/gateway";
import { newChatId } from "@/lib/session-keys";
import { ownString } from "@/lib/text-pieces";
import { markLongText, TextHash, type AppAction, type AppState, type ChatMessage, type StreamingPhase } from "@/state";

const log = createLogger("gateway", "use-gateway");

/** Every wait of the run tracking; tests scale them down or drive them with a fake clock. */
export const RUN_TIMING = {
  watchdogMs: 120_000,
  probeMs: 5_000,
  inactivityMs: 1_500,
  busyPollMs: 3_000,
  firstTextMs: 3_000,
  transcriptWindowSecs: 30,
  /**
   * Deltas that arrive within this long are taken together: each one leaves
   * the stream as its own text would (see `takeDeltas`), so only the last
   * matters, and a gateway sending thousands a second costs the page one
   * update a frame instead of one per delta.
   */
  deltaBatchMs: 16,
};

export const LOST_CONNECTION_ERROR = "Lost connection to Tidewell while waiting for a response. Please try again.";
const HISTORY_LIMIT = 1_000;
/** A user entry this much older than the send is an earlier message of the same text. */
const SENT_AT_SLACK_MS = 2_000;

/**
 * "chat.send" got no answer and the gateway may have the message: it is not
 * sent by another road, which could make it two.
 */
export class UnconfirmedSendError extends Error {
  constructor() {
    super("Tidewell did not confirm that it got the message, so it was not sent another way. If no reply comes, send it again.");
  }
}

/** Whether the gateway has a message it gave no answer for: found, not there, or no way to tell. */
type Delivery = "taken" | "absent" | "unknown";

type SendParams = {
  sessionKey: string;
  message: string;
  deliver: false;
  idempotencyKey: string;
  attachments?: unknown[];
};

export interface RunTarget {
  sessionKey: string;
  activeChatId: string;
}

export interface RunTrackerHost {
  getState(): AppState;
  dispatch(action: AppAction): void;
  client(): GatewayClient | null;
  /**
   * Reloads the run's (else the active chat's) history; the generation
   * defaults to that chat's current one. Settles with the loaded messages
   * (null when nothing was loaded).
   */
  reloadHistory(reason: string, generation?: number): Promise<ChatMessage[] | null> | void;
  /** A chat event with a payload arrived. */
  onSessionActivity(): void;
}

interface ChatEventPayload {
  runId?: unknown;
  sessionKey?: unknown;
  state?: unknown;
  message?: unknown;
  errorMessage?: unknown;
}

type Timer = ReturnType<typeof setTimeout>;

const TOOL_PARTS = new Set(["toolCall", "tool_call", "tool_use"]);

/** The phase a delta's content shows: tools at work, text arriving, or thinking. */
export function phaseOf(content: unknown): StreamingPhase {
  if (typeof content === "string") return content !== "" ? "receiving" : null;
  if (!Array.isArray(content)) return null;
  const types = new Set(content.map((part) => (part && typeof part === "object" ? (part as { type?: unknown }).type : null)));
  if ([...TOOL_PARTS].some((type) => types.has(type))) return "working";
  if (types.has("text")) return "receiving";
  if (types.has("thinking")) return "thinking";
  return null;
}

/** Whether an event's session key stands for the expected one ("main" is the default agent's main chat). */
export function sessionMatches(eventKey: string, expected: string): boolean {
  const key = eventKey.trim();
  if (key === "") return false;
  return key === expected || (key === "main" && expected === "agent:main:main");
}

const textOrNull = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);

const lastIsAssistant = (messages: ChatMessage[]) => messages.at(-1)?.role === "assistant";

export class RunTracker {
  private awaiting = false;
  private runId: string | null = null;
  /** The gateway run an empty final let go of: still the one to stop, and not someone else's run. */
  private heldRunId: string | null = null;
  private runChat: string | null = null;
  private runSession: string | null = null;
  private runTarget: RunTarget | null = null;
  private gotEvent = false;
  private gotText = false;
  private resolvedRunId: string | null = null;
  private externalRunId: string | null = null;
  /** The text streamed so far: the last delta's whole text. */
  private lastFull = "";
  /** The streamed text hashed as it came: its message, once final, has its mark at once (see TextHash). */
  private streamedHash = new TextHash();
  private rearmCount = 0;
  /** The chat that shows the lost-connection error until the gateway is back. */
  private lostChat: string | null = null;
  private watchdogNumber = 0;
  private watchdog: Timer | null = null;
  private probe: Timer | null = null;
  private inactivity: Timer | null = null;
  private busyPoll: ReturnType<typeof setInterval> | null = null;
  private firstText: Timer | null = null;
  /** Events that may come without end (another chat's, another run's) are logged as a sample. */
  private readonly filteredLog = new LogSample();
  private readonly acceptedLog = new LogSample();
  private readonly runIdLessLog = new LogSample();
  private readonly lateLog = new LogSample();
  /** The contents of the run's deltas not taken yet, oldest first, and their chat. */
  private waitingDeltas: unknown[] = [];
  private waitingChat = "";
  private deltaBatch: Timer | null = null;
  private watchdogDue = false;
  /** Counts the sends: a send whose number is no longer the last one was taken over by a newer. */
  private sendNumber = 0;

  constructor(private readonly host: RunTrackerHost) {}

  /** The chat and session of the awaited run, for history reloads. */
  run(): { chatId: string; sessionKey: string } | null {
    const chatId = this.runTarget?.activeChatId ?? this.runChat;
    if (chatId === null) return null;
    return { chatId, sessionKey: this.runSession ?? "" };
  }

  isAwaiting(): boolean {
    return this.awaiting;
  }

  private state(): AppState {
    return this.host.getState();
  }

  private activeSessionKey(): string {
    const state = this.state();
    return state.chats[state.activeChatId]?.sessionKey ?? "";
  }

  private targetChat(): string {
    return this.runTarget?.activeChatId ?? this.runChat ?? this.state().activeChatId;
  }

  private connectedClient(): GatewayClient | null {
    const client = this.host.client();
    return client && client.getState() === "connected" ? client : null;
  }

  async sendChatMessage(message: string, attachments?: unknown[], target?: RunTarget): Promise<void> {
    this.takeDeltas();
    const client = this.connectedClient();
    if (!client) {
      log.warn("Cannot send message: gateway not connected");
      throw new Error("Gateway not connected");
    }
    const chatId = target?.activeChatId ?? this.state().activeChatId;
    if (this.awaiting && this.runChat !== null && this.runChat !== chatId) this.releaseReplacedRun(this.runChat);
    this.runTarget = target ?? null;
    const sessionKey = target?.sessionKey || this.activeSessionKey();
    const idempotencyKey = newChatId();
    const count = attachments?.length ?? 0;
    // Lengths and ids only: the message is the user's own text.
    log.info(`Sending chat message: length=${message.length} session=${sessionKey} key=${idempotencyKey} attachments=${count}`);
    this.startStream();
    this.awaiting = true;
    this.runId = idempotencyKey;
    this.heldRunId = null;
    this.runChat = chatId;
    this.runSession = sessionKey;
    this.gotEvent = false;
    this.gotText = false;
    this.resolvedRunId = null;
    this.cancelTimers();
    const sendNumber = ++this.sendNumber;
    const params: SendParams = { sessionKey, message, deliver: false, idempotencyKey, ...(count > 0 && { attachments }) };
    try {
      const answer = await this.requestSend(client, params, sendNumber);
      const runId = textOrNull(answer?.runId);
      if (runId && runId !== this.runId && this.runId === idempotencyKey) {
        log.info(`chat.send acknowledged with runId=${runId}`);
        this.runId = runId;
      }
    } catch (error) {
      if (sendNumber === this.sendNumber) {
        this.runTarget = null;
        this.endRun();
        this.clearRunIds();
        this.gotEvent = false;
      }
      throw error;
    }
    // Taken over by a newer send, or its events have ended it already.
    if (sendNumber !== this.sendNumber || !this.awaiting) return;
    this.probe = setTimeout(() => void this.silentProbe(), RUN_TIMING.probeMs);
    this.armWatchdog();
    this.busyPoll = setInterval(() => void this.pollHistory(), RUN_TIMING.busyPollMs);
    this.firstText = setTimeout(() => {
      this.firstText = null;
      this.takeDeltas();
      if (!this.awaiting || this.gotText) return;
      this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId: this.targetChat(), phase: "working" });
      log.info("No text deltas received — switching to working phase");
    }, RUN_TIMING.firstTextMs);
  }

  /**
   * "chat.send". When it gets no answer the gateway may have the message
   * anyway (a busy page can miss an answer that came): the session's history
   * tells. Only where the message is not there is it sent again, with the same
   * key, for which the gateway answers with the run it started for it, never a
   * second one. A send that may have been taken but cannot be confirmed
   * throws UnconfirmedSendError: no other road may carry it.
   */
  private async requestSend(
    client: GatewayClient,
    params: SendParams,
    sendNumber: number,
  ): Promise<{ runId?: unknown; status?: unknown } | null> {
    const sentAt = Date.now();
    for (let attempt = 1; ; attempt++) {
      try {
        const answer = await client.request<{ runId?: unknown; status?: unknown } | null>("chat.send", params);
        if (attempt > 1) log.info(`chat.send sent again with the same key: status=${textOrNull(answer?.status) ?? "none"}`);
        return answer;
      } catch (error) {
        // Refused, or never sent: not the gateway's.
        if (!(error instanceof GatewayNoAnswerError)) throw error;
        log.warn(`chat.send got no answer (${errorText(error)}); looking for the message in the session's history`);
      }
      const delivery = await this.deliveryOf(params, sendNumber, sentAt);
      log.info(`chat.send without an answer: the message is ${delivery === "taken" ? "with the gateway" : delivery === "absent" ? "not in the history" : "of unknown fate"}`);
      if (delivery === "taken") return null;
      if (delivery === "unknown") throw new UnconfirmedSendError();
      // A second send that got no answer may still be taken: no other road then.
      if (attempt === 2) throw new UnconfirmedSendError();
      const again = this.connectedClient();
      if (!again) throw new Error("Gateway did not take the message");
      client = again;
    }
  }

  /** Whether the gateway has the message of a send it gave no answer for. */
  private async deliveryOf(params: SendParams, sendNumber: number, sentAt: number): Promise<Delivery> {
    const ours = () => sendNumber === this.sendNumber;
    // Its events came: the gateway runs it. Ended without them (the
    // connection lost, the user's stop): nothing more to learn here.
    if (ours() && this.gotEvent) return "taken";
    if (!ours() || !this.awaiting) return "unknown";
    const client = this.connectedClient();
    if (!client) return "unknown";
    let entries: unknown[];
    try {
      const answer = await client.request<{ messages?: unknown } | null>("chat.history", { sessionKey: params.sessionKey, limit: HISTORY_LIMIT });
      entries = Array.isArray(answer?.messages) ? answer.messages : [];
    } catch (error) {
      log.warn(`chat.send check in the history failed: ${errorText(error)}`);
      return "unknown";
    }
    if (ours() && this.gotEvent) return "taken";
    const text = contentText(params.message, false);
    const found = convertHistoryEntries(entries).some(
      (m) => m.role === "user" && m.text === text && m.timestamp !== undefined && m.timestamp >= sentAt - SENT_AT_SLACK_MS,
    );
    return found ? "taken" : "absent";
  }

  /** Stops the run on screen at once and asks the gateway to stop it too. */
  abortChat(): void {
    this.takeDeltas();
    const client = this.connectedClient();
    const runId = this.runId ?? (this.awaiting ? this.heldRunId : null);
    if (client && runId) {
      // The run's own session: the user may have switched chats since sending.
      const sessionKey = this.runSession || this.activeSessionKey();
      client.request("chat.abort", { sessionKey, runId }).catch((error) => {
        log.warn(`chat.abort RPC failed (best-effort): ${errorText(error)}`);
      });
    }
    const chatId = this.targetChat();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    const partial = this.lastFull.trim();
    if (partial !== "") {
      this.host.dispatch({
        type: "PUSH_MESSAGE",
        chatId,
        message: { role: "assistant", text: partial, timestamp: Date.now(), stopped: true },
      });
      this.host.reloadHistory("post-abort-manual");
    } else {
      this.host.reloadHistory("post-abort");
    }
    if (runId) this.resolvedRunId = runId;
    this.clearRun();
    this.gotEvent = false;
    this.endRun();
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    log.info("abortChat: run aborted by user");
  }

  handleStateChange(next: GatewayState): void {
    this.takeDeltas();
    log.info(`gateway state: ${next}`);
    if (next === "connected" && this.lostChat !== null) {
      // Back again: the history reload that follows shows what the run left.
      this.host.dispatch({ type: "CLEAR_CHAT_ERROR_IF", chatId: this.lostChat, error: LOST_CONNECTION_ERROR });
      this.lostChat = null;
    }
    if (next !== "disconnected" || !this.awaiting) return;
    const chatId = this.targetChat();
    this.lostChat = chatId;
    this.endRun();
    this.clearRun();
    this.gotEvent = false;
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: LOST_CONNECTION_ERROR });
  }

  handleEvent(name: string, payload: unknown): void {
    if (name !== "chat" || payload === null || payload === undefined) return;
    this.host.onSessionActivity();
    if (typeof payload !== "object") return;
    const event = payload as ChatEventPayload;
    const eventRunId = textOrNull(event.runId);
    const eventSession = typeof event.sessionKey === "string" ? event.sessionKey : "";
    const state = typeof event.state === "string" ? event.state : "";
    const expected = this.runTarget?.sessionKey ?? this.activeSessionKey();
    const runMatched = this.runId !== null && eventRunId === this.runId;
    const sessionMatched = sessionMatches(eventSession, expected);
    if (!sessionMatched && !runMatched) {
      if (eventSession.trim() !== "" && this.filteredLog.take())
        log.log(`Chat event filtered: session=${eventSession} expected=${expected}${this.filteredLog.tally()}`);
      return;
    }
    if (!sessionMatched && this.acceptedLog.take())
      log.info(`Accepted run-matched chat event from session ${eventSession}${this.acceptedLog.tally()}`);
    if (this.runId !== null) {
      if (eventRunId === null) {
        if (this.runIdLessLog.take())
          log.log(`Ignoring runId-less chat event while local run is active${this.runIdLessLog.tally()}`);
        return;
      }
      if (eventRunId !== this.runId) {
        if (state === "final") this.host.reloadHistory("external-final");
        return;
      }
    }
    if (eventRunId !== null && eventRunId === this.resolvedRunId) {
      if (this.lateLog.take()) log.log(`Ignoring late event for resolved run${this.lateLog.tally()}`);
      return;
    }
    const message = isObject(event.message) ? event.message : null;
    if (message?.model === "delivery-mirror") {
      if (state === "final") this.host.reloadHistory("delivery-mirror-final");
      return;
    }
    const chatId = this.targetChat();
    this.gotEvent = true;
    // A message may also be a bare text, which is then the content itself.
    const content = message ? (message.content ?? message) : event.message;
    if (state === "delta") {
      this.queueDelta(chatId, content);
      // Re-armed with the batch: a timer per delta would cost more than the delta.
      this.watchdogDue ||= this.watchdog !== null;
    } else {
      this.takeDeltas();
      if (this.watchdog !== null) this.armWatchdog();
    }
    const known = eventRunId === this.externalRunId || eventRunId === this.heldRunId;
    if (this.runId === null && state === "delta" && eventRunId !== null && !known) {
      // A run this page did not start: a message that came in through a channel.
      this.externalRunId = eventRunId;
      this.host.reloadHistory("external-channel-delta");
    }
    if (state === "final") this.onFinal(chatId, content);
    else if (state === "error") this.onError(chatId, textOrNull(event.errorMessage) ?? "Tidewell error");
    else if (state === "aborted") this.onAborted(chatId);
  }

  /** Keeps a delta for the next batch; deltas of another chat waiting are taken first. */
  private queueDelta(chatId: string, content: unknown): void {
    if (this.waitingDeltas.length > 0 && chatId !== this.waitingChat) this.takeDeltas();
    this.waitingChat = chatId;
    this.waitingDeltas.push(content);
    this.deltaBatch ??= setTimeout(() => this.takeDeltas(), RUN_TIMING.deltaBatchMs);
  }

  /**
   * Applies the waiting deltas as one. Each delta sets the phase its content
   * shows (when it shows one) and makes its text (when it has one) the
   * stream, by a tail appended or by the whole replaced: after any run of
   * them the stream is the last text and the phase the last one shown, which
   * is what this applies, reading only those two contents.
   */
  private takeDeltas(): void {
    if (this.deltaBatch !== null) clearTimeout(this.deltaBatch);
    this.deltaBatch = null;
    const waiting = this.waitingDeltas;
    if (waiting.length === 0) return;
    this.waitingDeltas = [];
    if (this.watchdogDue && this.watchdog !== null) this.armWatchdog();
    this.watchdogDue = false;
    let phase: StreamingPhase = null;
    for (let i = waiting.length - 1; i >= 0 && phase === null; i--) phase = phaseOf(waiting[i]);
    let text = "";
    for (let i = waiting.length - 1; i >= 0 && text === ""; i--) text = contentText(waiting[i]);
    this.onDelta(this.waitingChat, phase, text);
  }

  private onDelta(chatId: string, phase: StreamingPhase, text: string): void {
    if (phase !== null) this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase });
    if (text === "") return;
    this.gotText = true;
    this.cancel("firstText");
    if (text.startsWith(this.lastFull) && text.length > this.lastFull.length) {
      // Of its own: a slice would keep this delta's whole text alive for as
      // long as the reply streams, one whole text for every delta.
      const tail = this.lastFull === "" ? text : ownString(text.slice(this.lastFull.length));
      this.host.dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta: tail });
      this.streamedHash.add(tail);
    } else if (text !== this.lastFull) {
      this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
      this.host.dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta: text });
      this.startStream(text);
    }
    this.lastFull = text;
    this.cancel("inactivity");
    this.inactivity = setTimeout(() => {
      this.inactivity = null;
      this.takeDeltas();
      if (!this.awaiting) return;
      this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId: this.targetChat(), phase: "working" });
      log.info("Delta inactivity detected — switching to working phase");
      this.host.reloadHistory("inactivity-poll");
    }, RUN_TIMING.inactivityMs);
  }

  private onFinal(chatId: string, content: unknown): void {
    this.cancel("inactivity");
    const text = contentText(content) || this.lastFull;
    const { images } = contentImages(content);
    if (text.trim() === "" && images.length === 0 && this.awaiting) {
      // A tool step ended; the run goes on and its later events match by session.
      this.startStream();
      if (this.runId !== null) this.heldRunId = this.runId;
      this.runId = null;
      this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
      this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: "working" });
      return;
    }
    const streamed = { text: this.lastFull, hash: this.streamedHash };
    this.endRun();
    this.clearRun();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    if (text.trim() !== "" || images.length > 0) {
      const reply: ChatMessage = { role: "assistant", text: text.trim(), timestamp: Date.now(), provisional: true };
      if (images.length > 0) reply.images = images;
      // The final mostly repeats the streamed text: hashed already, not read again as the reply lands.
      if (reply.text === streamed.text) markLongText(reply, streamed.hash);
      this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message: reply });
    }
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
    this.host.reloadHistory("post-final");
  }

  /**
   * One run is followed at a time: a send in another chat while one is
   * awaited takes the tracking over, and the events of the run left behind
   * are filtered out from then on. Its chat stops waiting for them (busy, with
   * its stream) instead of staying busy for good; its reply comes with its
   * history.
   */
  private releaseReplacedRun(chatId: string): void {
    log.info(`A send in another chat takes the run over; chat ${chatId} stops waiting for its reply`);
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
  }

  private onError(chatId: string, message: string): void {
    this.endRun();
    this.clearRun();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    const reply: ChatMessage = { role: "assistant", text: `Error: ${message}`, timestamp: Date.now(), errorReply: true };
    this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message: reply });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
    this.host.reloadHistory("post-error");
  }

  private onAborted(chatId: string): void {
    this.endRun();
    this.clearRun();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.reloadHistory("post-abort");
  }

  /** After a sequence gap: the reply may be in the history already. */
  handleGap(): void {
    this.takeDeltas();
    if (!this.awaiting) return;
    const runId = this.runId ?? this.heldRunId;
    void this.settleFromHistory("gap", () => this.awaiting, (chatId, messages, generation) => {
      this.takeDeltas();
      this.resolvedRunId = runId;
      this.clearRun();
      this.endRun();
      this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
      this.host.dispatch({ type: "SET_CHAT_MESSAGES", chatId, messages, generation });
      this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
      this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
    });
  }

  private async silentProbe(): Promise<void> {
    this.probe = null;
    this.takeDeltas();
    if (!this.awaiting || this.gotEvent || !this.connectedClient()) return;
    const runId = this.runId ?? this.heldRunId;
    await this.settleFromHistory("probe", () => this.awaiting && !this.gotEvent, (chatId, messages, generation) => {
      log.info("Silent probe found the reply in the history");
      this.endSilentRun(runId, chatId, { messages, generation });
    });
  }

  /**
   * The busy poll reloads the history; while no event of the run has come,
   * a reply it finds there ends the run, as the probe's would.
   */
  private async pollHistory(): Promise<void> {
    this.takeDeltas();
    if (!this.awaiting) return;
    const runId = this.runId ?? this.heldRunId;
    const chatId = this.runChat ?? this.state().activeChatId;
    const generation = this.state().chats[chatId]?.generation ?? 0;
    const messages = await this.host.reloadHistory("busy-poll");
    if (!messages || !this.awaiting || this.gotEvent || (this.runId ?? this.heldRunId) !== runId) return;
    if ((this.state().chats[chatId]?.generation ?? 0) !== generation || !lastIsAssistant(messages)) return;
    log.info("Busy poll found the reply in the history");
    this.endSilentRun(runId, chatId);
  }

  /** Ends a run whose reply was found in the history instead of arriving as events. */
  private endSilentRun(runId: string | null, chatId: string, loaded?: { messages: ChatMessage[]; generation: number }): void {
    this.takeDeltas();
    this.resolvedRunId = runId;
    this.clearRun();
    this.endRun();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    if (loaded) this.host.dispatch({ type: "SET_CHAT_MESSAGES", chatId, ...loaded });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
  }

  /**
   * Reads the run's session history; when the run is still waiting, its chat
   * unchanged and the newest entry the assistant's, the reply was missed and
   * `settle` ends the run with that history.
   */
  private async settleFromHistory(
    why: "probe" | "gap",
    stillWaiting: () => boolean,
    settle: (chatId: string, messages: ChatMessage[], generation: number) => void,
  ): Promise<void> {
    const client = this.connectedClient();
    if (!client) return;
    const state = this.state();
    const chatId = this.runChat ?? state.activeChatId;
    const generation = state.chats[chatId]?.generation ?? 0;
    const sessionKey = this.runSession || this.activeSessionKey();
    try {
      const answer = await client.request<{ messages?: unknown } | null>("chat.history", { sessionKey, limit: HISTORY_LIMIT });
      const entries = Array.isArray(answer?.messages) ? answer.messages : [];
      const messages = normaliseHistory(entries);
      const unchanged = (this.state().chats[chatId]?.generation ?? 0) === generation;
      if (stillWaiting() && unchanged && lastIsAssistant(messages)) settle(chatId, messages, generation);
    } catch (error) {
      log.warn(`${why === "gap" ? "Gap recovery history load failed: " : "Silent probe failed: "}${errorText(error)}`);
    }
  }

  private armWatchdog(): void {
    this.cancel("watchdog");
    const number = ++this.watchdogNumber;
    this.watchdog = setTimeout(() => {
      this.watchdog = null;
      void this.watchdogFired(number);
    }, RUN_TIMING.watchdogMs);
  }

  private async watchdogFired(number: number): Promise<void> {
    this.takeDeltas();
    if (!this.awaiting) return;
    const sessionKey = (this.runSession || this.activeSessionKey()).trim();
    if (sessionKey === "") {
      log.warn("Busy timeout: no session key, clearing chatBusy");
      this.clearBusy();
      return;
    }
    const current = () => number === this.watchdogNumber && this.awaiting;
    try {
      const active = await callBackend<boolean>("is_session_transcript_active", {
        sessionKey,
        withinSecs: RUN_TIMING.transcriptWindowSecs,
      });
      if (!current()) return;
      if (active === true) {
        this.rearmCount += 1;
        this.host.dispatch({ type: "SET_WORKING_REARM_COUNT", chatId: this.targetChat(), count: this.rearmCount });
        log.info(`Busy timeout: transcript still active, re-arming (rearm #${this.rearmCount})`);
        this.armWatchdog();
      } else {
        log.warn("Gateway busy timeout — transcript idle, clearing chatBusy");
        this.clearBusy();
      }
    } catch (error) {
      if (!current()) return;
      log.warn(`Busy timeout: transcript check failed (${errorText(error)}), clearing chatBusy`);
      this.clearBusy();
    }
  }

  private clearBusy(): void {
    this.takeDeltas();
    const chatId = this.targetChat();
    this.clearRun();
    this.endRun();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: null });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.reloadHistory("post-timeout");
  }

  /** Awaiting false, rearm count 0, every timer cancelled (the deltas before taken). */
  private endRun(): void {
    this.takeDeltas();
    this.awaiting = false;
    this.rearmCount = 0;
    this.cancelTimers();
  }

  /** The stream starts again from `text`: the text so far, and its hash. */
  private startStream(text = ""): void {
    this.streamedHash = new TextHash();
    this.streamedHash.add(text);
    this.lastFull = text;
  }

  private clearRunIds(): void {
    this.runId = null;
    this.runChat = null;
    this.runSession = null;
    this.startStream();
  }

  private clearRun(): void {
    this.runTarget = null;
    this.clearRunIds();
  }

  private cancel(which: "watchdog" | "probe" | "inactivity" | "firstText"): void {
    const timer = this[which];
    if (timer !== null) clearTimeout(timer);
    this[which] = null;
  }

  private cancelTimers(): void {
    this.cancel("watchdog");
    this.cancel("probe");
    this.cancel("inactivity");
    this.cancel("firstText");
    if (this.busyPoll !== null) clearInterval(this.busyPoll);
    this.busyPoll = null;
  }

  dispose(): void {
    if (this.deltaBatch !== null) clearTimeout(this.deltaBatch);
    this.deltaBatch = null;
    this.waitingDeltas = [];
    this.endRun();
  }
}
