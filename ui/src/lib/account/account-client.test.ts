import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BUG_REPORT_TIMEOUT_MS, submitBugReport } from "@/app/dialogs/bug-report";
import { FAKE_ACCOUNT_URL, installFakeAccount, type FakeAccount } from "@/testing/fake-account";
import { withFakeBridge } from "@/testing/fake-bridge";
import {
  ACCOUNT_TIMEOUT_MS,
  checkToken,
  fetchCredit,
  pollSignIn,
  registerInstance,
  unregisterInstance,
} from "./account-client";

const TIMED_OUT = "The account service did not answer within 10 seconds.";

let account: FakeAccount;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  withFakeBridge({
    authServerUrl: FAKE_ACCOUNT_URL,
    answers: { collect_bug_report_logs: { value: {} }, write_log: { value: null } },
  });
  account = installFakeAccount();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** Each account call, its limit, and what it settles to when the service does not answer. */
const CALLS: [string, string, () => Promise<unknown>, { value: unknown } | { error: string }, number?][] = [
  ["the session check", "/api/auth/get-session", () => checkToken("owner-token"), { value: { kind: "unanswered" } }],
  ["the sign-in poll", "/api/auth/poll/", () => pollSignIn("n".repeat(32)), { value: null }],
  ["the credit", "/api/llm/credit", () => fetchCredit("owner-token"), { error: TIMED_OUT }],
  [
    "the registration",
    "/api/instances/register",
    () => registerInstance("owner-token", "https://t.example", "this computer"),
    { error: TIMED_OUT },
  ],
  ["the unregistration", "/api/instances/register", () => unregisterInstance("owner-token"), { error: TIMED_OUT }],
  [
    "the bug report",
    "/api/bug-report",
    () => submitBugReport({ title: "t", description: "", isDev: false, authEmail: null, screenshot: null }, () => undefined),
    // The upload carries a screenshot and the logs: a slow line gets a minute, and the words name it.
    { error: "Submission failed: The bug-report server did not answer within 60 seconds." },
    BUG_REPORT_TIMEOUT_MS,
  ],
];

describe("a service that accepts and never answers", () => {
  it.each(CALLS)("ends %s after the time limit with its failure path", async (_name, path, call, outcome, limit) => {
    account.hang = [path];
    const settled = vi.fn();
    const result = call().then(
      (value) => settled({ value }),
      (error: unknown) => settled({ error: error instanceof Error ? error.message : String(error) }),
    );
    await vi.advanceTimersByTimeAsync((limit ?? ACCOUNT_TIMEOUT_MS) - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await result;
    expect(settled).toHaveBeenCalledWith(outcome);
  });

  it("is left at the limit even by a fetch that does not stop when aborted, and a body that never ends", async () => {
    account.hang = ["/api/auth/get-session"];
    account.hangDeaf = true;
    const deaf = checkToken("owner-token");
    await vi.advanceTimersByTimeAsync(ACCOUNT_TIMEOUT_MS);
    expect(await deaf).toEqual({ kind: "unanswered" });

    // The head arrives, the body never does.
    vi.stubGlobal("fetch", async () => new Response(new ReadableStream({ start: () => undefined }), { status: 200 }));
    const credit = fetchCredit("owner-token").catch((error: Error) => error.message);
    await vi.advanceTimersByTimeAsync(ACCOUNT_TIMEOUT_MS);
    expect(await credit).toBe(TIMED_OUT);
  });

  it("leaves prompt answers and their failures as they were", async () => {
    expect(await checkToken("owner-token")).toMatchObject({ kind: "user" });
    expect(await checkToken("forged")).toEqual({ kind: "rejected" });
    account.sessionStatus = 500;
    expect(await checkToken("owner-token")).toEqual({ kind: "error", status: 500 });
    account.offline = true;
    expect(await checkToken("owner-token")).toEqual({ kind: "unanswered" });
    await expect(fetchCredit("owner-token")).rejects.toThrow("Failed to fetch");
  });
});
