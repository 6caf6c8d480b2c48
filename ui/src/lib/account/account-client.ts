// The vendor account service as the page calls it, straight over fetch.
//
// Every call has one time limit, answer body included: a service that
// accepts a connection and never answers must not hold the start-up, a
// sign-in or a dialog for ever.

import type { AuthUser } from "@/state/app-state";
import { readAuthUser, readRemainingCredit } from "../answers";
import { authServerUrl } from "./auth-server-url";

export const PROXY_PORT = 18800;
export const ACCOUNT_TIMEOUT_MS = 10_000;

/** Thrown when the service did not answer within the call's limit (ACCOUNT_TIMEOUT_MS unless the call names its own). */
export class AccountServiceTimeout extends Error {
  constructor(message = `The account service did not answer within ${ACCOUNT_TIMEOUT_MS / 1000} seconds.`) {
    super(message);
    this.name = "AccountServiceTimeout";
  }
}

/** A call's own limit and the words of its time-out, for a call that may take longer than the others. */
export interface AccountLimit {
  ms: number;
  timeoutText: string;
}

/** The words for an answer with an error status. */
export const accountErrorText = (status: number) => `The account service answered with an error (${status}).`;

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

/**
 * One request to the service at `path`; `read` takes what it needs from the
 * response within the same limit. At the limit the request is aborted and
 * the call rejects with AccountServiceTimeout, also when the fetch in use
 * would not stop.
 */
export async function accountRequest<T>(
  path: string,
  init: RequestInit,
  read: (response: Response) => Promise<T>,
  own?: AccountLimit,
): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new AccountServiceTimeout(own?.timeoutText));
      controller.abort();
    }, own?.ms ?? ACCOUNT_TIMEOUT_MS);
  });
  const exchange = (async () => read(await fetch(`${authServerUrl()}${path}`, { ...init, signal: controller.signal })))();
  // The loser of the race must not surface as an unhandled rejection.
  exchange.catch(() => undefined);
  try {
    return await Promise.race([exchange, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** What the session check says of a token. */
export type TokenCheck =
  | { kind: "user"; user: AuthUser }
  /** The service refused the token (401 or 403): it is expired or revoked. */
  | { kind: "rejected" }
  /** No answer in time, or the service could not be reached. */
  | { kind: "unanswered" }
  /** The service answered with an error status (a 500, a 502 of its proxy). */
  | { kind: "error"; status: number }
  /** An answer that says nothing about the token (no user, not JSON). */
  | { kind: "unknown" };

export async function checkToken(token: string): Promise<TokenCheck> {
  try {
    return await accountRequest("/api/auth/get-session", { headers: bearer(token) }, async (response) => {
      if (response.status === 401 || response.status === 403) return { kind: "rejected" };
      if (!response.ok) return { kind: "error", status: response.status };
      let body: unknown;
      try {
        body = await response.json();
      } catch {
        // A body that is not JSON says nothing about the token.
        return { kind: "unknown" };
      }
      const user = readAuthUser(body);
      return user ? { kind: "user", user } : { kind: "unknown" };
    });
  } catch {
    return { kind: "unanswered" };
  }
}

/** The token's user, or nothing. */
export async function getSessionUser(token: string): Promise<AuthUser | null> {
  const check = await checkToken(token);
  return check.kind === "user" ? check.user : null;
}

/** The token the sign-in of this nonce produced, or nothing yet. */
export async function pollSignIn(nonce: string): Promise<string | null> {
  try {
    return await accountRequest(`/api/auth/poll/${encodeURIComponent(nonce)}`, {}, async (response) => {
      if (!response.ok) return null;
      const body: unknown = await response.json();
      const token = body && typeof body === "object" ? (body as { token?: unknown }).token : undefined;
      return typeof token === "string" && token !== "" ? token : null;
    });
  } catch {
    return null;
  }
}

async function failure(response: Response, fallback: string): Promise<Error> {
  const text = await response.text().catch(() => "");
  return new Error(text !== "" ? text : fallback);
}

/** `remaining_usd` of the account's credit; undefined when the answer has no number there. */
export function fetchCredit(token: string): Promise<number | undefined> {
  return accountRequest("/api/llm/credit", { headers: bearer(token) }, async (response) => {
    if (!response.ok) throw await failure(response, `Failed to load credit (${response.status})`);
    return readRemainingCredit(await response.json());
  });
}

export function registerInstance(
  token: string,
  tunnelUrl: string,
  deviceName: string,
  proxyPort: number = PROXY_PORT,
): Promise<void> {
  const init = {
    method: "POST",
    headers: { ...bearer(token), "Content-Type": "application/json" },
    body: JSON.stringify({ tunnelUrl, deviceName, proxyPort }),
  };
  return accountRequest("/api/instances/register", init, async (response) => {
    if (!response.ok) throw await failure(response, `Instance registration failed (${response.status})`);
  });
}

export function unregisterInstance(token: string): Promise<void> {
  return accountRequest("/api/instances/register", { method: "DELETE", headers: bearer(token) }, async () => undefined);
}

/** The page the user's browser opens to sign in; `scheme` only for other than "mossling". */
export function signInPageUrl(nonce: string, scheme: string): string {
  const query = new URLSearchParams({ nonce });
  if (scheme !== "mossling") query.set("scheme", scheme);
  return `${authServerUrl()}/api/auth/signin/google?${query.toString()}`;
}
