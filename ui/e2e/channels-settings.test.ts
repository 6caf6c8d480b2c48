// The Channels settings in the built page, in Chromium: the fake shell answers
// the channel commands and plays the WhatsApp login's output events.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeAnswerScript } from "../src/testing/fake-bridge";
import { useBrowserAndSite } from "./browser";
import { dashboardScript, openDashboard } from "./chat-fixture";

const chromium = useBrowserAndSite();

async function openChannels(channelAnswers: Record<string, FakeAnswerScript>): Promise<Page> {
  const script = dashboardScript({ value: [] });
  script.answers = { ...script.answers, ...channelAnswers };
  const page = await chromium.browser().context.newPage();
  await openDashboard(page, chromium.site().url + "/", script);
  await page.getByRole("button", { name: "Settings" }).first().click();
  await page.getByRole("button", { name: "Channels", exact: true }).click();
  await page.getByText("Manage your messaging channels").waitFor();
  return page;
}

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => window.__MOSSLING_FAKE__!.emit(e as string, p), [event, payload] as const);

describe("the Channels settings in Chromium", () => {
  it("shows a linked WhatsApp as connected and masks the Telegram bot token", async () => {
    const page = await openChannels({
      check_whatsapp_linked: { value: { linked: true, allowFrom: "+15551234567, +442079460000" } },
      check_telegram_configured: { value: { configured: false, allowFrom: "" } },
    });
    const section = page.getByRole("region", { name: "Channels" });
    await section.getByText("2 contacts allowed").waitFor();
    expect(await section.getByRole("heading", { name: "Connected", exact: true }).isVisible()).toBe(true);
    expect(await section.getByRole("heading", { name: "Add a Channel" }).isVisible()).toBe(true);

    await section.getByRole("group", { name: "Telegram" }).getByRole("button", { name: "Set Up" }).click();
    const token = section.getByLabel("Bot token");
    expect(await token.getAttribute("type")).toBe("password");
    expect(await token.getAttribute("placeholder")).toMatch(/^\d+:[A-Za-z]+$/);
    await page.close();
  });

  it("links WhatsApp with a normalised number and shows the QR code as text", async () => {
    const page = await openChannels({
      check_whatsapp_linked: { value: { linked: false, allowFrom: "" } },
      check_telegram_configured: { value: { configured: false, allowFrom: "" } },
      run_whatsapp_login: { value: null },
      enable_bundled_channel_plugins: { value: { command: "", output: "", exit_code: 0 } },
    });
    const section = page.getByRole("region", { name: "Channels" });
    await section.getByRole("group", { name: "WhatsApp" }).getByRole("button", { name: "Set Up" }).click();
    const card = section.getByRole("region", { name: "Set up WhatsApp" });
    await card.getByLabel("Phone number").fill("(+1) 555 123 4567");
    await card.getByLabel("Phone number").press("Enter");
    await card.getByRole("button", { name: "Connect" }).click();
    await card.getByText("Generating QR code...").waitFor();
    expect(await page.evaluate(() => window.__MOSSLING_FAKE__!.callsOf("run_whatsapp_login"))).toEqual([
      { allowFrom: "+15551234567" },
    ]);

    for (const line of ["\u001b[33mwaiting\u001b[0m", "<img src=x onerror=alert(1)>", "█▀▀▀▀█ ▄▄▄▄ █", "█▄▄▄▄█ ▀▀▀▀ █"]) {
      await emit(page, "whatsapp-output", line + "\n");
    }
    const qr = card.getByLabel("QR code");
    await qr.waitFor();
    expect(await qr.textContent()).toBe("█▀▀▀▀█ ▄▄▄▄ █\n█▄▄▄▄█ ▀▀▀▀ █");
    expect(await page.locator("img[src=x]").count()).toBe(0);

    await emit(page, "whatsapp-output", "Linked after restart\n");
    await section.getByText("1 contact allowed").waitFor();
    await expect.poll(() => page.evaluate(() => window.__MOSSLING_FAKE__!.callsOf("enable_bundled_channel_plugins"))).toEqual([
      { channels: ["whatsapp"] },
    ]);
    await page.close();
  });
});
