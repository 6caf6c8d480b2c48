// The dashboard's bug report and settings sections in the built page, in
// Chromium: the fake shell answers the backend, the stand-in account service
// (from the native build) takes the report.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { startAccountStandin, type AccountStandin } from "../src/testing/account-standin";
import { COMPLETE_CONFIG, installFakeBridge, type FakeBridgeScript } from "../src/testing/fake-bridge";
import { pickOption, useBrowserAndSite } from "./browser";

const chromium = useBrowserAndSite();
let account: AccountStandin;

beforeAll(async () => {
  account = await startAccountStandin();
});

afterAll(() => account?.stop());

const SHOT = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";
const result = (output = "", exit_code = 0) => ({ value: { command: "", output, exit_code } });

/** A signed-in start with a healthy gateway: the page goes straight to the dashboard. */
function dashboardScript(): FakeBridgeScript {
  return {
    authServerUrl: account.url,
    appVersion: "1.2.3",
    answers: {
      get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
      is_debug_mode: { value: false },
      check_runtimes: result("runtimes available at /opt"),
      get_install_snapshot: { value: { npm: true, bun: true, git: true, tidewell: true, workspace: true } },
      check_config_completeness: COMPLETE_CONFIG,
      check_existing_auth: { value: { exists: true, kind: "api_key", masked: "sk-***" } },
      sanitize_tidewell_browser_config: result(),
      run_tidewell_config_get: result("manual"),
      run_tidewell_health: result('{"ok":true}'),
      start_proxy_server: { value: 18800 },
      set_pairing_owner: { value: null },
      write_log: { value: null },
      detect_tidewell: { value: { status: "running_healthy", endpoint: "http://127.0.0.1:9", message: "", logs_path: null } },
      get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:9", token: null, responses_enabled: true } },
      list_agents: { value: [] },
      get_tidewell_version: { value: "tidewell/ 2026.1.5" },
      capture_screenshot: { value: { success: true, data: SHOT, error: null } },
      collect_bug_report_logs: {
        value: {
          mossling_logs: "INFO auth: Authorization: Bearer owner-token",
          gateway_logs: "gateway up",
          extension_logs: "",
          os_version: "Debian 12",
          app_version: "1.2.3",
          tidewell_version: "tidewell/ 2026.1.5",
        },
        // Long enough that a loaded machine still sees the busy label.
        delayMs: 1_000,
      },
      get_proxy_port: { value: 18800 },
      get_tunnel_url: { value: null },
      start_tunnel: { error: "cloudflared not found. Install cloudflared from its makers' Linux packages" },
    },
  };
}

async function openDashboard(viewport?: { width: number; height: number }): Promise<Page> {
  const page = await chromium.browser().context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  await page.addInitScript(() => localStorage.setItem("mossling_auth_token", "owner-token"));
  await page.addInitScript(installFakeBridge, dashboardScript());
  await page.goto(chromium.site().url + "/");
  await page.getByRole("button", { name: "Report Bug" }).waitFor();
  return page;
}

describe("the dashboard's dialogs and settings in Chromium", () => {
  it("files a bug report with the stand-in account service and shows the ticket", async () => {
    const page = await openDashboard();
    await page.getByRole("button", { name: "Report Bug" }).click();
    const dialog = page.getByRole("dialog", { name: "Report a Bug" });
    await dialog.waitFor();
    expect(await dialog.getByText("Tidewell 2026.1.5").isVisible()).toBe(true);
    expect(await dialog.getByAltText("App screenshot").isVisible()).toBe(true);
    await dialog.getByPlaceholder("Brief summary of the issue").fill("  Chat stops  ");
    await dialog.getByRole("button", { name: "Submit Report" }).click();
    // Either outcome ends the wait, so a failure shows its message rather than a time-out.
    // (The "Collecting logs..." state before it may pass between two looks.)
    await dialog.getByText(/^Ticket: BUG-\d+$/).or(dialog.getByRole("alert")).waitFor({ timeout: 30_000 });
    expect(await dialog.getByRole("alert").count(), await dialog.textContent() ?? "").toBe(0);
    const ticket = await dialog.getByText(/^Ticket: BUG-\d+$/).textContent();

    const reports = (await (await fetch(`${account.url}/standin/bug-reports`)).json()) as Array<{
      identifier: string;
      userId: string;
      body: Record<string, unknown>;
    }>;
    const filed = reports.find((r) => `Ticket: ${r.identifier}` === ticket)!;
    expect(filed.userId).toBe("u-1");
    expect(filed.body).toMatchObject({
      title: "[Prod] Chat stops",
      description: "(No description provided)",
      systemInfo: { reporter: "owner@example.com", environment: "Production", os: "Debian 12" },
      rawLogs: { mossling: "INFO auth: Authorization: Bearer [REDACTED]", gateway: "gateway up" },
      screenshot: SHOT,
    });
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.close();
  });

  it("shows the Memory and Mobile Access sections in the settings", async () => {
    const page = await openDashboard();
    await page.getByRole("button", { name: "Settings" }).first().click();
    const mobile = page.getByRole("region", { name: "Mobile Access" });
    await mobile.getByText("Mobile access requires cloudflared. Install cloudflared from its makers' Linux packages.").waitFor();
    expect(await mobile.getByText("Unavailable").isVisible()).toBe(true);
    const memory = page.getByRole("region", { name: "Memory", exact: true });
    await memory.getByText("Your Memory System").waitFor();
    expect(await memory.getByTestId("memory-search-input").isVisible()).toBe(true);
    await page.close();
  });

  it("keeps the memory rows and statistics readable in a 640 px window and brings a new error into sight", async () => {
    const page = await openDashboard({ width: 640, height: 700 });
    await page.evaluate(
      ({ config, stats }) => {
        const fake = window.__MOSSLING_FAKE__!;
        fake.answer("read_tidewell_config_raw", { value: { command: "", output: config, exit_code: 0 } });
        fake.answer("get_memory_stats", { value: { command: "", output: stats, exit_code: 0 } });
        fake.answer("check_qmd_available", { value: { command: "", output: "", exit_code: 1 } });
        fake.answer("ensure_qmd_installed", { value: { command: "", output: "", exit_code: 0 } });
      },
      {
        config: JSON.stringify({ memory: { backend: "qmd" } }),
        stats: JSON.stringify({
          workspacePath: "/home/ada/.tidewell/workspace", memoryMdExists: true, memoryMdLines: 1234, memoryMdBytes: 10,
          dailyFiles: 128, totalLines: 1234567, totalBytes: 10, sessionCount: 4321, sessionBytes: 0, sqliteBytes: 0, otherFiles: 0,
        }),
      },
    );
    await page.getByRole("button", { name: "Settings" }).first().click();
    const memory = page.getByRole("region", { name: "Memory", exact: true });
    await memory.getByText("Your Memory System").waitFor();

    // Each hint runs over whole lines: no row squeezes its label column beside a fixed-width control.
    const hint = memory.getByText("Maximum number of results returned per memory search query");
    const control = (await memory.getByLabel("Max Results").boundingBox())!;
    const hintBox = (await hint.boundingBox())!;
    expect(hintBox.height).toBeLessThanOrEqual(2 * 16 + 1);
    expect(control.y).toBeGreaterThanOrEqual(hintBox.y + hintBox.height - 1);
    const clipped = await memory.getByRole("region", { name: "Your Memories" }).locator("dt, dd").evaluateAll((cells) =>
      cells.filter((cell) => cell.scrollWidth > cell.clientWidth).map((cell) => cell.textContent),
    );
    expect(clipped).toEqual([]);

    // A list opens beside its trigger, and never past the window's edge.
    await memory.getByRole("combobox", { name: "Citations" }).click();
    const list = (await page.getByRole("listbox").boundingBox())!;
    expect(list.x).toBeGreaterThanOrEqual(0);
    expect(list.x + list.width).toBeLessThanOrEqual(640);
    await page.keyboard.press("Escape");

    await memory.getByRole("button", { name: "Install QMD" }).click();
    const alert = memory.getByRole("alert");
    await alert.getByText(/QMD was installed but is not on PATH/).waitFor();
    await expect.poll(async () => {
      const box = (await alert.boundingBox())!;
      return box.y >= 0 && box.y + box.height <= 700;
    }).toBe(true);
    await page.close();
  });

  it("in dev mode, shows the managed credit and saves a default model through the backend", async () => {
    const page = await openDashboard();
    await page.evaluate(() => {
      const fake = window.__MOSSLING_FAKE__!;
      fake.answer("get_tidewell_profile", { value: { workspace_path: "/w", primary_model: "google/gemini-3-flash" } });
      fake.answer("save_provider_config", { value: { command: "tidewell models set", output: "", exit_code: 0 } });
    });
    await page.getByRole("button", { name: "Settings" }).first().click();
    await page.getByRole("switch", { name: "Dev Mode" }).click();

    const provider = page.getByRole("region", { name: "AI Provider" });
    await provider.getByText("Start chatting with Claude").waitFor();
    expect(await provider.getByText("$20 included credit").isVisible()).toBe(true);
    await provider.getByText("Use your own API key").click();
    await provider.getByText("Choose your AI provider").waitFor();
    // Every provider answers a stored key here, so the field offers a replacement.
    await provider.getByText("API key configured: sk-***").waitFor();
    expect(await provider.getByLabel("Paste new credentials to replace").getAttribute("type")).toBe("password");

    const model = page.getByRole("region", { name: "Default Model" });
    const picker = model.getByRole("combobox", { name: "Active model" });
    await picker.waitFor();
    expect(await picker.textContent()).toBe("Gemini 3 Flash");
    await pickOption(page, picker, "Gemini 3 Pro High");
    expect(await picker.textContent()).toBe("Gemini 3 Pro High");
    await model.getByRole("button", { name: "Save" }).click();
    await model.getByText("Saved").waitFor();
    const saved = await page.evaluate(() => window.__MOSSLING_FAKE__!.callsOf("save_provider_config"));
    expect(saved).toEqual([{ model: "google/gemini-3-pro-high" }]);
    await page.close();
  });
});
