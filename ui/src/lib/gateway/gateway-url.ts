// Where the page's WebSocket goes for a gateway base URL. An unencrypted
// socket is only opened to this machine: the gateway token travels in the
// handshake, and a plain ws:// to another host would show it to the network.

export interface GatewaySettings {
  base_url: string;
  token?: string | null;
}

/** "http://h:p/" → "ws://h:p", "https://…" → "wss://…", anything else gets "ws://" in front. */
export function gatewayUrl(baseUrl: string): string {
  const trimmed = baseUrl.trim().replace(/\/+$/, "");
  if (/^https:\/\//i.test(trimmed)) return `wss://${trimmed.slice("https://".length)}`;
  if (/^http:\/\//i.test(trimmed)) return `ws://${trimmed.slice("http://".length)}`;
  return `ws://${trimmed}`;
}

const LOOPBACK_V4 = /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return host === "localhost" || host === "[::1]" || LOOPBACK_V4.test(host);
}

/** Null when the address may be opened, else why not. */
export function refusedGatewayUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return `Gateway address is not a valid URL: ${url}`;
  }
  if (parsed.protocol === "wss:") return null;
  if (parsed.protocol === "ws:" && isLoopbackHost(parsed.hostname)) return null;
  return `Refusing an unencrypted gateway connection to a host other than this machine: ${url}`;
}

const reported = new Set<string>();

/** Logs each refused address once per page, so a retrying owner does not flood the log. */
export function reportRefusedOnce(reason: string, warn: (message: string) => void): void {
  if (reported.has(reason)) return;
  reported.add(reason);
  warn(reason);
}

/** A request id: a random UUID, else `prefix` + milliseconds (+ a random fragment). */
export function requestId(fallback: () => string): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  return uuid ? uuid() : fallback();
}
