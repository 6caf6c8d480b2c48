// One session's history over a short-lived connection of its own: connect,
// authenticate, ask "chat.history", close. Used where the page's long-lived
// client is not connected, and for previews and the mailbox.

import { createLogger, errorText } from "@/lib/backend";
import type { ChatMessage } from "@/state";
import { buildConnectAuth, forgetDeviceToken, storeDeviceToken, type ConnectAuth } from "./device-identity";
import { CHALLENGE_WAIT_MS, REQUEST_TIMEOUT_MS } from "./gateway-client";
import { gatewayUrl, refusedGatewayUrl, reportRefusedOnce, requestId, type GatewaySettings } from "./gateway-url";
import { convertHistoryEntries } from "./history";
import {
  CLIENT_ID,
  CLIENT_MODE,
  challengeNonce,
  connectParams,
  errorMessageOf,
  FloodGuard,
  FLOODED,
  openWebSocket,
  parseFrame,
  SOCKET_OPEN,
  type SocketFactory,
  type WebSocketLike,
} from "./protocol";

export const ONE_SHOT_DEFAULT_LIMIT = 200;
export const MAX_HISTORY_LIMIT = 1_000;

const log = createLogger("gateway-client", "gateway-client");

export interface RawHistory {
  /** The entries as the gateway sent them. */
  entries: unknown[];
}

export function clampHistoryLimit(limit: number | undefined, fallback: number): number {
  const value = limit === undefined || !Number.isFinite(limit) ? fallback : Math.floor(limit);
  return Math.max(1, Math.min(value, MAX_HISTORY_LIMIT));
}

/** The raw entries of one session; rejects with the failure's text. */
export function fetchRawHistoryOnce(
  settings: GatewaySettings,
  limit?: number,
  sessionKey?: string,
  createSocket: SocketFactory = openWebSocket,
): Promise<RawHistory> {
  const params = { sessionKey: sessionKey || "main", limit: clampHistoryLimit(limit, ONE_SHOT_DEFAULT_LIMIT) };
  const url = gatewayUrl(settings.base_url);
  const refused = refusedGatewayUrl(url);
  if (refused) {
    reportRefusedOnce(refused, log.warn);
    return Promise.reject(new Error(refused));
  }
  return new Promise<RawHistory>((resolve, reject) => {
    new OneShot(settings, params, createSocket(url), resolve, reject);
  });
}

/** Steps up to the conversion; callers remove repeated messages. */
export async function fetchHistoryOnce(
  settings: GatewaySettings,
  limit?: number,
  sessionKey?: string,
  createSocket?: SocketFactory,
): Promise<ChatMessage[]> {
  const { entries } = await fetchRawHistoryOnce(settings, limit, sessionKey, createSocket);
  return convertHistoryEntries(entries);
}

type Waiting = { onOk(payload: unknown): void; onError(message: string): void };

class OneShot {
  private settled = false;
  private connectSent = false;
  private building = false;
  private overallTimer: ReturnType<typeof setTimeout> | null;
  private challengeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly waiting = new Map<string, Waiting>();

  constructor(
    private readonly settings: GatewaySettings,
    private readonly params: { sessionKey: string; limit: number },
    private readonly socket: WebSocketLike,
    private readonly resolve: (history: RawHistory) => void,
    private readonly reject: (error: Error) => void,
  ) {
    this.overallTimer = setTimeout(() => this.finish(new Error("Gateway chat.history timeout")), REQUEST_TIMEOUT_MS);
    socket.onopen = () => {
      this.challengeTimer = setTimeout(() => void this.sendConnect(""), CHALLENGE_WAIT_MS);
    };
    const flood = new FloodGuard();
    socket.onmessage = (event) => {
      if (this.settled) return;
      if (!flood.frame()) return this.handleMessage(event.data);
      log.warn(`${FLOODED} while asking for a history; closing it`);
      this.waiting.clear();
      this.finish(new Error(FLOODED));
    };
    socket.onerror = () => {
      this.finish(new Error("Gateway WebSocket error"));
      this.failWaiting("WebSocket error");
    };
    socket.onclose = () => {
      this.clearTimers();
      if (this.waiting.size > 0) this.failWaiting("Gateway closed");
      else if (!this.connectSent || this.building) this.finish(new Error("Gateway closed"));
    };
  }

  private handleMessage(data: unknown): void {
    const frame = parseFrame(data);
    if (!frame) return;
    if (frame.type === "event") {
      if (frame.event !== "connect.challenge") return;
      if (this.challengeTimer !== null) clearTimeout(this.challengeTimer);
      this.challengeTimer = null;
      void this.sendConnect(challengeNonce(frame));
      return;
    }
    if (frame.type !== "res" || typeof frame.id !== "string") return;
    const entry = this.waiting.get(frame.id);
    if (!entry) return;
    this.waiting.delete(frame.id);
    if (frame.ok === true) entry.onOk(frame.payload);
    else entry.onError(errorMessageOf(frame) || "request failed");
  }

  private async sendConnect(nonce: string): Promise<void> {
    if (this.connectSent || this.building) return;
    this.building = true;
    const token = this.settings.token ?? null;
    let auth: ConnectAuth;
    try {
      auth = await buildConnectAuth({ sharedToken: token, sharedPassword: token, nonce, clientId: CLIENT_ID, clientMode: CLIENT_MODE });
    } catch (error) {
      this.building = false;
      this.finish(new Error(`Failed to prepare gateway device auth: ${errorText(error)}`));
      return;
    }
    this.building = false;
    if (this.socket.readyState !== SOCKET_OPEN || this.connectSent || this.settled) return;
    this.connectSent = true;
    const id = requestId(() => `connect-${Date.now()}`);
    this.send(id, "connect", connectParams(id, auth), {
      onOk: (payload) => {
        storeDeviceToken(auth.deviceIdentity, (payload as { auth?: unknown } | null)?.auth, auth.role);
        this.requestHistory();
      },
      onError: (message) => {
        if (auth.canFallbackToShared) forgetDeviceToken(auth.deviceIdentity, auth.role);
        this.finish(new Error(message));
      },
    });
  }

  private requestHistory(): void {
    const id = requestId(() => `chat-history-${Date.now()}`);
    this.send(id, "chat.history", this.params, {
      onOk: (payload) => {
        const messages = (payload as { messages?: unknown } | null)?.messages;
        this.finish(null, { entries: Array.isArray(messages) ? messages : [] });
      },
      onError: (message) => this.finish(new Error(message)),
    });
  }

  private send(id: string, method: string, params: Record<string, unknown>, waiting: Waiting): void {
    this.waiting.set(id, waiting);
    this.socket.send(JSON.stringify({ type: "req", id, method, params }));
  }

  private failWaiting(reason: string): void {
    const entries = [...this.waiting.values()];
    this.waiting.clear();
    for (const entry of entries) entry.onError(reason);
  }

  private clearTimers(): void {
    if (this.overallTimer !== null) clearTimeout(this.overallTimer);
    if (this.challengeTimer !== null) clearTimeout(this.challengeTimer);
    this.overallTimer = this.challengeTimer = null;
  }

  /** Settles once and always closes the socket, without a close code. */
  private finish(error: Error | null, history?: RawHistory): void {
    this.clearTimers();
    try {
      this.socket.close();
    } catch {
      // Already closed.
    }
    if (this.settled) return;
    this.settled = true;
    if (error) this.reject(error);
    else this.resolve(history!);
  }
}
