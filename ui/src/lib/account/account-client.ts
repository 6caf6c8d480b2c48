// The vendor account service as the page calls it, straight over fetch.

import type { AuthUser } from "@/state/app-state";
import { readAuthUser, readRemainingCredit } from "../answers";
import { authServerUrl } from "./auth-server-url";

export const PROXY_PORT = 18800;

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

/** What the session check says of a token. */
export type TokenCheck =
  | { kind: "user"; user: AuthUser }
  /** The service refused the token (401 or 403): it is expired or revoked. */
  | { kind: "rejected" }
  /** No answer that says anything about the token (network, server error, no user). */
  | { kind: "unknown" };

export async function checkToken(token: string): Promise<TokenCheck> {
  let response: Response;
  try {
    response = await fetch(`${authServerUrl()}/api/auth/get-session`, { headers: bearer(token) });
  } catch {
    return { kind: "unknown" };
  }
  if (response.status === 401 || response.status === 403) return { kind: "rejected" };
  if (!response.ok) return { kind: "unknown" };
  try {
    const user = readAuthUser(await response.json());
    if (user) return { kind: "user", user };
  } catch {
    // A body that is not JSON says nothing about the token.
  }
  return { kind: "unknown" };
}

/** The token's user, or nothing. */
export async function getSessionUser(token: string): Promise<AuthUser | null> {
  const check = await checkToken(token);
  return check.kind === "user" ? check.user : null;
}

/** The token the sign-in of this nonce produced, or nothing yet. */
export async function pollSignIn(nonce: string): Promise<string | null> {
  try {
    const response = await fetch(`${authServerUrl()}/api/auth/poll/${encodeURIComponent(nonce)}`);
    if (!response.ok) return null;
    const body: unknown = await response.json();
    const token = body && typeof body === "object" ? (body as { token?: unknown }).token : undefined;
    return typeof token === "string" && token !== "" ? token : null;
  } catch {
    return null;
  }
}

async function failure(response: Response, fallback: string): Promise<Error> {
  const text = await response.text().catch(() => "");
  return new Error(text !== "" ? text : fallback);
}

/** `remaining_usd` of the account's credit; undefined when the answer has no number there. */
export async function fetchCredit(token: string): Promise<number | undefined> {
  const response = await fetch(`${authServerUrl()}/api/llm/credit`, { headers: bearer(token) });
  if (!response.ok) throw await failure(response, `Failed to load credit (${response.status})`);
  return readRemainingCredit(await response.json());
}

export async function registerInstance(
  token: string,
  tunnelUrl: string,
  deviceName: string,
  proxyPort: number = PROXY_PORT,
): Promise<void> {
  const response = await fetch(`${authServerUrl()}/api/instances/register`, {
    method: "POST",
    headers: { ...bearer(token), "Content-Type": "application/json" },
    body: JSON.stringify({ tunnelUrl, deviceName, proxyPort }),
  });
  if (!response.ok) throw await failure(response, `Instance registration failed (${response.status})`);
}

export async function unregisterInstance(token: string): Promise<void> {
  await fetch(`${authServerUrl()}/api/instances/register`, { method: "DELETE", headers: bearer(token) });
}

/** The page the user's browser opens to sign in; `scheme` only for other than "mossling". */
export function signInPageUrl(nonce: string, scheme: string): string {
  const query = new URLSearchParams({ nonce });
  if (scheme !== "mossling") query.set("scheme", scheme);
  return `${authServerUrl()}/api/auth/signin/google?${query.toString()}`;
}
