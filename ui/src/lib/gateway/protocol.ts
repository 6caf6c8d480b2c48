// The frames both gateway clients speak: one JSON text message each.

import { parseLazily } from "./lazy-frame";
import { isObject } from "./objects";

export const CLIENT_ID = "tidewell-control-ui";
export const CLIENT_MODE = "webchat";
export const PROTOCOL_VERSION = 3;
export const SOCKET_OPEN = 1;

/** The part of the platform's WebSocket the clients use (tests pass a fake). */
export interface WebSocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export type SocketFactory = (url: string) => WebSocketLike;

export const openWebSocket: SocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike;

export interface Frame {
  type?: unknown;
  id?: unknown;
  ok?: unknown;
  payload?: unknown;
  error?: { message?: unknown } | null;
  event?: unknown;
  seq?: unknown;
}

/** The trimmed nonce of a "connect.challenge" event, or "" when it has none. */
export function challengeNonce(frame: Frame): string {
  const nonce = isObject(frame.payload) ? frame.payload.nonce : undefined;
  return typeof nonce === "string" ? nonce.trim() : "";
}

/** The frame as an object, or null for anything that is not a JSON object (long strings read on first use). */
export function parseFrame(data: unknown): Frame | null {
  if (typeof data !== "string") return null;
  try {
    const value: unknown = parseLazily(data);
    return isObject(value) ? (value as Frame) : null;
  } catch {
    return null;
  }
}

/** What the device identity gives the connect request (its `ConnectAuth`). */
export interface ConnectCredentials {
  role: string;
  scopes: readonly string[];
  auth?: { token?: string; password?: string };
  device?: object;
}

export function connectParams(id: string, auth: ConnectCredentials): Record<string, unknown> {
  const platform = typeof navigator !== "undefined" && navigator.platform ? navigator.platform : "unknown";
  return {
    minProtocol: PROTOCOL_VERSION,
    maxProtocol: PROTOCOL_VERSION,
    client: { id: CLIENT_ID, version: "mossling", platform, mode: CLIENT_MODE, instanceId: id },
    role: auth.role,
    scopes: auth.scopes,
    ...(auth.auth && { auth: auth.auth }),
    ...(auth.device && { device: auth.device }),
  };
}

/** The error text of a failed response, or "" when it has none. */
export function errorMessageOf(frame: Frame): string {
  return typeof frame.error?.message === "string" ? frame.error.message : "";
}

/**
 * A gateway that sends frames faster than the page takes them: the web view
 * reads a socket as fast as it can and queues what the page has not taken,
 * without bound, and the page cannot slow it down. No gateway talking to a
 * chat sends this many frames in so short a time; a connection that does is
 * dropped before its backlog grows.
 */
export const FLOOD_FRAMES = 2_000;
export const FLOOD_WINDOW_MS = 250;
export const FLOODED = "Gateway connection flooded";

/** Counts a connection's frames; says when more than FLOOD_FRAMES came within FLOOD_WINDOW_MS. */
export class FloodGuard {
  private windowStart = -Infinity;
  private frames = 0;

  /** One more frame; true when the connection floods. */
  frame(): boolean {
    const now = performance.now();
    if (now - this.windowStart >= FLOOD_WINDOW_MS) {
      this.windowStart = now;
      this.frames = 0;
    }
    return ++this.frames > FLOOD_FRAMES;
  }
}
