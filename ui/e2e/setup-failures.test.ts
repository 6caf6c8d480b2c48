// Every way set-up can fail, in Chromium, and what each screen says of it:
// each stage of a first set-up and the automatic save of the AI provider
// failing in turn (the status line and the finish step show the failure,
// Retry finishes), each check of "Re-run setup" failing (its result names
// it), and a sign-out and sign-in or a re-run within the page load of a first
// set-up, with the gateway healthy and with it down.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswerScript } from "../src/testing/fake-bridge";
import { COMPLETE_CONFIG } from "../src/testing/fake-bridge";
import { chatReady, LOAD_MS, useJourneys, type Journey } from "./journeys/harness";
import { failed, ok } from "./journeys/shell-fixtures";
import {
  bootstrapsSent,
  detection,
  fakeAnswer,
  fakeCalls,
  FILLED_IDENTITY,
  finishIntoDashboard,
  mendAndRetry,
  finishStepFailed,
  FIRST_RUN,
  gatewayGoesDown,
  GATEWAY_DOWN,
  JOURNEY_MS,
  MANAGED_MODEL,
  profile,
  rerunSetup,
  setupCheckLine,
  shell,
  signInInBrowser,
  signOut,
  throughPersona,
} from "./journeys/setup-steps";

const journeys = useJourneys();
const SOMETHING_WRONG = "Something went wrong. Please retry.";

/** The install rows of the finish step's details: their labels and marks. */
async function failedRows(page: Page): Promise<string[]> {
  await page.getByRole("button", { name: "Show details" }).click();
  const rows = page.locator('[aria-label="Install progress"] li[data-status="failed"]');
  return rows.allTextContents();
}

/** The page's state once the first set-up's wizard has finished into the dashboard. */
async function afterFirstSetUp(journey: Journey): Promise<void> {
  const { page } = journey;
  await throughPersona(page);
  await finishIntoDashboard(journey);
  // What the first set-up left: an identity, the managed provider, a complete configuration.
  await fakeAnswer(page, "get_tidewell_profile", profile(MANAGED_MODEL, FILLED_IDENTITY));
  await fakeAnswer(page, "check_config_completeness", COMPLETE_CONFIG);
  await fakeAnswer(page, "detect_tidewell", detection("running_healthy"));
  expect(await fakeCalls(page, "write_identity_md")).toHaveLength(1);
  await expect.poll(async () => (await bootstrapsSent(journey)).length).toBe(1);
}

describe("a first set-up whose stages fail in turn", () => {
  // The stage, what fails, its answer, the status, the row marked failed.
  const STAGES: [number, string, FakeAnswerScript, string, string | null][] = [
    [1, "check_npm", failed("node: not found"), "Node.js not available. Please reinstall Mossling.", "Node.js"],
    [2, "check_bun", failed("bun: not found"), "Bun not available. Please reinstall Mossling.", "Bun"],
    [3, "check_git", failed("git: not found"), "Git not available. Please reinstall Mossling.", "Git"],
    [4, "check_tidewell", failed("tidewell: not found"), "Tidewell CLI not available. Please reinstall Mossling.", "Tidewell"],
    [5, "run_tidewell_setup_workspace", failed("EACCES"), "Workspace initialization failed. Please retry.", "Initialize workspace"],
    [7, "register_custom_skill", failed("no such skill"), "Failed to register bundled skills. Please retry setup.", null],
    [9, "install_custom_skill", { error: "install.sh exited with 1" }, "Failed to install default skills. Please retry setup.", null],
    [11, "configure_managed_provider", failed("Cannot configure"), "Could not configure managed provider. Please retry.", null],
    [12, "run_tidewell_config_set", failed("locked"), SOMETHING_WRONG, "Local mode"],
    [13, "run_tidewell_config_set_gateway_token", failed("locked"), SOMETHING_WRONG, "Security"],
    // The seventh setting set through the gateway's command line is the responses endpoint.
    [16, "run_tidewell_config_set", [ok(), ok(), ok(), ok(), ok(), ok(), failed("locked")], SOMETHING_WRONG, "Live chat"],
    [17, "merge_tidewell_hooks_config", failed("Cannot fix: browser.profiles.tidewell"), SOMETHING_WRONG, "Smart features"],
    [19, "restart_tidewell_gateway", failed(GATEWAY_DOWN[1]), "Gateway failed to start. Please retry.", null],
  ];
  for (const [stage, command, answer, status, row] of STAGES) {
    it(
      `stage ${stage} (${command}) failing shows the failure, and Retry runs set-up again to its end`,
      async () => {
        const journey = await journeys.open(
          shell({ ...FIRST_RUN, [command]: answer, ensure_gateway_running: failed(GATEWAY_DOWN[0]) }),
        );
        const { page } = journey;
        await throughPersona(page);
        await finishStepFailed(page, status);
        expect(await failedRows(page)).toEqual(row ? [expect.stringContaining(row)] : []);

        await mendAndRetry(journey, command, command === "install_custom_skill" ? { value: null } : ok());
        expect(await fakeCalls(page, "check_npm")).toHaveLength(2);
        await expect.poll(async () => (await bootstrapsSent(journey)).length).toBe(1);
      },
      JOURNEY_MS,
    );
  }

  it(
    "a failed automatic save of the AI provider shows the failure, and Retry saves it alone",
    async () => {
      // Set-up runs behind the sign-in screen, so it has no account to configure the provider with.
      const journey = await journeys.open(
        shell({ ...FIRST_RUN, configure_managed_provider: failed("Cannot configure the managed provider") }, { signedOut: true }),
      );
      const { page } = journey;
      await expect.poll(() => fakeCalls(page, "restart_tidewell_gateway"), { timeout: LOAD_MS }).toHaveLength(1);
      await signInInBrowser(journey);
      await throughPersona(page);
      await finishStepFailed(page, "Could not save token. See logs for details.");
      await journey.check("wizard, the provider could not be saved");

      await mendAndRetry(journey, "configure_managed_provider", ok("Managed provider configured"));
      // The save ran again, set-up did not.
      expect(await fakeCalls(page, "configure_managed_provider")).toHaveLength(2);
      expect(await fakeCalls(page, "check_npm")).toHaveLength(1);
    },
    JOURNEY_MS,
  );
});

describe("a re-run whose checks fail in turn", () => {
  // The command, its failing answer, the words the result names it with.
  const CHECKS: [string, string, string][] = [
    [
      "remediate_missing_config",
      "Fixed: hooks. Cannot fix: agents.list (agents is a text, not an object)",
      "configuration repair: Fixed: hooks. Cannot fix: agents.list (agents is a text, not an object)",
    ],
    [
      "sanitize_tidewell_browser_config",
      "Cannot enforce the browser config in tidewell.json: browser.profiles is a text, not an object",
      "browser settings: Cannot enforce the browser config in tidewell.json: browser.profiles is a text, not an object",
    ],
    [
      "setup_qmd_memory",
      "Cannot add the qmd server to /home/owner/.mcporter/mcporter.json: mcpServers is an array, not an object",
      "memory set-up: Cannot add the qmd server to /home/owner/.mcporter/mcporter.json: mcpServers is an array, not an object",
    ],
  ];
  for (const [command, output, named] of CHECKS) {
    it(
      `names ${command} failing in red, and is green once it passes`,
      async () => {
        const journey = await journeys.open(shell({ remediate_missing_config: ok("No config remediation needed"), setup_qmd_memory: ok() }));
        const { page } = journey;
        await chatReady(journey);
        await fakeAnswer(page, command, failed(output));
        await rerunSetup(journey);
        const red = setupCheckLine(page, `Tidewell is running, but not every check passed: ${named}.`);
        await red.waitFor({ timeout: LOAD_MS });
        expect(await red.evaluate((element) => element.className)).toContain("text-red-600");

        await fakeAnswer(page, command, ok(command === "setup_qmd_memory" ? "QMD memory already configured" : "ok"));
        await page.getByRole("region", { name: "Account" }).getByRole("button", { name: "Re-run setup" }).click();
        const green = setupCheckLine(page, "Tidewell is running and its configuration is complete.");
        await green.waitFor({ timeout: LOAD_MS });
        expect(await green.evaluate((element) => element.className)).toContain("text-green-700");
      },
      JOURNEY_MS,
    );
  }
});

describe("the page load of a first set-up", () => {
  const LEAVE: [string, (journey: Journey) => Promise<void>][] = [
    [
      "a sign-out and sign-in",
      async (journey) => {
        await signOut(journey);
        await signInInBrowser(journey);
      },
    ],
    ['"Re-run setup"', rerunSetup],
  ];
  for (const [how, leave] of LEAVE) {
    it(
      `${how} with the gateway healthy goes back to the dashboard without the persona or a second first message`,
      async () => {
        const journey = await journeys.open(shell(FIRST_RUN));
        const { page } = journey;
        await afterFirstSetUp(journey);
        const detections = (await fakeCalls(page, "detect_tidewell")).length;
        await leave(journey);
        await page.getByRole("main", { name: "Dashboard" }).waitFor({ timeout: LOAD_MS });
        if (how !== "a sign-out and sign-in") {
          await setupCheckLine(page, "Tidewell is running and its configuration is complete.").waitFor({ timeout: LOAD_MS });
        }
        expect((await fakeCalls(page, "detect_tidewell")).length).toBeGreaterThan(detections);
        expect(await page.getByRole("heading", { name: "Meet your assistant" }).count()).toBe(0);
        expect(await fakeCalls(page, "write_identity_md")).toHaveLength(1);
        expect(await fakeCalls(page, "check_npm")).toHaveLength(1);
        expect(await bootstrapsSent(journey)).toHaveLength(1);
      },
      JOURNEY_MS,
    );

    it(
      `${how} with the gateway down sets it up again, shows its failure, and finishes on Retry`,
      async () => {
        const journey = await journeys.open(shell(FIRST_RUN));
        const { page } = journey;
        await afterFirstSetUp(journey);
        await gatewayGoesDown(page, "installed_not_running");
        await fakeAnswer(page, "restart_tidewell_gateway", failed(GATEWAY_DOWN[1]));
        await leave(journey);
        // Straight to the finish step: the identity is filled in.
        await finishStepFailed(page, "Gateway failed to start. Please retry.");
        expect(await page.getByRole("heading", { name: "Meet your assistant" }).count()).toBe(0);

        await mendAndRetry(journey, "restart_tidewell_gateway", ok("Gateway restarted (pid 4243)."));
        expect(await fakeCalls(page, "write_identity_md")).toHaveLength(1);
        expect(await bootstrapsSent(journey)).toHaveLength(1);
        // The managed provider kept its model and got the account's key.
        expect(await fakeCalls(page, "configure_managed_provider")).toHaveLength(1);
      },
      JOURNEY_MS,
    );
  }
});
