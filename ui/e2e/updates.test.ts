// The built page's background update in Chromium with the fake shell: the bar
// follows the download, Restart stores the release notes and relaunches, and
// the next start shows them once.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { installFakeBridge, type FakeBridgeScript } from "../src/testing/fake-bridge";
import { useBrowserAndSite } from "./browser";

const chromium = useBrowserAndSite();

const environment = (updatesEnabled: boolean) => ({
  get_app_environment: { value: { isDev: false, updatesEnabled, runningFromApplications: true } },
});

async function open(page: Page, script: FakeBridgeScript) {
  await page.addInitScript(installFakeBridge, script);
  await page.goto(chromium.site().url + "/");
}

const callsOf = (page: Page, command: string) =>
  page.evaluate((name) => window.__MOSSLING_FAKE__!.callsOf(name), command);

describe("updates in the built page", () => {
  it("downloads, offers the restart, and shows the notes once after it", async () => {
    const page = await chromium.browser().context.newPage();
    await open(page, {
      answers: {
        ...environment(true),
        "updater.check": { value: { version: "1.4.0", body: "### Faster\n- **Memory** search", date: null } },
        "updater.download_and_install": { value: null, delayMs: 200 },
      },
      downloadEvents: [
        { event: "Started", data: { contentLength: 100 } },
        { event: "Progress", data: { chunkLength: 100 } },
        { event: "Finished", data: {} },
      ],
    });
    await page.getByText("Update ready (1.4.0) Please restart to apply.").waitFor();
    await page.getByRole("button", { name: "Restart" }).click();
    await page.getByText("Restarting Mossling…").waitFor();
    await expect.poll(() => callsOf(page, "process.restart")).toHaveLength(1);
    expect(await callsOf(page, "updater.download_and_install")).toEqual([{ version: "1.4.0" }]);

    // The restarted application: no update any more, the notes still stored.
    const next = await chromium.browser().context.newPage();
    await open(next, { answers: environment(true) });
    await next.getByRole("dialog", { name: "What's New" }).waitFor();
    expect(await next.getByText("Mossling v1.4.0").isVisible()).toBe(true);
    expect(await next.locator("strong", { hasText: "Memory" }).isVisible()).toBe(true);
    await next.getByRole("button", { name: "Got it" }).click();
    await next.reload();
    await next.waitForLoadState("networkidle");
    expect(await next.getByRole("dialog", { name: "What's New" }).count()).toBe(0);
    await Promise.all([page.close(), next.close()]);
  });

  it("never checks when the backend says updates are off", async () => {
    const page = await chromium.browser().context.newPage();
    await open(page, { answers: { ...environment(false), "updater.check": { value: { version: "9.0.0", body: null, date: null } } } });
    await page.waitForLoadState("networkidle");
    await expect.poll(() => callsOf(page, "get_app_environment")).toHaveLength(1);
    expect(await callsOf(page, "updater.check")).toEqual([]);
    expect(await page.getByRole("status").count()).toBe(0);
    await page.close();
  });
});
