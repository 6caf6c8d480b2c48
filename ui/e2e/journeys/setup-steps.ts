// What the set-up journeys do and read in Chromium: the machines they start
// on, the fake shell's answers changed on the way, and the screens a user
// goes through (persona, finish, sign-in, sign-out, the settings' re-run).

import { expect } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswerScript } from "../../src/testing/fake-bridge";
import { chatReady, LOAD_MS, requests, type Journey, type JourneyOptions } from "./harness";
import { failed, PIPELINE, setUpMachine, type ShellOptions } from "./shell-fixtures";

export const JOURNEY_MS = 120_000;

export const shell = (answers: Record<string, FakeAnswerScript>, more: Partial<JourneyOptions> = {}): JourneyOptions => ({
  bridge: ({ gateway, accountUrl }) => setUpMachine(gateway, accountUrl, { answers } satisfies ShellOptions),
  ...more,
});

export const detection = (status: string) => ({ value: { status, endpoint: null, message: "", logs_path: null } });
export const profile = (primary: string | null, identity: string | null = null) => ({
  value: { workspace_path: "/home/owner/.tidewell/workspace", primary_model: primary, identity_md: identity },
});
/** The identity the persona step writes for Sam's Moss. */
export const FILLED_IDENTITY = "# Identity\n\n**Name:** Moss\n**Nature:** Personal assistant\n**Vibe:** Warm\n**Emoji:** 🌿\n";
export const MANAGED_MODEL = "mossling-managed/us.anthropic.claude-sonnet-4-6";
export const GATEWAY_DOWN = ["Gateway spawned but health check timed out after 30s.", "Gateway failed to start (exit status 1)."];
/** Commands that write the AI provider or its model. */
export const PROVIDER_WRITES = ["configure_managed_provider", "save_provider_config", "set_managed_provider_key"];

const NOTHING_SET = {
  has_provider: false, has_gateway: false, has_gateway_mode: false, has_gateway_token: false, has_insecure_auth: false,
  has_responses_enabled: false, has_hooks: false, has_commands: false, has_messages: false, has_meta: false,
  has_memory: false, has_session_reset_mode: false, has_agents_list: false,
};

/** Completeness flags of a configuration holding only these settings. */
export const configWith = (flags: Partial<typeof NOTHING_SET> = {}) => ({ value: { ...NOTHING_SET, ...flags } });

/** A machine where nothing is set up yet, its set-up commands all answering. */
export const FIRST_RUN: Record<string, FakeAnswerScript> = {
  ...PIPELINE,
  detect_tidewell: detection("not_found"),
  get_install_snapshot: { value: { npm: false, bun: false, git: false, tidewell: false, workspace: false } },
  check_config_completeness: configWith(),
  get_tidewell_profile: profile(null),
};

export const fakeAnswer = (page: Page, command: string, answer: FakeAnswerScript) =>
  page.evaluate(([c, a]) => window.__MOSSLING_FAKE__!.answer(c as string, a as never), [command, answer] as const);
export const fakeCalls = (page: Page, command: string) =>
  page.evaluate((c) => window.__MOSSLING_FAKE__!.callsOf(c), command);
export const providerWrites = (page: Page) =>
  page.evaluate((names) => window.__MOSSLING_FAKE__!.calls.filter((c) => names.includes(c.command)), PROVIDER_WRITES);

/** The texts the page sent with "chat.send" that introduce the persona. */
export const bootstrapsSent = async (journey: Journey) =>
  requests(await journey.log(), "chat.send").filter((e) => String(e.frame!.params.message).startsWith("Bootstrap:"));

/** The persona step filled in and left with Continue. */
export async function throughPersona(page: Page): Promise<void> {
  await page.getByRole("heading", { name: "Meet your assistant" }).waitFor({ timeout: LOAD_MS });
  await page.getByLabel("Your name").fill("Sam");
  await page.getByLabel("Bot name").fill("Moss");
  await page.getByLabel("Emoji").first().fill("🌿");
  await page.getByRole("button", { name: /Personal assistant/ }).click();
  await page.getByRole("button", { name: "Continue" }).click();
}

/** "You're all set", Finish, and the dashboard's chat connected to the gateway. */
export async function finishIntoDashboard(journey: Journey): Promise<void> {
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

/**
 * The finish step telling a failure: its status in red, no "You're all set",
 * and a Retry in place of Finish.
 */
export async function finishStepFailed(page: Page, status: string): Promise<void> {
  const line = page.getByText(status, { exact: true });
  await line.waitFor({ timeout: LOAD_MS });
  expect(await line.evaluate((element) => element.className)).toContain("text-red-600");
  expect(await page.getByRole("heading", { name: "Finishing setup" }).count()).toBe(1);
  expect(await page.getByText("You're all set").count()).toBe(0);
  expect(await page.getByText("Tidewell is ready to use.").count()).toBe(0);
  await page.getByRole("button", { name: "Retry" }).waitFor();
  expect(await page.getByRole("button", { name: "Finish" }).count()).toBe(0);
}

/** The failure mended (the command answers `answer` from now on), then Retry, "You're all set" and the dashboard. */
export async function mendAndRetry(journey: Journey, command: string, answer: FakeAnswerScript): Promise<void> {
  await fakeAnswer(journey.page, command, answer);
  await journey.page.getByRole("button", { name: "Retry" }).click();
  await finishIntoDashboard(journey);
}

/** Clicks "Sign in with Google" and signs in at the stand-in as the browser would. */
export async function signInInBrowser(journey: Journey): Promise<void> {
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
export async function openSettings(journey: Journey): Promise<void> {
  await chatReady(journey);
  await journey.page.getByRole("button", { name: "Settings" }).click();
}

/** Signed out from the settings' Account section, back at the sign-in screen. */
export async function signOut(journey: Journey): Promise<void> {
  await openSettings(journey);
  await journey.page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Sign out" }).click();
  await journey.page.getByRole("button", { name: "Sign in with Google" }).waitFor();
}

/** From the dashboard's chat, "Re-run setup" in the settings' Account section. */
export async function rerunSetup(journey: Journey): Promise<void> {
  await openSettings(journey);
  await journey.page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Re-run setup" }).click();
}

/** The re-run's result line in the settings, once the dashboard is back. */
export const setupCheckLine = (page: Page, text: string) =>
  page.getByRole("region", { name: "Account" }).getByRole("status").getByText(`Set-up checked: ${text}`, { exact: true });

/** From now on the detection finds the gateway in this state, and starting it fails. */
export async function gatewayGoesDown(page: Page, status: string): Promise<void> {
  await fakeAnswer(page, "detect_tidewell", detection(status));
  await fakeAnswer(page, "ensure_gateway_running", failed(GATEWAY_DOWN[0]));
}
