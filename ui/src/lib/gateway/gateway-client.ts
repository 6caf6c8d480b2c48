// The page's one long-lived connection to the gateway: the signed connect
// handshake, requests with time limits, events with sequence-gap detection,
// and reconnection with growing delays.

import { createLogger, errorText, LogSample } from "@/lib/backend";
import { buildConnectAuth, forgetDeviceToken, storeDeviceToken, type ConnectAuth } from "./device-identity";
import { gatewayUrl, refusedGatewayUrl, reportRefusedOnce, requestId, type GatewaySettings } from "./gateway-url";
import {
  CLIENT_ID,
  CLIENT_MODE,
  challengeNonce,
  connectParams,
  errorMessageOf,
  FLOOD_FRAMES,
  FLOOD_WINDOW_MS,
  FloodGuard,
  FLOODED,
  openWebSocket,
  parseFrame,
  SOCKET_OPEN,
  type SocketFactory,
  type WebSocketLike,
} from "./protocol";

export type GatewayState = "disconnected" | "connecting" | "connected";

export interface GapInfo {
  expected: number;
  received: number;
}

export type EventListener = (event: string, payload: unknown) => void;
/** Answers true when it has asked for fresh settings; the client then waits for `connect`. */
export type ConnectRejectedListener = (info: { message: string }) => boolean | void;

export const REQUEST_TIMEOUT_MS = 15_000;
/** The waits of requests; tests against a real gateway scale them down. */
export const GATEWAY_CLIENT_TIMING = { requestMs: REQUEST_TIMEOUT_MS };

/**
 * A request that went out and got no answer: it timed out, or the connection
 * it went over closed first. Unlike a refusal, the gateway may have done it.
 */
export class GatewayNoAnswerError extends Error {}
export const CHALLENGE_WAIT_MS = 3_000;
/** After a connection flooded the page: the next attempt waits at least this long. */
export const FLOOD_RETRY_MS = 5_000;
const INITIAL_BACKOFF_MS = 800;
const MAX_BACKOFF_MS = 15_000;

interface Pending {
  onOk(payload: unknown): void;
  onError(message: string): void;
  /** `byClient`: the client itself replaced or closed the socket. */
  onFlush(reason: string, byClient: boolean): void;
  timer: ReturnType<typeof setTimeout>;
}

const log = createLogger("gateway-client", "gateway-client");

function callEach<L extends (...args: never[]) => unknown>(listeners: L[], call: (l: L) => void): void {
  for (const listener of [...listeners]) {
    try {
      call(listener);
    } catch {
      // One failing listener does not keep the others from hearing.
    }
  }
}

export class GatewayClient {
  private ws: WebSocketLike | null = null;
  private config: GatewaySettings | null = null;
  private _state: GatewayState = "disconnected";
  private readonly pending = new Map<string, Pending>();
  private eventListeners: EventListener[] = [];
  private stateListeners: ((state: GatewayState) => void)[] = [];
  private gapListeners: ((gap: GapInfo) => void)[] = [];
  private connectRejectedListeners: ConnectRejectedListener[] = [];
  private awaitingConfigRefresh = false;
  private backoff = INITIAL_BACKOFF_MS;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private challengeTimer: ReturnType<typeof setTimeout> | null = null;
  private connectSent = false;
  private connectNonce: string | null = null;
  private intentionalClose = false;
  private disposed = false;
  private lastSeq: number | null = null;
  /** The gateway decides how many gaps come: each line is a synchronous call into the backend. */
  private readonly gapLog = new LogSample();

  constructor(private readonly createSocket: SocketFactory = openWebSocket) {}

  connect(settings: GatewaySettings): void {
    log.info(`connect: url=${settings.base_url}`);
    this.config = settings;
    this.disposed = false;
    this.intentionalClose = false;
    this.awaitingConfigRefresh = false;
    this.clearReconnect();
    this.closeExisting();
    this.doConnect();
  }

  disconnect(): void {
    this.intentionalClose = true;
    this.clearReconnect();
    const socket = this.ws;
    if (socket) {
      try {
        socket.close();
      } catch {
        // Already closing.
      }
    }
    this.setState("disconnected");
  }

  dispose(): void {
    this.disposed = true;
    this.disconnect();
    this.eventListeners = [];
    this.stateListeners = [];
    this.gapListeners = [];
    this.connectRejectedListeners = [];
  }

  getState(): GatewayState {
    return this._state;
  }

  request<T = unknown>(method: string, params?: Record<string, unknown>): Promise<T> {
    const socket = this.ws;
    const id = newRequestId();
    const frame = JSON.stringify(params === undefined ? { type: "req", id, method } : { type: "req", id, method, params });
    // Lengths only: params carry the user's messages.
    log.log(`request: method=${method} id=${id} bytes=${frame.length}`);
    if (!socket || socket.readyState !== SOCKET_OPEN || this._state !== "connected") {
      return Promise.reject(new Error("Gateway not connected"));
    }
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new GatewayNoAnswerError(`Gateway request timeout: ${method}`));
      }, GATEWAY_CLIENT_TIMING.requestMs);
      this.pending.set(id, {
        onOk: (payload) => resolve(payload as T),
        onError: (message) => reject(new Error(message || "Gateway request failed")),
        onFlush: (reason) => reject(new GatewayNoAnswerError(reason)),
        timer,
      });
      socket.send(frame);
    });
  }

  onEvent(listener: EventListener): () => void {
    return this.addListener(this.eventListeners, listener);
  }

  onStateChange(listener: (state: GatewayState) => void): () => void {
    return this.addListener(this.stateListeners, listener);
  }

  onGap(listener: (gap: GapInfo) => void): () => void {
    return this.addListener(this.gapListeners, listener);
  }

  onConnectRejected(listener: ConnectRejectedListener): () => void {
    return this.addListener(this.connectRejectedListeners, listener);
  }

  private addListener<L>(list: L[], listener: L): () => void {
    list.push(listener);
    return () => {
      const index = list.indexOf(listener);
      if (index >= 0) list.splice(index, 1);
    };
  }

  private setState(next: GatewayState): void {
    if (next === this._state) return;
    log.info(`setState: ${this._state} -> ${next}`);
    this._state = next;
    callEach(this.stateListeners, (l) => l(next));
  }

  private doConnect(): void {
    if (this.disposed || !this.config) return;
    const url = gatewayUrl(this.config.base_url);
    const refused = refusedGatewayUrl(url);
    if (refused) {
      // No socket and no retry: the address will not become acceptable by waiting.
      reportRefusedOnce(refused, log.warn);
      this.setState("disconnected");
      return;
    }
    this.setState("connecting");
    this.connectSent = false;
    this.connectNonce = null;
    let socket: WebSocketLike;
    try {
      socket = this.createSocket(url);
    } catch (error) {
      log.error(`doConnect: cannot open ${url}: ${errorText(error)}`);
      this.setState("disconnected");
      this.scheduleReconnect();
      return;
    }
    this.ws = socket;
    socket.onopen = () => {
      if (socket !== this.ws) return;
      this.clearChallengeTimer();
      this.challengeTimer = setTimeout(() => {
        this.challengeTimer = null;
        if (!this.connectSent) void this.sendConnect(socket);
      }, CHALLENGE_WAIT_MS);
    };
    const flood = new FloodGuard();
    socket.onmessage = (event) => {
      if (socket !== this.ws) return;
      if (flood.frame()) this.dropFlooded(socket);
      else this.handleMessage(socket, event.data);
    };
    socket.onclose = (event) => {
      if (socket !== this.ws) return;
      log.warn(`socket closed: code=${event.code} reason=${event.reason || "none"}`);
      this.ws = null;
      this.clearChallengeTimer();
      this.flushPending("Gateway disconnected", false);
      this.setState("disconnected");
      if (!this.intentionalClose && !this.disposed) this.scheduleReconnect();
    };
    socket.onerror = () => {
      if (socket === this.ws) log.warn("socket error");
    };
  }

  /** Closes a socket that floods the page; its frames still waiting are dropped unread. */
  private dropFlooded(socket: WebSocketLike): void {
    log.warn(`${FLOODED}: more than ${FLOOD_FRAMES} frames within ${FLOOD_WINDOW_MS} ms; closing it`);
    this.ws = null;
    this.clearChallengeTimer();
    try {
      socket.close(4002, "flooded");
    } catch {
      // Already closing.
    }
    this.flushPending("Gateway disconnected", false);
    this.setState("disconnected");
    if (!this.intentionalClose && !this.disposed) this.scheduleReconnect(FLOOD_RETRY_MS);
  }

  private handleMessage(socket: WebSocketLike, data: unknown): void {
    const frame = parseFrame(data);
    if (!frame) return;
    if (frame.type === "event") {
      if (frame.event === "connect.challenge") {
        this.connectNonce = challengeNonce(frame) || null;
        this.clearChallengeTimer();
        if (!this.connectSent) void this.sendConnect(socket);
        return;
      }
      this.checkSequence(frame.seq);
      const name = typeof frame.event === "string" ? frame.event : "";
      callEach(this.eventListeners, (l) => l(name, frame.payload));
      return;
    }
    if (frame.type === "res" && typeof frame.id === "string") {
      const entry = this.pending.get(frame.id);
      if (!entry) return;
      this.pending.delete(frame.id);
      clearTimeout(entry.timer);
      if (frame.ok === true) entry.onOk(frame.payload);
      else entry.onError(errorMessageOf(frame));
    }
  }

  private checkSequence(seq: unknown): void {
    if (typeof seq !== "number") return;
    if (this.lastSeq !== null && seq > this.lastSeq + 1) {
      const gap = { expected: this.lastSeq + 1, received: seq };
      if (this.gapLog.take()) log.warn(`Sequence gap: expected ${gap.expected}, got ${gap.received}${this.gapLog.tally()}`);
      callEach(this.gapListeners, (l) => l(gap));
    }
    this.lastSeq = seq;
  }

  private async sendConnect(socket: WebSocketLike): Promise<void> {
    if (this.connectSent || socket.readyState !== SOCKET_OPEN) return;
    // Marked before the asynchronous signing, so the challenge and the timer cannot both send.
    this.connectSent = true;
    const token = this.config?.token ?? null;
    let auth: ConnectAuth;
    try {
      auth = await buildConnectAuth({
        sharedToken: token,
        sharedPassword: token,
        nonce: this.connectNonce ?? "",
        clientId: CLIENT_ID,
        clientMode: CLIENT_MODE,
      });
    } catch (error) {
      log.error(`sendConnect: failed building device auth context: ${errorText(error)}`);
      if (socket === this.ws) socket.close(4001, "connect auth prep failed");
      return;
    }
    if (socket !== this.ws || socket.readyState !== SOCKET_OPEN) return;
    const id = newRequestId();
    const timer = setTimeout(() => {
      this.pending.delete(id);
      socket.close(4000, "connect timeout");
    }, REQUEST_TIMEOUT_MS);
    this.pending.set(id, {
      onOk: (payload) => this.onConnected(payload, auth),
      onError: (message) => this.onConnectFailed(socket, auth, message || "connect rejected"),
      onFlush: (reason, byClient) => {
        if (!byClient) this.onConnectFailed(socket, auth, reason);
      },
      timer,
    });
    log.info(`sendConnect: id=${id} nonce=${this.connectNonce ? "challenge" : "none"} device=${auth.device ? "yes" : "no"}`);
    socket.send(JSON.stringify({ type: "req", id, method: "connect", params: connectParams(id, auth) }));
  }

  private onConnected(payload: unknown, auth: ConnectAuth): void {
    const granted = (payload as { auth?: unknown } | null)?.auth;
    storeDeviceToken(auth.deviceIdentity, granted, auth.role);
    log.info(`granted_scopes=${grantedScopes(granted)}`);
    this.backoff = INITIAL_BACKOFF_MS;
    this.lastSeq = null;
    this.setState("connected");
  }

  private onConnectFailed(socket: WebSocketLike, auth: ConnectAuth, message: string): void {
    if (this.disposed || this.intentionalClose) return;
    if (auth.canFallbackToShared) forgetDeviceToken(auth.deviceIdentity, auth.role);
    log.warn(`connect rejected: ${message}`);
    let refreshing = false;
    callEach(this.connectRejectedListeners, (l) => {
      if (l({ message }) === true) refreshing = true;
    });
    this.awaitingConfigRefresh = refreshing;
    try {
      socket.close(4001, "connect rejected");
    } catch {
      // The socket is already gone.
    }
  }

  private scheduleReconnect(atLeast = 0): void {
    if (this.disposed || this.intentionalClose) return;
    if (this.awaitingConfigRefresh) {
      log.info("scheduleReconnect: skipped — awaiting config refresh");
      return;
    }
    this.clearReconnect();
    const delay = Math.max(this.backoff, atLeast);
    log.info(`scheduleReconnect: in ${delay} ms`);
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.doConnect();
    }, delay);
    this.backoff = Math.min(this.backoff * 1.7, MAX_BACKOFF_MS);
  }

  /** Replaces the socket without letting its close handler reconnect. */
  private closeExisting(): void {
    const socket = this.ws;
    if (!socket) return;
    this.ws = null;
    this.clearChallengeTimer();
    this.flushPending("Gateway closing", true);
    try {
      socket.close(1000, "client closing");
    } catch {
      // Closing a socket that already failed.
    }
  }

  private flushPending(reason: string, byClient: boolean): void {
    const entries = [...this.pending.values()];
    this.pending.clear();
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.onFlush(reason, byClient);
    }
  }

  private clearReconnect(): void {
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private clearChallengeTimer(): void {
    if (this.challengeTimer !== null) clearTimeout(this.challengeTimer);
    this.challengeTimer = null;
  }
}

const newRequestId = () => requestId(() => `id-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`);

function grantedScopes(auth: unknown): string {
  const scopes = (auth as { scopes?: unknown } | null)?.scopes;
  const texts = Array.isArray(scopes) ? scopes.filter((s): s is string => typeof s === "string") : [];
  return texts.length > 0 ? texts.join(",") : "unknown";
}
