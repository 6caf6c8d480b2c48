// Set-up journeys on machines where something went wrong once, in Chromium:
// the fake shell answers the backend (a set-up stopped half-way, a gateway
// that will not start, a user's own provider), the stand-ins play the gateway
// and the account service, and the account service can be made to accept a
// request and never answer it. Each journey ends in the dashboard.

import { describe, expect, it } from "vitest";
import type { BrowserContext } from "playwright-core";
import { chatReady, LOAD_MS, useJourneys, WAIT_MS } from "./journeys/harness";
import { failed, ok, PIPELINE } from "./journeys/shell-fixtures";
import {
  bootstrapsSent,
  configWith,
  detection,
  fakeCalls,
  finishIntoDashboard,
  mendAndRetry,
  finishStepFailed,
  gatewayGoesDown,
  GATEWAY_DOWN,
  JOURNEY_MS,
  MANAGED_MODEL,
  openSettings,
  profile,
  providerWrites,
  rerunSetup,
  setupCheckLine,
  shell,
  signInInBrowser,
  signOut,
  throughPersona,
} from "./journeys/setup-steps";
import type { FakeAnswerScript } from "../src/testing/fake-bridge";

const journeys = useJourneys();
/** The page's limit for any account call, and a margin for a loaded machine. */
const ACCOUNT_LIMIT_MS = 10_000;
const AFTER_ACCOUNT_LIMIT_MS = ACCOUNT_LIMIT_MS + WAIT_MS;

/** The session check is accepted and never answered while this route stands. */
const SESSION_CHECK = "**/api/auth/get-session";
const hangSessionCheck = (context: BrowserContext) => context.route(SESSION_CHECK, () => new Promise<void>(() => {}));

const registered = (name: string) => ok(`Skill "${name}" is already registered.`);
const DEFAULT_SKILLS_REGISTERED = [
  "reminders", "linear", "contacts", "apple-notes", "google", "html-to-pdf", "session-manager", "agent-management",
  "mailbox", "skill-creator",
].map(registered);

describe("set-up journeys in Chromium", () => {
  // A first set-up that ended at each stage, as that machine is found at
  // the next start: the workspace is there (so the gateway reads as
  // installed, not running), the gateway's configuration holds only what
  // the stages before wrote (its mode comes at stage 12), and the commands of
  // the stage it stopped in find their half-done work.
  const STOPPED_AT: [number, string, Record<string, FakeAnswerScript>, string[]][] = [
    [6, "syncing the skill hub", { sync_skill_hub: ok("Skill hub already up to date") }, ["configure_managed_provider"]],
    [7, "registering the default skills", { register_custom_skill: [...DEFAULT_SKILLS_REGISTERED.slice(0, 4), ok()] }, [
      "configure_managed_provider",
    ]],
    [8, "registering the main agent's skills", { register_custom_skill: [...DEFAULT_SKILLS_REGISTERED, ok()] }, [
      "configure_managed_provider",
    ]],
    [
      9,
      "installing the default skill",
      { register_custom_skill: [...DEFAULT_SKILLS_REGISTERED, registered("roster")], install_custom_skill: { value: null } },
      ["configure_managed_provider"],
    ],
    // The server entry is written first, the memory settings once it is there.
    [10, "setting up memory search", { setup_qmd_memory: ok("QMD memory setup complete (memory config)") }, [
      "configure_managed_provider",
    ]],
    // The provider and its model were written, the gateway not told yet: the
    // managed model is kept and gets the account's key.
    [
      11,
      "configuring the managed provider",
      {
        check_config_completeness: configWith({ has_memory: true, has_provider: true }),
        get_tidewell_profile: profile(MANAGED_MODEL),
        setup_qmd_memory: ok("QMD memory already configured"),
      },
      ["set_managed_provider_key"],
    ],
  ];
  for (const [stage, doing, found, writes] of STOPPED_AT) {
    it(
      `after a set-up that stopped while ${doing} (stage ${stage}), a restart sets up the rest`,
      async () => {
        const journey = await journeys.open(
          shell({
            ...PIPELINE,
            detect_tidewell: detection("installed_not_running"),
            check_config_completeness: configWith(),
            get_tidewell_profile: profile(null),
            ...found,
          }),
        );
        const { page } = journey;
        await throughPersona(page);
        await finishIntoDashboard(journey);
        // The whole set-up ran once, from its first row to the gateway's restart.
        expect(await fakeCalls(page, "check_npm")).toHaveLength(1);
        expect(await fakeCalls(page, "restart_tidewell_gateway")).toHaveLength(1);
        // Without a gateway mode the gateway was never started on its own.
        expect(await fakeCalls(page, "ensure_gateway_running")).toEqual([]);
        const provider = (await providerWrites(page)).filter((c) => c.command !== "save_provider_config");
        expect(provider).toEqual(writes.map((command) => ({ command, args: { authToken: "owner-token" } })));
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
      // The main agent's identity is filled in: straight to the finish step.
      await finishStepFailed(page, "Gateway failed to start. Please retry.");
      await journey.check("wizard, the gateway would not start");

      await mendAndRetry(journey, "ensure_gateway_running", ok("Gateway started successfully."));
      expect(await fakeCalls(page, "check_npm")).toHaveLength(2);
      // The user's own model and the gateway's token stayed what they were.
      expect(await providerWrites(page)).toEqual([]);
      expect(await fakeCalls(page, "run_tidewell_config_set_gateway_token")).toEqual([]);
      expect(await fakeCalls(page, "write_identity_md")).toEqual([]);
    },
    JOURNEY_MS,
  );

  it(
    "signing out and in again after the gateway went down sets it up again before it says all is set",
    async () => {
      const journey = await journeys.open(shell({ ...PIPELINE }));
      const { page } = journey;
      await signOut(journey);

      await gatewayGoesDown(page, "installed_not_running");
      await signInInBrowser(journey);
      await finishIntoDashboard(journey);
      expect(await fakeCalls(page, "restart_tidewell_gateway")).toHaveLength(1);
      expect(await providerWrites(page)).toEqual([]);
      expect(await fakeCalls(page, "write_identity_md")).toEqual([]);
      expect(await bootstrapsSent(journey)).toEqual([]);
    },
    JOURNEY_MS,
  );

  it(
    "signing in as another user in the same page load inherits nothing the first one left running or typed",
    async () => {
      const journey = await journeys.open(
        shell({
          ...PIPELINE,
          check_existing_auth: { value: { exists: false, kind: "", masked: "" } },
          save_provider_onboard: ok("onboarded"),
          run_whatsapp_login: { value: null },
          stop_whatsapp_login: { value: null },
          enable_bundled_channel_plugins: ok(),
        }),
      );
      const { page } = journey;
      await rerunSetup(journey);
      await setupCheckLine(page, "Tidewell is running and its configuration is complete.").waitFor({ timeout: LOAD_MS });
      await page.getByRole("switch", { name: "Dev Mode" }).click();
      const provider = page.getByRole("region", { name: "AI Provider" });
      await provider.getByText("Use your own API key").click();
      await provider.getByLabel("API Key").last().fill("sk-ant-api03-OWNERSECRET");
      await expect.poll(() => fakeCalls(page, "save_provider_onboard")).toHaveLength(1);
      const channels = page.getByRole("region", { name: "Channels" });
      await channels.getByRole("group", { name: "WhatsApp" }).getByRole("button", { name: "Set Up" }).click();
      const card = channels.getByRole("region", { name: "Set up WhatsApp" });
      await card.getByLabel("Phone number").fill("+15551234567");
      await card.getByLabel("Phone number").press("Enter");
      await card.getByRole("button", { name: "Connect" }).click();
      await card.getByText("Generating QR code...").waitFor();

      await page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Sign out" }).click();
      await page.getByRole("button", { name: "Sign in with Google" }).waitFor();
      expect(await fakeCalls(page, "stop_whatsapp_login")).toHaveLength(1);
      await signInInBrowser(journey);
      await page.getByRole("main", { name: "Dashboard" }).waitFor({ timeout: LOAD_MS });
      await page.getByRole("button", { name: "Settings" }).click();
      // The first user's login, still linking, says it linked: nobody listens.
      await page.evaluate(() => window.__MOSSLING_FAKE__!.emit("whatsapp-output", "Linked after restart\n"));
      await expect.poll(() => page.getByRole("region", { name: "Account" }).innerText()).toContain("Sign out");
      expect(await page.getByRole("region", { name: "Account" }).innerText()).not.toContain("Set-up checked");
      expect(await fakeCalls(page, "enable_bundled_channel_plugins")).toEqual([]);
      await expect.poll(() => channels.innerText()).not.toContain("Connected");
      await page.getByRole("region", { name: "AI Provider" }).getByText("Use your own API key").click();
      const keys = page.getByRole("region", { name: "AI Provider" }).locator("input[type=password]");
      for (let i = 0; i < (await keys.count()); i++) expect(await keys.nth(i).inputValue()).toBe("");
    },
    JOURNEY_MS,
  );

  it(
    "signing in with another account on a healthy gateway gives the managed provider that account's key",
    async () => {
      const managed = "mossling-managed/us.anthropic.claude-sonnet-4-6";
      const journey = await journeys.open(shell({ ...PIPELINE, get_tidewell_profile: profile(managed) }));
      const { page } = journey;
      await signOut(journey);

      await signInInBrowser(journey);
      await page.getByRole("main", { name: "Dashboard" }).waitFor({ timeout: LOAD_MS });
      // The start gave it the first account's token; the sign-in the new one's.
      await expect.poll(() => providerWrites(page)).toHaveLength(2);
      const writes = await providerWrites(page);
      expect(writes.map((w) => w.command)).toEqual(["set_managed_provider_key", "set_managed_provider_key"]);
      expect(writes[0].args).toEqual({ authToken: "owner-token" });
      // The stand-in account service issues each sign-in a token of its own.
      expect(writes[1].args).toEqual({ authToken: expect.stringMatching(/^local-[0-9a-f]+$/) });
    },
    JOURNEY_MS,
  );

  // The managed provider gets the account's key at the start and again from set-up.
  const RERUN: [string, string, string[]][] = [
    ["their own provider", "anthropic/claude-sonnet-4-6", []],
    ["the managed provider", MANAGED_MODEL, ["set_managed_provider_key", "set_managed_provider_key"]],
  ];
  for (const [whose, primary, writes] of RERUN) {
    it(
      `"Re-run setup" on an unhealthy gateway keeps ${whose}`,
      async () => {
        const journey = await journeys.open(shell({ ...PIPELINE, get_tidewell_profile: profile(primary, "- **Name:** Moss") }));
        const { page } = journey;
        await chatReady(journey);
        await gatewayGoesDown(page, "running_unhealthy");
        await rerunSetup(journey);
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
