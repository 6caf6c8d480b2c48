// Every screen and state a user can reach, from the sign-in through the wizard
// to each dashboard tab, settings section and dialog, in Chromium: the fake
// shell answers the backend, the stand-ins play the gateway and the account
// service. Each state is scanned with axe-core (no serious or critical finding)
// and walked with Tab (every control reached, each with a visible focus ring).
//
// The table lists journeys of states; one loop drives them all.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cronFixtures, usageFixture } from "./journeys/fixtures";
import { pickOption } from "./browser";
import { useJourneys, type Journey, type JourneyOptions } from "./journeys/harness";
import { FAILING_INSTALL, RUNNING_INSTALL, setUpMachine, type ShellOptions } from "./journeys/shell-fixtures";

const journeys = useJourneys();
const JOURNEY_MS = 240_000;

/** One state: how to get there from the previous one, then the checks. */
interface ScreenState {
  screen: string;
  reach(journey: Journey): Promise<unknown>;
}

interface ScreenJourney {
  name: string;
  options: JourneyOptions;
  states: ScreenState[];
}

const shell = (options: ShellOptions = {}, signedOut = false): JourneyOptions => ({
  signedOut,
  bridge: ({ gateway, accountUrl }) => setUpMachine(gateway, accountUrl, options),
});

const button = (page: Page, name: string | RegExp) => page.getByRole("button", { name, exact: typeof name === "string" });
const click = (name: string | RegExp) => ({ page }: Journey) => button(page, name).first().click();
const shows = (text: string | RegExp) => ({ page }: Journey) => page.getByText(text).first().waitFor();
const fake = (page: Page, command: string, answer: object) =>
  page.evaluate(([c, a]) => window.__MOSSLING_FAKE__!.answer(c as string, a as never), [command, answer] as const);

/** Clicks, then waits for what the click brings. */
const step = (name: string | RegExp, then: string | RegExp) => async (journey: Journey) => {
  await click(name)(journey);
  await shows(then)(journey);
};

/** The dialog named so, once open, and whatever it hides made inert. */
async function dialogOpen(page: Page, name: string | RegExp) {
  await page.getByRole("dialog", { name }).waitFor();
  expect(await page.locator("#root").getAttribute("inert")).not.toBeNull();
  expect(await page.locator("#root").getAttribute("aria-hidden")).toBeNull();
}

/** Settings, with Dev Mode switched on: the profile documents show in the sidebar. */
async function intoDevMode(journey: Journey) {
  await step("Settings", "Show advanced settings and developer tools")(journey);
  await journey.page.getByRole("switch", { name: "Dev Mode" }).click();
}

/** One profile document of the agent Moss. */
async function openProfileDocument(page: Page, file: string) {
  await button(page, "Moss").click();
  await button(page, file).click();
}

/** A session card's action, shown while the pointer is over the card. */
async function cardAction(page: Page, title: string, action: string) {
  const card = page.locator("[data-chat-id]", { hasText: title });
  await card.hover();
  await card.getByRole("button", { name: action }).click();
}

/** The scheduled tasks shown as a day, a week or a month. */
async function calendarView(page: Page, view: string) {
  await pickOption(page, page.getByRole("combobox", { name: "View" }), view);
}

/** A settings section, opened from the sidebar. */
const settingsSection = (section: string): ScreenState => ({
  screen: `settings, ${section}`,
  reach: async ({ page }) => {
    await page.getByRole("complementary", { name: "Sidebar" }).getByRole("button", { name: section, exact: true }).click();
    await page.getByRole("region", { name: section, exact: true }).waitFor();
  },
});

const closeDialog = ({ page }: Journey) => page.keyboard.press("Escape").then(() => page.getByRole("dialog").waitFor({ state: "detached" }));

const REPLY = [
  "Here is the plan:",
  "",
  "| Day | Place |",
  "|---|---|",
  "| Saturday | Harbour |",
  "",
  "```ts",
  "const tide = await forecast(\"harbour\");",
  "```",
  "",
  "See [the timetable](https://example.com/timetable) and `ferry.json`.",
  "",
  "```",
  "harbour 09:40",
  "```",
].join("\\n");

const SIGN_IN_AND_WIZARD: ScreenJourney[] = [
  {
    name: "signing in",
    options: shell({}, true),
    states: [
      { screen: "sign-in", reach: shows("Sign up or sign in to get started with your AI assistant.") },
      { screen: "sign-in, waiting for the browser", reach: step("Sign in with Google", "Waiting for the browser sign-in to finish...") },
      {
        screen: "sign-in, the browser would not open",
        reach: async (journey) => {
          await fake(journey.page, "open_external_url", { error: "no browser" });
          await click("Sign in with Google")(journey);
          await journey.page.getByRole("alert").waitFor();
        },
      },
    ],
  },
  {
    name: "signing in while the background setup failed",
    options: shell({ answers: FAILING_INSTALL }, true),
    states: [
      { screen: "sign-in, background setup failed", reach: shows("Background setup failed.") },
      { screen: "sign-in, failure details", reach: step("Show details", "node: command not found") },
    ],
  },
  {
    name: "the wizard while the install runs",
    options: shell({ answers: RUNNING_INSTALL }),
    states: [
      { screen: "wizard, persona", reach: shows("Meet your assistant") },
      {
        screen: "wizard, persona filled in with a preset and an own persona",
        reach: async (journey) => {
          const { page } = journey;
          await page.getByLabel("Your name").fill("Sam");
          await page.getByLabel("Bot name").fill("Moss");
          await page.getByLabel("Emoji").first().fill("🌿");
          await button(page, /Professional assistant/).click();
          await click("Create your own")(journey);
          await page.getByPlaceholder("What kind of creature is your bot?").fill("A calm helper");
          await page.getByPlaceholder("Formal? Casual? Snarky? Warm?").fill("Warm and brief");
        },
      },
      { screen: "wizard, finishing", reach: step("Continue", "Applying your settings...") },
    ],
  },
  {
    name: "the wizard after a failed install",
    options: shell({ answers: FAILING_INSTALL }),
    states: [
      {
        screen: "wizard, finish step failed",
        reach: async (journey) => {
          const { page } = journey;
          await shows("Meet your assistant")(journey);
          await page.getByLabel("Your name").fill("Sam");
          await page.getByLabel("Bot name").fill("Moss");
          await page.getByLabel("Emoji").first().fill("🌿");
          await button(page, /Personal assistant/).click();
          await step("Continue", "Node.js not available. Please reinstall Mossling.")(journey);
        },
      },
      { screen: "wizard, failure details", reach: step("Show details", "node: command not found") },
    ],
  },
  {
    name: "the wizard with everything installed",
    options: shell({ answers: { check_config_completeness: { value: { has_provider: false, has_agents_list: true, has_session_reset_mode: true } } } }),
    states: [{ screen: "wizard, all set", reach: shows("You're all set") }],
  },
  {
    name: "the wizard in debug mode",
    options: shell({ answers: { ...RUNNING_INSTALL, is_debug_mode: { value: true } } }),
    states: [
      { screen: "wizard, debug install progress", reach: shows("Debug: Install Progress") },
      { screen: "wizard, debug gateway logs", reach: step(/Gateway Logs/, "connect ok") },
    ],
  },
  {
    name: "outside the Applications folder",
    options: shell({ answers: { get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: false } } } }),
    states: [{ screen: "install Mossling", reach: shows("Install Mossling") }],
  },
  {
    name: "an update and the release notes",
    options: shell({
      answers: {
        get_app_environment: { value: { isDev: false, updatesEnabled: true, runningFromApplications: true } },
        "updater.check": { value: { version: "1.5.0", body: "- Faster chats", date: "2026-05-01" } },
        "updater.download_and_install": { value: null },
      },
      downloadEvents: [
        { event: "Started", data: { contentLength: 100 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Finished", data: {} },
      ],
    }),
    states: [
      { screen: "dashboard, update ready", reach: shows(/Update ready/) },
      {
        screen: "what's new",
        reach: async ({ page }) => {
          await page.evaluate(() =>
            localStorage.setItem("mossling_pending_release_notes", JSON.stringify({ version: "1.4.0", body: "## New\n\n- Faster chats\n- A calmer sidebar" })),
          );
          await page.reload();
          await dialogOpen(page, "What's New");
        },
      },
    ],
  },
];

const DASHBOARD: ScreenJourney[] = [
  {
    name: "the dashboard, its chats and dialogs",
    options: { ...shell(), knobs: { TIDEWELL_FAKE_REPLY: REPLY } },
    states: [
      { screen: "chat, empty", reach: shows("Start a new conversation") },
      {
        screen: "chat with a reply",
        reach: async ({ page }) => {
          await page.getByRole("textbox", { name: "Message" }).fill("Plan Saturday");
          await page.getByRole("textbox", { name: "Message" }).press("Enter");
          await page.getByRole("link", { name: "the timetable" }).waitFor();
        },
      },
      {
        screen: "sidebar, archived sessions",
        reach: async (journey) => {
          await cardAction(journey.page, "Trip plan", "Archive session");
          await step(/Archived \(1\)/, "Trip plan")(journey);
        },
      },
      {
        screen: "sidebar, renaming a session",
        reach: async ({ page }) => {
          await cardAction(page, "Recipes for the week", "Rename session");
          await page.getByRole("textbox", { name: "Session title" }).waitFor();
        },
      },
      {
        screen: "delete session dialog",
        reach: async ({ page }) => {
          // The Tab walk has left the title field, which ends the renaming.
          await page.getByRole("textbox", { name: "Session title" }).waitFor({ state: "detached" });
          await cardAction(page, "Recipes for the week", "Delete session");
          await dialogOpen(page, "Delete session?");
        },
      },
      { screen: "add agent dialog", reach: async (journey) => {
        await closeDialog(journey);
        await click("Add agent")(journey);
        await dialogOpen(journey.page, "Add Agent");
      } },
      { screen: "bug report", reach: async (journey) => {
        await closeDialog(journey);
        await click("Report Bug")(journey);
        await dialogOpen(journey.page, "Report a Bug");
      } },
      {
        screen: "bug report, failed",
        reach: async ({ page }) => {
          await fake(page, "collect_bug_report_logs", { error: "disk full" });
          await page.getByPlaceholder("Brief summary of the issue").fill("Chat stops");
          await button(page, "Submit Report").click();
          await page.getByRole("alert").getByText("Submission failed: disk full").waitFor();
        },
      },
      {
        screen: "bug report, submitted",
        reach: async ({ page }) => {
          await page.evaluate(() => window.__MOSSLING_FAKE__!.answer("collect_bug_report_logs", { value: { mossling_logs: "", gateway_logs: "", extension_logs: "", os_version: "Debian 12", app_version: "1.4.0", tidewell_version: "2026.4.1" } }));
          await button(page, "Submit Report").click();
          await page.getByText(/^Ticket: /).waitFor({ timeout: 30_000 });
        },
      },
      { screen: "sidebar hidden", reach: async (journey) => {
        await click("Done")(journey);
        await click("Hide sidebar")(journey);
        await button(journey.page, "Show sidebar").waitFor();
      } },
    ],
  },
  {
    name: "the dashboard's tabs",
    options: {
      ...shell(),
      prepare: (gateway) => gateway.control("fixtures", { cron: cronFixtures(Date.now()), usage: usageFixture(Date.now()) }),
    },
    states: [
      { screen: "skills", reach: step("Skills", "weather") },
      { screen: "skills, a skill opened", reach: async ({ page }) => {
        await page.getByText("weather", { exact: true }).click();
        await page.getByText("Forecasts for any place").waitFor();
      } },
      { screen: "skills, the hub not updated", reach: async (journey) => {
        await fake(journey.page, "sync_skill_hub", {
          value: { command: "sync_skill_hub", output: "No session token available — skill hub sync skipped", exit_code: 1 },
        });
        await fake(journey.page, "check_and_update_skill_versions", { value: [] });
        await step("Check Updates", "Could not update the skill hub")(journey);
      } },
      { screen: "profile", reach: step("Profile", "A calm helper") },
      { screen: "profile, editing", reach: async (journey) => {
        await click("Edit")(journey);
        await journey.page.getByPlaceholder("Assistant name").waitFor();
      } },
      { screen: "usage", reach: step("Usage", "1,234") },
      { screen: "scheduled tasks, week", reach: step("Scheduled Tasks", "Auto-run On") },
      { screen: "scheduled task details", reach: async ({ page }) => {
        await page.locator('[data-job="standup"]').getByRole("button").first().click();
        await dialogOpen(page, /Standup/);
      } },
      { screen: "scheduled tasks, day", reach: async (journey) => {
        await closeDialog(journey);
        await calendarView(journey.page, "Day view");
      } },
      { screen: "scheduled tasks, month", reach: ({ page }) => calendarView(page, "Month view") },
      { screen: "background tasks", reach: step("Background Tasks", "Plan the trip") },
      { screen: "background run chat", reach: step("Plan the trip", "Back to Background Tasks") },
      { screen: "mailbox", reach: step(/^Mailbox/, "Agent Threads") },
      { screen: "mailbox, thread open", reach: step(/main.*scout/, /No messages in this thread yet|Loading conversation/) },
    ],
  },
  {
    name: "the settings",
    options: shell(),
    states: [
      { screen: "settings", reach: step("Settings", "Show advanced settings and developer tools") },
      ...["Account", "Channels"].map(settingsSection),
      {
        screen: "settings, setting up WhatsApp with a number",
        reach: async ({ page }) => {
          const section = page.getByRole("region", { name: "Channels" });
          await section.getByRole("group", { name: "WhatsApp" }).getByRole("button", { name: "Set Up" }).click();
          const number = section.getByLabel("Phone number");
          await number.fill("+15551234567");
          await number.press("Enter");
          await section.getByRole("button", { name: "Remove +15551234567" }).waitFor();
        },
      },
      ...["Memory", "Mobile Access", "Dev Mode"].map(settingsSection),
      { screen: "settings in dev mode", reach: async ({ page }) => {
        await page.getByRole("switch", { name: "Dev Mode" }).click();
        await page.getByRole("complementary", { name: "Sidebar" }).getByRole("button", { name: "AI Provider" }).waitFor();
      } },
      { screen: "settings, AI Provider", reach: async ({ page }) => {
        await page.getByRole("complementary", { name: "Sidebar" }).getByRole("button", { name: "AI Provider" }).click();
        await page.getByText("Start chatting with Claude").waitFor();
      } },
      { screen: "settings, own API key", reach: async ({ page }) => {
        await page.getByText("Use your own API key").click();
        await page.getByText("Choose your AI provider").waitFor();
      } },
      { screen: "settings, Default Model", reach: async ({ page }) => {
        await page.getByRole("complementary", { name: "Sidebar" }).getByRole("button", { name: "Default Model" }).click();
        await page.getByRole("combobox", { name: "Active model" }).waitFor();
      } },
      { screen: "settings, Default Model list open", reach: async ({ page }) => {
        await page.getByRole("combobox", { name: "Active model" }).click();
        await page.getByRole("listbox").waitFor();
        expect(await page.locator("#root").getAttribute("inert")).not.toBeNull();
        expect(await page.locator("#root").getAttribute("aria-hidden")).toBeNull();
      } },
      { screen: "profile document in dev mode", reach: async ({ page }) => {
        await page.keyboard.press("Escape");
        await page.getByRole("listbox").waitFor({ state: "detached" });
        await openProfileDocument(page, "SOUL.md");
        await page.getByText("Be kind, be brief.").waitFor();
      } },
    ],
  },
  {
    // Only the Markdown of replies and profile documents follows the system's
    // colour preference; the rest of the page stays light.
    name: "a reply and a profile document when the system prefers dark",
    options: { ...shell(), knobs: { TIDEWELL_FAKE_REPLY: REPLY }, colorScheme: "dark" },
    states: [
      {
        screen: "chat with a reply, dark",
        reach: async ({ page }) => {
          await page.getByRole("textbox", { name: "Message" }).fill("Plan Saturday");
          await page.getByRole("textbox", { name: "Message" }).press("Enter");
          await page.getByRole("link", { name: "the timetable" }).waitFor();
        },
      },
      { screen: "settings in dev mode, dark", reach: intoDevMode },
      { screen: "profile document, dark", reach: async ({ page }) => {
        await openProfileDocument(page, "SOUL.md");
        await page.getByText("Be kind, be brief.").waitFor();
      } },
    ],
  },
  {
    name: "a profile document that is there but cannot be read",
    options: shell({
      answers: {
        get_tidewell_profile: {
          value: {
            workspace_path: "/home/owner/.tidewell/workspace",
            primary_model: "anthropic/claude-sonnet-4-6",
            identity_md: "# IDENTITY.md\n\n- **Name:** Moss\n- **Emoji:** 🌿\n",
            soul_md: "# Soul\n\nBe kind, be brief.",
            user_md: null,
            unreadable: { user_md: "stream did not contain valid UTF-8" },
          },
        },
      },
    }),
    states: [
      { screen: "settings in dev mode", reach: intoDevMode },
      { screen: "profile document that cannot be read", reach: async ({ page }) => {
        await openProfileDocument(page, "USER.md");
        await page.getByText("USER.md cannot be read (stream did not contain valid UTF-8)", { exact: false }).waitFor();
      } },
    ],
  },
  {
    name: "the dashboard with nothing in it",
    options: shell({
      answers: {
        list_mailbox_threads: { value: [] },
        get_tidewell_active_subagent_runs: { value: [] },
        get_tidewell_active_chat_sessions: { value: [] },
        is_debug_mode: { value: true },
      },
    }),
    states: [
      { screen: "mailbox, empty", reach: step(/^Mailbox/, "No mailbox threads") },
      { screen: "background tasks, empty", reach: step("Background Tasks", "No tasks running right now.") },
      { screen: "dashboard in debug mode with its gateway logs", reach: step(/Gateway Logs/, "connect ok") },
    ],
  },
];

describe("every screen in Chromium", () => {
  for (const journey of [...SIGN_IN_AND_WIZARD, ...DASHBOARD]) {
    it(
      journey.name,
      async () => {
        const opened = await journeys.open(journey.options);
        // Every state is checked even when an earlier one had findings, so one run shows them all.
        const findings: string[] = [];
        for (const state of journey.states) {
          await state.reach(opened);
          await opened.check(state.screen).catch((e: Error) => findings.push(e.message));
        }
        expect(findings).toEqual([]);
      },
      JOURNEY_MS,
    );
  }
});
