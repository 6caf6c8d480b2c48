// A signed-in page in the dashboard with a long chat, for the Chromium chat
// tests and the chat benchmark: the fake bridge answers the start-up flow and
// serves the chat's transcript, and the account service's session check is
// answered by the test.

import type { Page } from "playwright-core";
import { COMPLETE_CONFIG, installFakeBridge, type FakeAnswerScript, type FakeBridgeScript } from "../src/testing/fake-bridge";

export const ACCOUNT = "http://account.invalid";
const OK = { command: "", output: "", exit_code: 0 };

/** One transcript item of the mixed fixture: prose, lists, code, tables and links. */
export function fixtureEntry(i: number): { role: string; text: string; timestamp: number; images: string[] } {
  const timestamp = Date.UTC(2026, 0, 1) + i * 60_000;
  if (i % 2 === 0) return { role: "user", text: `Question ${i}: how does step ${i} work?`, timestamp, images: [] };
  const kinds = [
    `Step **${i}** works like this:\n\n1. read the *input*\n2. check it\n3. write [the docs](https://example.com/${i})`,
    `Here is the code for ${i}:\n\n\`\`\`ts\nexport function step${i}(x: number): number {\n  return x * ${i};\n}\n\`\`\`\nSee /home/user/project/step${i}.ts for more.`,
    `| name | value |\n|---|---|\n| step | ${i} |\n| done | ~~no~~ yes |\n\n> quoted note ${i}`,
    `Plain answer ${i} with \`inline code\` and a link to https://example.org/${i}.`,
  ];
  return { role: "assistant", text: kinds[((i - 1) / 2) % kinds.length], timestamp, images: [] };
}

export const fixtureHistory = (count: number, from = 0) => Array.from({ length: count }, (_, i) => fixtureEntry(from + i));

/** Replies that once took the page down: 3,000 nested quotes and 10,000 nested emphasis marks. */
export const HOSTILE_REPLIES = ["> ".repeat(3_000), "**a ".repeat(5_000) + "a** ".repeat(5_000)];

/** What the start-up flow needs to reach the dashboard with a healthy gateway. */
export function dashboardScript(history: FakeAnswerScript): FakeBridgeScript {
  return {
    authServerUrl: ACCOUNT,
    answers: {
      write_log: { value: null },
      check_runtimes: { value: { ...OK, output: "runtimes available at /opt/runtimes" } },
      detect_tidewell: { value: { status: "running_healthy", endpoint: "http://127.0.0.1:9", message: "", logs_path: null } },
      sanitize_tidewell_browser_config: { value: OK },
      run_tidewell_config_get: { value: { ...OK, output: "manual" } },
      check_config_completeness: COMPLETE_CONFIG,
      // Nothing listens there: the chat reads its history from the transcript.
      get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:9", token: "t", responses_enabled: true } },
      list_agents: { value: [] },
      start_proxy_server: { value: 18800 },
      check_existing_auth: { value: { exists: false, kind: "", masked: "" } },
      get_tidewell_chat_debug: { value: {} },
      dump_tidewell_chat_debug: { value: "/tmp/mossling-debug.json" },
      get_tidewell_chat_history: history,
      get_tidewell_active_chat_sessions: { value: [] },
      get_tidewell_active_subagent_runs: { value: [] },
      get_tidewell_profile: { value: { identity_md: "**Name:** Juniper" } },
      set_pairing_owner: { value: null },
    },
  };
}

/** Opens the built page signed in, with the fake bridge, and waits for the chat's messages. */
export async function openDashboard(page: Page, url: string, script: FakeBridgeScript): Promise<void> {
  await page.route(`${ACCOUNT}/**`, (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ user: { name: "Ada", email: "ada@example.com" } }) }),
  );
  await page.addInitScript(() => window.localStorage.setItem("mossling_auth_token", "account-token"));
  await page.addInitScript(installFakeBridge, script);
  await page.goto(url);
  await page.getByRole("region", { name: "Chat" }).waitFor();
}
