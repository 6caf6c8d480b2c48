// The update bar over the dashboard in Chromium: the bar takes its own line
// at the top and the dashboard fits below it, so the composer and "Report
// Bug" stay inside the window and the page itself never scrolls.

import { describe, expect, it } from "vitest";
import { useBrowserAndSite } from "./browser";
import { dashboardScript, openDashboard } from "./chat-fixture";

const chromium = useBrowserAndSite();

const script = () => {
  const base = dashboardScript({ value: [] });
  return {
    ...base,
    answers: {
      ...base.answers,
      get_app_environment: { value: { isDev: false, updatesEnabled: true, runningFromApplications: true } },
      "updater.check": { value: { version: "2.0.0", body: null, date: null } },
      // The download never finishes while the test looks.
      "updater.download_and_install": { value: null, delayMs: 60_000 },
    },
  };
};

describe("the update bar over the dashboard", () => {
  it.each([
    [980, 700],
    [640, 700],
  ])("keeps the composer and Report Bug inside a %ix%i window", async (width, height) => {
    const page = await chromium.browser().context.newPage();
    await page.setViewportSize({ width, height });
    await openDashboard(page, chromium.site().url + "/", script());
    await page.getByText("New update available").waitFor();
    for (const target of [page.getByRole("textbox", { name: "Message" }), page.getByRole("button", { name: "Report Bug" })]) {
      const box = (await target.boundingBox())!;
      expect(box.y).toBeGreaterThanOrEqual(0);
      expect(box.y + box.height).toBeLessThanOrEqual(height);
      expect(box.x + box.width).toBeLessThanOrEqual(width);
    }
    const bar = (await page.getByText("New update available").boundingBox())!;
    const composer = (await page.getByRole("textbox", { name: "Message" }).boundingBox())!;
    expect(bar.y + bar.height).toBeLessThanOrEqual(composer.y);
    const scroll = await page.evaluate(() => document.scrollingElement!.scrollHeight - window.innerHeight);
    expect(scroll).toBeLessThanOrEqual(0);
    await page.close();
  });
});
