// Set-up journeys on machines where something went wrong once, in Chromium:
// the fake shell answers the backend (a set-up stopped half-way, a gateway
// that will not start, a user's own provider), the stand-ins play the gateway
// and the account service, and the account service can be made to accept a
// request and never answer it. Each journey ends in the dashboard.

import { describe, expect, it } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { chatReady, LOAD_MS, useJourneys, WAIT_MS, type Journey, type JourneyOptions } from "./journeys/harness";
import { failed, ok, PIPELINE, setUpMachine, type ShellOptions } from "./journeys/shell-fixtures";
import type { FakeAnswerScript } from "../src/testing/fake-bridge";

const journeys = useJourneys();
const JOURNEY_MS = 120_000;
/** The page's limit for any account call, and a margin for a loaded machine. */
const ACCOUNT_LIMIT_MS = 10_000;
const AFTER_ACCOUNT_LIMIT_MS = ACCOUNT_LIMIT_MS + WAIT_MS;

const shell = (answers: Record<string, FakeAnswerScript>, more: Partial<JourneyOptions> = {}): JourneyOptions => ({
  bridge: ({ gateway, accountUrl }) => setUpMachine(gateway, accountUrl, { answers } satisfies ShellOptions),
  ...more,
});

const detection = (status: string) => ({ value: { status, endpoint: null, message: "", logs_path: null } });
const profile = (primary: string | null) => ({
  value: { workspace_path: "/home/owner/.tidewell/workspace", primary_model: primary, identity_md: null },
});
const GATEWAY_DOWN = ["Gateway spawned but health check timed out after 30s.", "Gateway failed to start (exit status 1)."];
/** Commands that write the AI provider or its model. */
const PROVIDER_WRITES = ["configure_managed_provider", "save_provider_config", "set_managed_provider_key"];

const fakeAnswer = (page: Page, command: string, answer: FakeAnswerScript) =>
  page.evaluate(([c, a]) => window.__MOSSLING_FAKE__!.answer(c as string, a as never), [command, answer] as const);
const fakeCalls = (page: Page, command: string) =>
  page.evaluate((c) => window.__MOSSLING_FAKE__!.callsOf(c), command);
const providerWrites = (page: Page) =>
  page.evaluate((names) => window.__MOSSLING_FAKE__!.calls.filter((c) => names.includes(c.command)), PROVIDER_WRITES);

/** The persona step filled in and left with Continue. */
async function throughPersona(page: Page): Promise<void> {
  await page.getByRole("heading", { name: "Meet your assistant" }).waitFor({ timeout: LOAD_MS });
  await page.getByLabel("Your name").fill("Sam");
  await page.getByLabel("Bot name").fill("Moss");
  await page.getByLabel("Emoji").first().fill("🌿");
  await page.getByRole("button", { name: /Personal assistant/ }).click();
  await page.getByRole("button", { name: "Continue" }).click();
}

/** "You're all set", Finish, and the dashboard's chat connected to the gateway. */
async function finishIntoDashboard(journey: Journey): Promise<void> {
  const { page } = journey;
  await page.getByRole("heading", { name: "You're all set" }).waitFor({ timeout: LOAD_MS });
  await page.getByText("Tidewell is ready to use.").waitFor();
  // "Connecting..." until the gateway connects, at most the connect grace.
  await page.getByRole("button", { name: "Finish" }).click({ timeout: LOAD_MS });
  // The dashboard opens on the tab it was left at (the settings, after a re-run or a sign-out).
  await page.getByRole("main", { name: "Dashboard" }).waitFor();
  await page.getByRole("button", { name: "Moss", exact: true }).click();
  await chatReady(journey);
}

/** Clicks "Sign in with Google" and signs in at the stand-in as the browser would. */
async function signInInBrowser(journey: Journey): Promise<void> {
  const { page } = journey;
  const before = (await fakeCalls(page, "open_external_url")).length;
  await page.getByRole("button", { name: "Sign in with Google" }).click();
  let url = "";
  await expect
    .poll(async () => {
      const opened = await fakeCalls(page, "open_external_url");
      url = opened.length > before ? String(opened.at(-1)!.url) : "";
      return url;
    })
    .not.toBe("");
  const nonce = new URL(url).searchParams.get("nonce")!;
  const done = await fetch(`${journey.accountUrl}/api/auth/signin/complete`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: `nonce=${nonce}&scheme=mossling`,
  });
  expect(done.status).toBe(200);
}

/** The dashboard, connected, with the settings open. */
async function openSettings(journey: Journey): Promise<void> {
  await chatReady(journey);
  await journey.page.getByRole("button", { name: "Settings" }).click();
}

/** From now on the detection finds the gateway in this state, and starting it fails. */
async function gatewayGoesDown(page: Page, status: string): Promise<void> {
  await fakeAnswer(page, "detect_tidewell", detection(status));
  await fakeAnswer(page, "ensure_gateway_running", failed(GATEWAY_DOWN[0]));
}

/** The session check is accepted and never answered while this route stands. */
const SESSION_CHECK = "**/api/auth/get-session";
const hangSessionCheck = (context: BrowserContext) => context.route(SESSION_CHECK, () => new Promise<void>(() => {}));

describe("set-up journeys in Chromium", () => {
  // What the configuration lacks after a first set-up that ended at each
  // stage; the runtimes and the workspace are all there.
  const STOPPED_AT: [number, string, string, Record<string, boolean>][] = [
    [6, "syncing the skill hub", "not_found", { has_gateway_mode: true }],
    [7, "registering the default skills", "not_found", { has_gateway_mode: true }],
    [8, "registering the main agent's skills", "installed_not_running", { has_gateway_mode: true }],
    [9, "installing the default skill", "installed_not_running", { has_gateway_mode: true }],
    [10, "setting up memory search", "installed_not_running", { has_gateway_mode: true }],
    [11, "configuring the managed provider", "installed_not_running", { has_gateway_mode: true, has_memory: true }],
  ];
  for (const [stage, doing, status, config] of STOPPED_AT) {
    it(
      `after a set-up that stopped while ${doing} (stage ${stage}), a restart sets up the rest`,
      async () => {
        const journey = await journeys.open(
          shell({
            ...PIPELINE,
            detect_tidewell: detection(status),
            check_config_completeness: { value: config },
            ensure_gateway_running: failed(GATEWAY_DOWN[0]),
            get_tidewell_profile: profile(null),
          }),
        );
        const { page } = journey;
        await throughPersona(page);
        await finishIntoDashboard(journey);
        // The whole set-up ran once, from its first row to the gateway's restart.
        expect(await fakeCalls(page, "check_npm")).toHaveLength(1);
        expect(await fakeCalls(page, "restart_tidewell_gateway")).toHaveLength(1);
        expect(await fakeCalls(page, "configure_managed_provider")).toEqual([{ authToken: "owner-token" }]);
      },
      JOURNEY_MS,
    );
  }

  it(
    "a gateway that will not start shows the failure with Retry, and Retry finishes once it starts",
    async () => {
      const journey = await journeys.open(
        shell({
          ...PIPELINE,
          detect_tidewell: detection("installed_not_running"),
          ensure_gateway_running: failed(GATEWAY_DOWN[0]),
          restart_tidewell_gateway: failed(GATEWAY_DOWN[1]),
        }),
      );
      const { page } = journey;
      await throughPersona(page);
      await page.getByText("Gateway failed to start. Please retry.").waitFor({ timeout: LOAD_MS });
      expect(await page.getByRole("heading", { name: "Finishing setup" }).count()).toBe(1);
      expect(await page.getByText("You're all set").count()).toBe(0);
      await journey.check("wizard, the gateway would not start");

      await fakeAnswer(page, "ensure_gateway_running", ok("Gateway started successfully."));
      await page.getByRole("button", { name: "Retry" }).click();
      await finishIntoDashboard(journey);
      expect(await fakeCalls(page, "check_npm")).toHaveLength(2);
      // The user's own model stayed what it was.
      expect(await providerWrites(page)).toEqual([]);
    },
    JOURNEY_MS,
  );

  it(
    "signing out and in again after the gateway went down sets it up again before it says all is set",
    async () => {
      const journey = await journeys.open(shell({ ...PIPELINE }));
      const { page } = journey;
      await openSettings(journey);
      await page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Sign out" }).click();
      await page.getByRole("button", { name: "Sign in with Google" }).waitFor();

      await gatewayGoesDown(page, "installed_not_running");
      await signInInBrowser(journey);
      await throughPersona(page);
      await finishIntoDashboard(journey);
      expect(await fakeCalls(page, "restart_tidewell_gateway")).toHaveLength(1);
      expect(await providerWrites(page)).toEqual([]);
    },
    JOURNEY_MS,
  );

  const RERUN: [string, string, string[]][] = [
    ["their own provider", "anthropic/claude-sonnet-4-6", []],
    ["the managed provider", "mossling-managed/us.anthropic.claude-sonnet-4-6", ["set_managed_provider_key"]],
  ];
  for (const [whose, primary, writes] of RERUN) {
    it(
      `"Re-run setup" on an unhealthy gateway keeps ${whose}`,
      async () => {
        const journey = await journeys.open(shell({ ...PIPELINE, get_tidewell_profile: profile(primary) }));
        const { page } = journey;
        await openSettings(journey);
        await gatewayGoesDown(page, "running_unhealthy");
        await page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Re-run setup" }).click();
        await throughPersona(page);
        await finishIntoDashboard(journey);
        expect(await fakeCalls(page, "restart_tidewell_gateway")).toHaveLength(1);
        expect((await providerWrites(page)).map((c) => c.command)).toEqual(writes);
        for (const call of await providerWrites(page)) expect(call.args).toEqual({ authToken: "owner-token" });
      },
      JOURNEY_MS,
    );
  }

  it(
    '"Re-run setup" on a healthy gateway says what it did when the dashboard is back',
    async () => {
      const journey = await journeys.open(shell({ ...PIPELINE }));
      const { page } = journey;
      await openSettings(journey);
      const account = page.getByRole("region", { name: "Account" });
      await account.getByText("Check Tidewell's set-up and repair its configuration").waitFor();
      await account.getByRole("button", { name: "Re-run setup" }).click();
      await account
        .getByRole("status")
        .getByText("Set-up checked: Tidewell is running and its configuration is complete.")
        .waitFor({ timeout: LOAD_MS });
      await journey.check("settings, after re-running setup");
      expect(await fakeCalls(page, "detect_tidewell")).toHaveLength(2);
      expect(await providerWrites(page)).toEqual([]);
    },
    JOURNEY_MS,
  );

  it(
    "an account service that never answers the stored session's check: start-up goes on signed out and says so",
    async () => {
      const journey = await journeys.open(shell({}, { beforeOpen: hangSessionCheck }));
      const { page, context } = journey;
      await page.getByText("Checking your Mossling account...").waitFor();
      const line = page.getByRole("alert").getByText("The account service did not answer. Please try again.");
      await line.waitFor({ timeout: AFTER_ACCOUNT_LIMIT_MS });
      await page.getByRole("button", { name: "Sign in with Google" }).waitFor();
      await journey.check("sign-in, the account service did not answer");

      await context.unroute(SESSION_CHECK);
      await signInInBrowser(journey);
      await chatReady(journey);
    },
    JOURNEY_MS,
  );

  it(
    "an account service that never answers the check of a new sign-in gives the button back with the error",
    async () => {
      const journey = await journeys.open(shell({}, { signedOut: true, beforeOpen: hangSessionCheck }));
      const { page, context } = journey;
      await signInInBrowser(journey);
      const busy = page.getByRole("button", { name: "Signing in..." });
      await busy.waitFor();
      expect(await busy.isDisabled()).toBe(true);
      await page.getByRole("alert").getByText("The account service did not answer. Please try again.").waitFor({
        timeout: AFTER_ACCOUNT_LIMIT_MS,
      });
      expect(await page.getByRole("button", { name: "Sign in with Google" }).isEnabled()).toBe(true);

      await context.unroute(SESSION_CHECK);
      await signInInBrowser(journey);
      await chatReady(journey);
    },
    JOURNEY_MS,
  );
});
