// The browser sign-in against the real stand-in account service: the test
// plays the user's browser (open the page, press its button).

import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { startAccountStandin, type AccountStandin } from "@/testing/account-standin";
import { withFakeBridge } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import { SignInFlow } from "./sign-in";

let service: AccountStandin;
let store: TestStore;
let owners: (string | null)[];
let callbacks: string[];

/** What the user's browser does with the sign-in page: press "Sign in". */
async function browserSignsIn(pageUrl: string): Promise<void> {
  const page = new URL(pageUrl);
  expect((await fetch(page)).status).toBe(200);
  const form = new URLSearchParams({ nonce: page.searchParams.get("nonce")!, scheme: "mossling" });
  const done = await fetch(`${service.url}/api/auth/signin/complete`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: form.toString(),
  });
  callbacks.push(/url=([^"]+)"/.exec(await done.text())![1]);
}

function flowOpeningWith(open: (url: string) => Promise<unknown>) {
  return new SignInFlow({ dispatch: store.dispatch, openExternalUrl: open, setPairingOwner: (t) => owners.push(t) });
}

beforeAll(async () => {
  service = await startAccountStandin();
});
afterAll(() => service?.stop());

beforeEach(() => {
  withFakeBridge({ authServerUrl: service.url });
  store = testStore();
  owners = [];
  callbacks = [];
  localStorage.clear();
});

describe("sign-in against the stand-in account service", () => {
  it("completes by polling and validates the issued token", async () => {
    const flow = flowOpeningWith(async (url) => void browserSignsIn(url));
    await flow.signInWithGoogle(false);
    await expect.poll(() => store.state.authSession?.user, { timeout: 10_000 }).toMatchObject({ id: "u-local" });
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBe(store.state.authSession!.token);
    expect(owners).toEqual([store.state.authSession!.token]);
  });

  it("completes at once through the deep link carrying the nonce", async () => {
    let flow: SignInFlow;
    flow = flowOpeningWith(async (url) => {
      await browserSignsIn(url);
      flow.handleDeepLinks(callbacks);
    });
    await flow.signInWithGoogle(false);
    await expect.poll(() => store.state.authSession?.token, { timeout: 1_500 }).toMatch(/^local-/);
    expect(flow.pending).toBeNull();
  });

  it("restores a stored session and drops a token the service refuses", async () => {
    localStorage.setItem(AUTH_TOKEN_KEY, "guest-token");
    expect((await flowOpeningWith(async () => undefined).checkExistingSession())?.user).toMatchObject({ id: "u-2" });
    localStorage.setItem(AUTH_TOKEN_KEY, "revoked-token");
    expect(await flowOpeningWith(async () => undefined).checkExistingSession()).toBeNull();
    expect(localStorage.getItem(AUTH_TOKEN_KEY)).toBeNull();
  });
});
