// The dashboard in Chromium: the built page, a signed-in account and a set-up
// machine played by the fake bridge, the account service by request routing.

import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { COMPLETE_CONFIG, installFakeBridge, type FakeBridgeScript } from "../src/testing/fake-bridge";
import { useBrowserAndSite, isGatewaySocketReport } from "./browser";

const chromium = useBrowserAndSite();

const ACCOUNT = "https://account.test";
const ok = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });
const day = (offset: number) => {
  const d = new Date();
  d.setDate(d.getDate() - offset);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

const SCRIPT: FakeBridgeScript = {
  authServerUrl: ACCOUNT,
  appVersion: "1.4.0",
  answers: {
    get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
    is_debug_mode: { value: false },
    get_app_dir_name: { value: "Mossling" },
    check_runtimes: ok("runtimes available at /opt"),
    detect_tidewell: { value: { status: "running_healthy", endpoint: "http://127.0.0.1:18789", message: "", logs_path: null } },
    get_install_snapshot: { value: { npm: true, bun: true, git: true, tidewell: true, workspace: true } },
    check_config_completeness: COMPLETE_CONFIG,
    check_existing_auth: { value: { exists: true, kind: "api_key", masked: "sk-***" } },
    sanitize_tidewell_browser_config: ok(),
    run_tidewell_config_get: ok("manual"),
    get_tidewell_profile: { value: { identity_md: "# Moss", primary_model: null, workspace_path: "/w" } },
    get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:9", token: null, responses_enabled: true } },
    get_tidewell_chat_debug: { value: {} },
    get_tidewell_active_chat_sessions: { value: [] },
    get_tidewell_chat_history: { value: [] },
    start_proxy_server: { value: 18800 },
    get_proxy_port: { value: 18800 },
    get_tunnel_url: { value: null },
    set_pairing_owner: { value: null },
    write_log: { value: null },
    list_agents: {
      value: [
        { id: "main", name: "Moss", emoji: "🌿", workspacePath: "/w" },
        { id: "scout", name: "Scout", emoji: "", workspacePath: "/w2" },
      ],
    },
    run_tidewell_health: ok('{"ok":true}'),
    get_tidewell_version: { value: "tidewell 2026.3.1-beta.2" },
    list_skills: { value: [] },
    list_custom_skills: { value: [] },
    list_agent_skills: { value: [] },
    get_usage_summary: {
      value: {
        messages_lifetime: 1234,
        cost_lifetime: 0.004,
        token_breakdown: { model_breakdown: { "claude-sonnet": 1250 }, provider_breakdown: { anthropic: 1250 } },
        daily: [
          { date: day(0), messages: 4, tokens: 1250, cost: 0.004 },
          { date: day(2), messages: 40, tokens: 999, cost: null },
        ],
      },
    },
    list_mailbox_threads: {
      value: [
        { id: "t-1", from_agent: "main", to_agent: "scout", topic: "<b>plan</b>", session_key: "agent:scout:x", status: "open", updated_at: 1 },
      ],
    },
    get_tidewell_active_subagent_runs: {
      value: [{ runId: "r1", childSessionKey: "agent:main:subagent:abc", active: true, status: "waiting" }],
    },
  },
};

async function openDashboard(): Promise<{ page: Page; problems: string[] }> {
  const page = await chromium.browser().context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && !isGatewaySocketReport(message.text())) problems.push(`console error: ${message.text()}`);
  });
  await page.route(`${ACCOUNT}/**`, (route: Route) => {
    const path = new URL(route.request().url()).pathname;
    const headers = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*" };
    if (route.request().method() === "OPTIONS") return route.fulfill({ status: 204, headers });
    if (path === "/api/auth/get-session") {
      return route.fulfill({ status: 200, headers, json: { session: { userId: "u-1" }, user: { id: "u-1", name: "Owner", email: "owner@example.com" } } });
    }
    if (path === "/api/llm/credit") return route.fulfill({ status: 200, headers, json: { remaining_usd: 12.5 } });
    return route.fulfill({ status: 200, headers, json: {} });
  });
  await page.addInitScript(() => localStorage.setItem("mossling_auth_token", "owner-token"));
  await page.addInitScript(installFakeBridge, SCRIPT);
  await page.goto(`${chromium.site().url}/`);
  await page.getByRole("main", { name: "Dashboard" }).waitFor();
  return { page, problems };
}

describe("dashboard in Chromium", () => {
  it("shows the header, the rail and every tab of its own", async () => {
    const { page, problems } = await openDashboard();
    await page.getByText("Tidewell 2026.3.1", { exact: true }).waitFor();
    await page.getByText("$12.50 left").waitFor();
    await page.getByRole("button", { name: /Health OK/ }).waitFor();
    expect(await page.getByText("v1.4.0").isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Scout" }).isVisible()).toBe(true);
    const sidebar = await page.getByRole("complementary", { name: "Sidebar" }).boundingBox();
    expect(sidebar?.width).toBe(293);

    await page.getByRole("button", { name: "Usage" }).click();
    await page.getByText("1,234").waitFor();
    expect(await page.getByText("$0.0040").first().isVisible()).toBe(true);

    await page.getByRole("button", { name: "Scheduled Tasks" }).click();
    await page.getByText("Connect to Tidewell to load scheduled tasks.").waitFor();
    expect(await page.getByTestId("hour-grid").evaluate((grid) => grid.scrollTop)).toBe(652);

    await page.getByRole("button", { name: "Background Tasks" }).click();
    await page.getByText("Waiting").waitFor();
    expect(await page.getByText("1 running").isVisible()).toBe(true);

    await page.getByRole("button", { name: /^Mailbox/ }).click();
    await page.getByText("Open (1)").waitFor();
    // Texts from the gateway stay text.
    expect(await page.getByText("<b>plan</b>").isVisible()).toBe(true);

    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByText("owner@example.com").waitFor();
    expect(await page.getByText("Show advanced settings and developer tools").isVisible()).toBe(true);
    expect(problems).toEqual([]);
    await page.close();
  });
});
