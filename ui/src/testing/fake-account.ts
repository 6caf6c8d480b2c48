// An in-process account service for Vitest: answers the page's fetch calls
// the way the stand-in service does, and records them.

import { vi } from "vitest";

export const FAKE_ACCOUNT_URL = "https://account.test";

export interface FakeAccountCall {
  method: string;
  path: string;
  authorization: string | null;
  body: unknown;
}

export interface FakeAccount {
  calls: FakeAccountCall[];
  /** token -> user */
  users: Map<string, { id: string; name: string; email: string }>;
  /** Finish the browser sign-in of this nonce: its next poll returns the token. */
  finishSignIn(nonce: string, token: string): void;
  /** Answer every get-session with this status (null: the normal answers). */
  sessionStatus: number | null;
  /** Answer registrations with this status. */
  registerStatus: number;
  /** Fail every request as a network failure. */
  offline: boolean;
  /**
   * Requests whose path begins with one of these are accepted and never
   * answered; they end only when the page aborts them, as a real fetch does.
   */
  hang: string[];
  /** Hung requests ignore the page's abort as well (a fetch that cannot be stopped). */
  hangDeaf: boolean;
  callsTo(path: string): FakeAccountCall[];
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

export function installFakeAccount(): FakeAccount {
  const finished = new Map<string, string>();
  const account: FakeAccount = {
    calls: [],
    users: new Map([["owner-token", { id: "u-1", name: "Owner", email: "owner@example.com" }]]),
    finishSignIn: (nonce, token) => void finished.set(nonce, token),
    sessionStatus: null,
    registerStatus: 200,
    offline: false,
    hang: [],
    hangDeaf: false,
    callsTo: (path) => account.calls.filter((c) => c.path === path),
  };
  vi.stubGlobal("fetch", async (input: string, init: RequestInit = {}) => {
    const url = new URL(input);
    const headers = new Headers(init.headers);
    const authorization = headers.get("Authorization");
    const method = (init.method ?? "GET").toUpperCase();
    const body = typeof init.body === "string" ? JSON.parse(init.body) : null;
    account.calls.push({ method, path: url.pathname, authorization, body });
    if (account.offline) throw new TypeError("Failed to fetch");
    if (account.hang.some((prefix) => url.pathname.startsWith(prefix))) {
      return new Promise<Response>((_, reject) => {
        if (account.hangDeaf) return;
        init.signal?.addEventListener("abort", () => reject(new DOMException("The operation was aborted.", "AbortError")));
      });
    }
    const user = authorization?.startsWith("Bearer ") ? account.users.get(authorization.slice(7)) : undefined;
    if (url.pathname === "/api/auth/get-session") {
      if (account.sessionStatus !== null) return json(account.sessionStatus, { error: "scripted" });
      return user ? json(200, { session: { userId: user.id }, user }) : json(401, { error: "Unauthorized" });
    }
    if (url.pathname.startsWith("/api/auth/poll/")) {
      const nonce = decodeURIComponent(url.pathname.slice("/api/auth/poll/".length));
      const token = finished.get(nonce) ?? null;
      finished.delete(nonce);
      return json(200, { token });
    }
    if (url.pathname === "/api/llm/credit") return user ? json(200, { remaining_usd: 20 }) : json(401, {});
    if (url.pathname === "/api/instances/register") {
      if (!user) return json(401, {});
      if (method === "POST" && account.registerStatus !== 200)
        return new Response("registration refused", { status: account.registerStatus });
      return json(200, { ok: true });
    }
    return json(404, { error: "Not Found" });
  });
  return account;
}
