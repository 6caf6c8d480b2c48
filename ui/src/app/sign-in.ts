// The browser sign-in and the stored account session, without React: the
// hook in use-auth.ts binds it to the page.
//
// A sign-in ends in one of two ways: the poll of its nonce returns a token,
// or the browser comes back through the deep link
// "mossling://auth/callback?token=...&nonce=...". The deep link counts only
// while that sign-in is pending and only with its nonce, once: any program
// can open a mossling:// address, and a token slipped in that way would
// otherwise sign the user in to somebody else's account.

import type { Dispatch } from "react";
import { accountErrorText, checkToken, pollSignIn, signInPageUrl, type TokenCheck } from "@/lib/account/account-client";
import { newNonce, sameSecret } from "@/lib/account/nonce";
import { readStoredToken, removeStoredToken, storeToken } from "@/lib/account/token-storage";
import type { AppAction } from "@/state/actions";
import type { AuthSession } from "@/state/app-state";

export const POLL_INTERVAL_MS = 2_000;
/** A sign-in nobody finishes stops polling after this long. */
export const POLL_LIMIT_MS = 10 * 60_000;
export const SESSION_VALIDATION_FAILED = "Session validation failed. Please try again.";
/** Shown when the account service gave no answer that could settle the session. */
export const ACCOUNT_UNANSWERED = "The account service did not answer. Please try again.";
export const OPEN_SIGN_IN_FAILED = "Failed to open sign-in page.";

/** Why a check settled nothing about the token: the service's error status, or no answer. */
function unsettledText(check: TokenCheck): string {
  if (check.kind === "error") return accountErrorText(check.status);
  if (check.kind === "unknown") return SESSION_VALIDATION_FAILED;
  return ACCOUNT_UNANSWERED;
}

/** The sign-in callback of either scheme: schemes in any letter case, "//" optional. */
const CALLBACK_LINK = /^mossling(-dev)?:(\/\/)?auth\/callback(?=[/?#]|$)/i;

export interface SignInDeps {
  dispatch: Dispatch<AppAction>;
  openExternalUrl(url: string): Promise<unknown>;
  /** Tells the backend whose account may pair devices (null: nobody's). */
  setPairingOwner(token: string | null): void;
}

export class SignInFlow {
  private nonce: string | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  /** The nonce of a poll waiting for its answer; its ticks meanwhile are skipped so slow answers never pile up. */
  private pollingNonce: string | null = null;
  private pollStartedAt = 0;
  private readonly watchers = new Set<() => void>();

  constructor(private readonly deps: SignInDeps) {}

  /** The nonce being polled, if a sign-in is pending. */
  get pending(): string | null {
    return this.nonce;
  }

  /** Calls `watcher` whenever a sign-in starts or stops pending; returns the unsubscribe. */
  readonly watchPending = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => void this.watchers.delete(watcher);
  };

  private get pendingNonce(): string | null {
    return this.nonce;
  }

  private set pendingNonce(nonce: string | null) {
    if (nonce === this.nonce) return;
    this.nonce = nonce;
    for (const watcher of [...this.watchers]) watcher();
  }

  /** The stored session, validated with the service; a token it refuses is removed. */
  async checkExistingSession(): Promise<AuthSession | null> {
    const token = readStoredToken();
    if (!token) return null;
    const check = await checkToken(token);
    if (check.kind === "user") {
      this.deps.setPairingOwner(token);
      return { token, user: check.user };
    }
    // Only a refusal proves the token dead; an unreachable service must not
    // sign the user out for good, but the user learns why the sign-in shows.
    if (check.kind === "rejected") {
      removeStoredToken();
      this.deps.setPairingOwner(null);
    } else {
      this.deps.dispatch({ type: "SET_AUTH_ERROR", error: unsettledText(check) });
    }
    return null;
  }

  async signInWithGoogle(isDev: boolean): Promise<void> {
    const { dispatch } = this.deps;
    dispatch({ type: "SET_AUTH_LOADING", loading: true });
    dispatch({ type: "SET_AUTH_ERROR", error: null });
    const nonce = newNonce();
    const url = signInPageUrl(nonce, isDev ? "mossling-dev" : "mossling");
    // Polling from before the browser opens: the open call may answer only
    // once the opener gives up waiting for the browser, and a deep link that
    // comes back meanwhile still finds its sign-in.
    this.startPolling(nonce);
    try {
      await this.deps.openExternalUrl(url);
    } catch {
      if (this.pendingNonce === nonce) this.stopPolling();
      dispatch({ type: "SET_AUTH_ERROR", error: OPEN_SIGN_IN_FAILED });
    }
  }

  /** URLs that opened the application; a sign-in callback of the pending nonce completes it. */
  handleDeepLinks(urls: readonly string[]): void {
    for (const raw of urls) {
      if (!CALLBACK_LINK.test(raw)) continue;
      let url: URL;
      try {
        url = new URL(raw);
      } catch {
        continue;
      }
      const token = url.searchParams.get("token");
      const nonce = url.searchParams.get("nonce");
      const pending = this.pendingNonce;
      if (!token || !nonce || !pending || !sameSecret(nonce, pending)) continue;
      this.stopPolling();
      void this.complete(token);
      return;
    }
  }

  /** The user left the sign-in screen: nothing polls any more. */
  stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.pendingNonce = null;
  }

  signOut(): void {
    this.stopPolling();
    removeStoredToken();
    this.deps.dispatch({ type: "CLEAR_AUTH_SESSION" });
    this.deps.setPairingOwner(null);
  }

  private startPolling(nonce: string): void {
    this.stopPolling();
    this.pendingNonce = nonce;
    this.pollStartedAt = Date.now();
    this.pollTimer = setInterval(() => void this.pollOnce(nonce), POLL_INTERVAL_MS);
  }

  private async pollOnce(nonce: string): Promise<void> {
    if (this.pendingNonce !== nonce || this.pollingNonce === nonce) return;
    if (Date.now() - this.pollStartedAt >= POLL_LIMIT_MS) {
      this.stopPolling();
      return;
    }
    this.pollingNonce = nonce;
    let token: string | null;
    try {
      token = await pollSignIn(nonce);
    } finally {
      if (this.pollingNonce === nonce) this.pollingNonce = null;
    }
    // A newer sign-in, a deep link or the screen's end may have come meanwhile.
    if (!token || this.pendingNonce !== nonce) return;
    this.stopPolling();
    await this.complete(token);
  }

  private async complete(token: string): Promise<void> {
    const { dispatch } = this.deps;
    dispatch({ type: "SET_AUTH_LOADING", loading: true });
    const check = await checkToken(token);
    if (check.kind !== "user") {
      // Either way the button is back and says why.
      dispatch({ type: "SET_AUTH_ERROR", error: check.kind === "rejected" ? SESSION_VALIDATION_FAILED : unsettledText(check) });
      return;
    }
    storeToken(token);
    dispatch({ type: "SET_AUTH_SESSION", session: { token, user: check.user } });
    this.deps.setPairingOwner(token);
  }
}
