import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { FAKE_ACCOUNT_URL, installFakeAccount, type FakeAccount } from "@/testing/fake-account";
import { withFakeBridge } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import { ACCOUNT_TIMEOUT_MS } from "@/lib/account/account-client";
import {
  ACCOUNT_UNANSWERED,
  OPEN_SIGN_IN_FAILED,
  POLL_INTERVAL_MS,
  POLL_LIMIT_MS,
  SESSION_VALIDATION_FAILED,
  SignInFlow,
} from "./sign-in";

let account: FakeAccount;
let store: TestStore;
let owners: (string | null)[];
let opened: string[];
let flow: SignInFlow;

function makeFlow(open: (url: string) => Promise<unknown> = async (url) => void opened.push(url)) {
  return new SignInFlow({ dispatch: store.dispatch, openExternalUrl: open, setPairingOwner: (t) => owners.push(t) });
}

const nonceOf = (url: string) => new URL(url).searchParams.get("nonce")!;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  withFakeBridge({ authServerUrl: FAKE_ACCOUNT_URL });
  account = installFakeAccount();
  account.users.set("fresh-token", { id: "u-7", name: "Fresh", email: "fresh@example.com" });
  store = testStore();
  owners = [];
  opened = [];
  localStorage.clear();
  flow = makeFlow();
});

afterEach(() => {
  flow.stopPolling();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("browser sign-in", () => {
  it("opens the sign-in page with a fresh 32-hex nonce, adding the scheme only for development builds", async () => {
    await flow.signInWithGoogle(false);
    await flow.signInWithGoogle(true);
    const [release, dev] = opened.map((u) => new URL(u));
    expect(release.origin + release.pathname).toBe(`${FAKE_ACCOUNT_URL}/api/auth/signin/google`);
    expect(release.searchParams.get("nonce")).toMatch(/^[0-9a-f]{32}$/);
    expect(release.searchParams.has("scheme")).toBe(false);
    expect(dev.searchParams.get("scheme")).toBe("mossling-dev");
    expect(dev.searchParams.get("nonce")).not.toBe(release.searchParams.get("nonce"));
    expect(store.state.authLoading).toBe(false);
  });

  it("completes by polling, stores the token and names the pairing owner", async () => {
    await flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(store.state.authSession).toEqual({ token: "fresh-token", user: expect.objectContaining({ id: "u-7" }) });
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe("fresh-token");
    expect(owners).toEqual(["fresh-token"]);
    expect(flow.pending).toBeNull();
  });

  it("polls only the newest nonce after a second click", async () => {
    await flow.signInWithGoogle(false);
    await flow.signInWithGoogle(false);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    const polled = new Set(account.calls.filter((c) => c.path.startsWith("/api/auth/poll/")).map((c) => c.path));
    expect([...polled]).toEqual([`/api/auth/poll/${nonceOf(opened[1])}`]);
  });

  it("stops polling after ten minutes and when the screen is left", async () => {
    await flow.signInWithGoogle(false);
    await vi.advanceTimersByTimeAsync(POLL_LIMIT_MS + POLL_INTERVAL_MS);
    expect(flow.pending).toBeNull();
    const polls = account.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 5);
    expect(account.calls.length).toBe(polls);

    await flow.signInWithGoogle(false);
    flow.stopPolling();
    const after = account.calls.length;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 5);
    expect(account.calls.length).toBe(after);
  });

  it("shows the validation failure and stores nothing when the returned token is refused", async () => {
    await flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[0]), "forged-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(store.state.authError).toBe(SESSION_VALIDATION_FAILED);
    expect(store.state.authSession).toBeNull();
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBeNull();
    expect(owners).toEqual([]);
  });

  it("tells a new sign-in's check that answered with an error status by its status", async () => {
    account.sessionStatus = 503;
    await flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect([store.state.authLoading, store.state.authError, store.state.authSession]).toEqual([
      false,
      "The account service answered with an error (503).",
      null,
    ]);
  });

  it("gives the button back with the error when the returned token's check never answers", async () => {
    account.hang = ["/api/auth/get-session"];
    await flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(store.state.authLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(ACCOUNT_TIMEOUT_MS);
    expect([store.state.authLoading, store.state.authError, store.state.authSession]).toEqual([false, ACCOUNT_UNANSWERED, null]);
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBeNull();

    // Answering again, the next sign-in goes through.
    account.hang = [];
    await flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[1]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect([store.state.authError, store.state.authSession?.token]).toEqual([null, "fresh-token"]);
  });

  it("asks again only after an unanswered poll has ended, never piling polls up", async () => {
    account.hang = ["/api/auth/poll/"];
    await flow.signInWithGoogle(false);
    const polls = () => account.calls.filter((c) => c.path.startsWith("/api/auth/poll/")).length;
    // The first tick's poll waits out its whole limit; the four ticks meanwhile ask nothing.
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS + ACCOUNT_TIMEOUT_MS - 1);
    expect(polls()).toBe(1);
    // Once it has ended, the sign-in goes on as before.
    account.hang = [];
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(2 * POLL_INTERVAL_MS + 1);
    expect(store.state.authSession?.token).toBe("fresh-token");
  });

  it("polls while the browser is still opening", async () => {
    flow = makeFlow((url) => {
      opened.push(url);
      return new Promise(() => {});
    });
    void flow.signInWithGoogle(false);
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(store.state.authSession?.token).toBe("fresh-token");
  });

  it("reports a sign-in page that cannot be opened and does not poll", async () => {
    flow = makeFlow(() => Promise.reject("no browser"));
    await flow.signInWithGoogle(false);
    expect(store.state.authError).toBe(OPEN_SIGN_IN_FAILED);
    expect(flow.pending).toBeNull();
  });
});

describe("sign-in deep link", () => {
  const callback = (query: string) => `mossling://auth/callback?${query}`;

  it.each([
    ["carries the pending nonce", (n: string) => callback(`token=fresh-token&nonce=${n}`), true],
    ["uses the development scheme", (n: string) => `mossling-dev://auth/callback?token=fresh-token&nonce=${n}`, true],
    ["has no nonce", () => callback("token=fresh-token"), false],
    ["names another nonce", () => callback(`token=fresh-token&nonce=${"0".repeat(32)}`), false],
    ["has no token", (n: string) => callback(`nonce=${n}`), false],
    ["writes the scheme in capitals", (n: string) => `MOSSLING://auth/callback?token=fresh-token&nonce=${n}`, true],
    ["leaves out the two slashes", (n: string) => `mossling:auth/callback?token=fresh-token&nonce=${n}`, true],
    ["is another address", (n: string) => `mossling://other?token=fresh-token&nonce=${n}`, false],
    ["only begins like the callback", (n: string) => `mossling://auth/callbacks?token=fresh-token&nonce=${n}`, false],
  ])("completes the pending sign-in only when it %s", async (_name, link, completes) => {
    await flow.signInWithGoogle(false);
    flow.handleDeepLinks(["not a url", link(nonceOf(opened[0]))]);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.authSession?.token ?? null).toBe(completes ? "fresh-token" : null);
  });

  it("is ignored when no sign-in is pending, and each nonce works once", async () => {
    flow.handleDeepLinks([callback(`token=fresh-token&nonce=${"a".repeat(32)}`)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.authSession).toBeNull();

    await flow.signInWithGoogle(false);
    const nonce = nonceOf(opened[0]);
    flow.handleDeepLinks([callback(`token=fresh-token&nonce=${nonce}`)]);
    await vi.advanceTimersByTimeAsync(0);
    flow.signOut();
    flow.handleDeepLinks([callback(`token=owner-token&nonce=${nonce}`)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.authSession).toBeNull();
    expect(owners).toEqual(["fresh-token", null]);
  });

  it("without the nonce leaves the sign-in to the poll", async () => {
    await flow.signInWithGoogle(false);
    flow.handleDeepLinks([callback("token=fresh-token")]);
    account.finishSignIn(nonceOf(opened[0]), "fresh-token");
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(store.state.authSession?.token).toBe("fresh-token");
  });
});

describe("stored session", () => {
  it.each([
    ["accepted", null, false, false, "owner-token", "owner-token", ["owner-token"], null],
    ["refused (401)", 401, false, false, null, null, [null], null],
    ["refused (403)", 403, false, false, null, null, [null], null],
    // An answer with an error status is told with it, not as no answer.
    ["answered with a server error", 500, false, false, null, "owner-token", [], "The account service answered with an error (500)."],
    ["answered with a gateway error", 502, false, false, null, "owner-token", [], "The account service answered with an error (502)."],
    ["unreachable", null, true, false, null, "owner-token", [], ACCOUNT_UNANSWERED],
    ["accepting and never answering", null, false, true, null, "owner-token", [], ACCOUNT_UNANSWERED],
  ] as const)("when %s", async (_name, status, offline, hung, sessionToken, kept, ownerCalls, line) => {
    localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
    account.sessionStatus = status;
    account.offline = offline;
    if (hung) account.hang = ["/api/auth/get-session"];
    const checked = flow.checkExistingSession();
    await vi.advanceTimersByTimeAsync(ACCOUNT_TIMEOUT_MS);
    const session = await checked;
    expect(session?.token ?? null).toBe(sessionToken);
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(kept);
    expect(owners).toEqual(ownerCalls);
    // Signed out, the sign-in screen says why when the service gave no answer.
    expect(store.state.authError).toBe(line);
  });

  it("signing out removes the token and the pairing owner", () => {
    localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
    store.dispatch({ type: "SET_AUTH_SESSION", session: { token: "owner-token", user: {} } });
    flow.signOut();
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBeNull();
    expect(store.state.authSession).toBeNull();
    expect(owners).toEqual([null]);
  });
});
