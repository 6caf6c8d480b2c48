// Journeys through the built page in Chromium, in browser mode: no desktop
// shell, the page's own gateway client against the stand-in gateway, backend
// commands answered by the browser-mode table and the journey's development
// files, the account service played by its stand-in. Each journey checks what
// a user sees and what the gateway logged, and scans every screen it reaches
// for accessibility problems.

import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { cronFixtures, day, reportJob, STANDUP_SUMMARY, usageFixture } from "./journeys/fixtures";
import { chatArea, chatReady, connects, requests, send, useJourneys, WAIT_MS, type LogEntry } from "./journeys/harness";

const journeys = useJourneys();
// Each journey takes seconds and every wait in it has its own deadline; this
// limit only ends one that hangs, generously so on a loaded machine.
const JOURNEY_MS = 120_000;

const digest = (secret: string) => createHash("sha256").update(secret).digest("hex").slice(0, 12);
const storageItem = (page: Page, key: string) => page.evaluate((k) => window.localStorage.getItem(k), key);

// The dashboard around the chat is scanned whole once (first journey); later
// chat states scan the chat itself, which is what changed.
const CHAT = 'section[aria-label="Chat"]';
const MESSAGES = '[data-testid="chat-messages"]';

/** The event that ended a run, as the gateway logged sending it. */
const runEnd = (log: LogEntry[], runId: string, state = "final") =>
  log.find((e) => e.kind === "event" && e.runId === runId && e.state === state);

/** A history request on that connection at or after that time. */
const reloadAfter = (log: LogEntry[], conn: number | undefined, at: number) =>
  requests(log, "chat.history").find((e) => e.conn === conn && e.at >= at);

/** The socket connections of the log that never sent a frame: the page's probes. */
function probes(log: LogEntry[]): number[] {
  const spoke = new Set(log.filter((e) => e.kind === "frame").map((e) => e.conn));
  const closed = new Set(log.filter((e) => e.kind === "close").map((e) => e.conn));
  return log.filter((e) => e.kind === "open" && !spoke.has(e.conn) && closed.has(e.conn)).map((e) => e.conn!);
}

describe("journeys in Chromium", () => {
  it(
    "first load makes a device identity, and a reload signs in with the device token",
    async () => {
      const journey = await journeys.open();
      const { page } = journey;
      await chatReady(journey);
      await journey.scan("dashboard, chat");

      const first = await journey.log();
      const firstConnect = connects(first)[0];
      // The probe opened and closed before anything connected, and said nothing.
      expect(probes(first).some((conn) => conn < firstConnect.conn!)).toBe(true);
      const device = firstConnect.params.device;
      const publicKey = Buffer.from(device.publicKey, "base64url");
      expect(publicKey).toHaveLength(32);
      expect(device.id).toBe(createHash("sha256").update(publicKey).digest("hex"));
      expect(firstConnect.params).not.toHaveProperty("auth");
      expect(firstConnect.result).toBe("ok");

      const identity = await storageItem(page, "tidewell-device-identity-v1");
      expect(JSON.parse(identity!)).toMatchObject({ version: 1, deviceId: device.id, publicKey: device.publicKey });
      const issued = JSON.parse(readFileSync(path.join(journey.gateway.home, ".tidewell", "standin-device-tokens.json"), "utf8"));
      const deviceToken: string = issued.devices[device.id].operator.token;
      await expect.poll(async () => JSON.parse((await storageItem(page, "tidewell.device.auth.v1")) ?? "{}")).toMatchObject({
        deviceId: device.id,
        tokens: { operator: { token: deviceToken } },
      });

      const before = connects(first).length;
      await page.reload();
      const after = await journey.waitForLog("a connect after the reload", (log) => connects(log)[before]);
      expect(after.params.device.id).toBe(device.id);
      expect(after.authDigest).toEqual({ token: digest(deviceToken) });
      expect(after.authPath).toBe("device-token");
      await chatReady(journey);
      expect(await storageItem(page, "tidewell-device-identity-v1")).toBe(identity);
    },
    JOURNEY_MS,
  );

  const REPLY = "The tide comes in twice a day, and the moss keeps growing on the north side of every stone.";
  const PACED = { TIDEWELL_FAKE_REPLY: REPLY, TIDEWELL_FAKE_WS_MAX_DELTAS: "20", TIDEWELL_FAKE_DELTA_DELAY_MS: "150" };

  it(
    "sends, streams the reply, and sends what was queued meanwhile as one message",
    async () => {
      const journey = await journeys.open({ knobs: PACED });
      const { page } = journey;
      await chatReady(journey);

      const seen = await journey.recordTexts("chat-messages");
      await send(page, "hello");
      await chatArea(page).getByText("hello", { exact: true }).waitFor();
      await chatArea(page).getByText("The tide comes").waitFor();
      await journey.scan("chat, streaming", CHAT);
      await page.getByRole("button", { name: "Send" }).waitFor();
      await chatArea(page).getByText(REPLY).waitFor();
      // The history reload after the final settles the chat without a second copy.
      const hello = requests(await journey.log(), "chat.send")[0];
      const final = await journey.waitForLog("the final", (log) => runEnd(log, hello.frame!.params.idempotencyKey));
      await journey.waitForLog("the post-final history reload", (log) => reloadAfter(log, hello.conn, final.at));
      await expect.poll(() => chatArea(page).getByText(REPLY).count()).toBe(1);
      // In order: the question with "Thinking", a part of the reply, the whole reply.
      const texts = await seen();
      const thinking = texts.findIndex((t) => t.includes("hello") && t.includes("Thinking") && !t.includes("The tide"));
      const part = texts.findIndex((t) => t.includes("The tide comes") && !t.includes(REPLY));
      const whole = texts.findIndex((t) => t.includes(REPLY));
      expect(thinking).toBeGreaterThanOrEqual(0);
      expect(part).toBeGreaterThan(thinking);
      expect(whole).toBeGreaterThan(part);

      await send(page, "first");
      await page.getByRole("button", { name: "Stop generating" }).waitFor();
      for (const text of ["one", "two", "three"]) await send(page, text);
      await expect.poll(() => chatArea(page).getByText("Queued").count()).toBe(3);
      await journey.scan("chat, queued", MESSAGES);
      // Streaming was watched above; the queued turn's reply may come at once.
      await journey.gateway.control("options", { TIDEWELL_FAKE_DELTA_DELAY_MS: "0" });

      const sends = await journey.waitForLog("the queued messages sent as one", (log) => {
        const found = requests(log, "chat.send");
        return found.length >= 3 && found;
      });
      expect(sends.map((e) => e.frame!.params.message)).toEqual(["hello", "first", "one\ntwo\nthree"]);
      await expect.poll(() => chatArea(page).getByText("Queued").count()).toBe(0);
      await chatArea(page).getByText("one\ntwo\nthree").waitFor();
      await expect.poll(() => chatArea(page).getByText(REPLY).count(), { timeout: WAIT_MS }).toBe(3);
      await page.getByRole("button", { name: "Send" }).waitFor();
      expect(requests(await journey.log(), "chat.send")).toHaveLength(3);
    },
    JOURNEY_MS,
  );

  it(
    "stops a reply mid-stream and keeps what had arrived",
    async () => {
      const journey = await journeys.open({ knobs: PACED });
      const { page } = journey;
      await chatReady(journey);

      await send(page, "stop me halfway");
      await chatArea(page).getByText("The tide").waitFor();
      await page.getByRole("button", { name: "Stop generating" }).click();

      const sent = requests(await journey.log(), "chat.send")[0].frame!.params;
      const abort = await journey.waitForLog("chat.abort", (log) => requests(log, "chat.abort")[0]);
      expect(sent.sessionKey).toBe("agent:main:main");
      expect(abort.frame!.params).toEqual({ sessionKey: sent.sessionKey, runId: sent.idempotencyKey });

      // The partial reply stays, once, marked as interrupted after the reload.
      await journey.waitForLog("the post-abort reload", (log) => reloadAfter(log, abort.conn, abort.at));
      await chatArea(page).getByText("Interrupted by user").waitFor();
      await journey.scan("chat, interrupted", CHAT);
      const partial = chatArea(page).locator("article", { hasText: "Interrupted by user" }).getByText(/^The tide/);
      expect(REPLY.startsWith((await partial.innerText()).trim())).toBe(true);
      expect(REPLY).not.toBe((await partial.innerText()).trim());
      // The gateway's own "aborted" comes late and changes nothing.
      await journey.waitForLog("the late aborted event", (log) => runEnd(log, sent.idempotencyKey, "aborted"));
      expect(await page.getByRole("alert").count()).toBe(0);
      expect(await chatArea(page).getByText(/^The tide/).count()).toBe(1);

      // The composer works at once (and the reply need not be paced now).
      await journey.gateway.control("options", { TIDEWELL_FAKE_DELTA_DELAY_MS: "0" });
      await send(page, "and now?");
      await chatArea(page).getByText(REPLY).waitFor();
      expect(await page.getByRole("alert").count()).toBe(0);
      expect(await chatArea(page).getByText("Interrupted by user").count()).toBe(1);
      expect(await chatArea(page).getByText(/^The tide/).count()).toBe(2);
    },
    JOURNEY_MS,
  );

  it(
    "loses the connection mid-run, reconnects after the first backoff step and finds the reply",
    async () => {
      const journey = await journeys.open({ knobs: { TIDEWELL_FAKE_WS_SCENARIO: "drop", TIDEWELL_FAKE_REPLY: REPLY } });
      const { page } = journey;
      await chatReady(journey);

      await send(page, "are you still there?");
      await page.getByRole("alert").getByText("Lost connection to Tidewell while waiting for a response. Please try again.").waitFor();
      await page.getByRole("button", { name: "Send" }).waitFor();
      await journey.scan("chat, connection lost", CHAT);

      const sent = requests(await journey.log(), "chat.send")[0];
      const dropped = await journey.waitForLog("the drop", (log) =>
        log.find((e) => e.kind === "server-close" && e.conn === sent.conn && e.code === 1012),
      );
      // The page's own client is the connection that stays open; the chat's
      // one-shot history loads close theirs when done.
      await chatArea(page).getByText(REPLY).waitFor();
      const back = await journey.waitForLog("the page's client connected again", (log) => {
        const closed = new Set(log.filter((e) => e.kind === "close").map((e) => e.conn));
        const again = connects(log).find((e) => e.at > dropped.at && e.result === "ok" && !closed.has(e.conn));
        return again && reloadAfter(log, again.conn, again.at) && again;
      });
      expect(back.at - dropped.at).toBeGreaterThanOrEqual(800);
      // Well before the longest backoff step (15 s); a busy machine adds
      // seconds of its own to the handshake, so no tighter ceiling.
      expect(back.at - dropped.at).toBeLessThan(10_000);
      await expect.poll(() => chatArea(page).getByText(REPLY).count()).toBe(1);
      expect(await chatArea(page).getByText("are you still there?").count()).toBe(1);
    },
    JOURNEY_MS,
  );

  it(
    "follows a rotated shared token: refused once, fresh settings, a new device token",
    async () => {
      const [S, S2] = ["shared-token-one", "shared-token-two"];
      const journey = await journeys.open({ token: S });
      const { page, gateway } = journey;
      await chatReady(journey);
      // A first exchange; a chat with messages is also one the page no longer
      // prefetches on connections of its own, which would race the rotation.
      await send(page, "hello");
      await chatArea(page).getByText("You said: hello").waitFor();
      const deviceAuth = async () => JSON.parse((await storageItem(page, "tidewell.device.auth.v1")) ?? "{}");
      await expect.poll(async () => (await deviceAuth()).tokens?.operator?.token).toEqual(expect.any(String));
      const D: string = (await deviceAuth()).tokens.operator.token;

      // The user is elsewhere in the dashboard while the gateway changes its secret.
      await page.getByRole("button", { name: "Background Tasks" }).click();
      await page.getByText("No tasks running right now.").waitFor();
      await journey.scan("background tasks");
      await gateway.control("rotate-shared-token", { token: S2 });
      await gateway.control("revoke-device-tokens", {});
      journey.served.token = S2;
      const closedAt = Date.now();
      await gateway.control("close-all", { code: 1012, reason: "service restart" });

      const refused = await journey.waitForLog("the refused reconnect", (log) =>
        connects(log).find((e) => e.at >= closedAt && e.result !== "ok"),
      );
      expect(refused.result).toBe("unauthorized: token_mismatch");
      expect(refused.authDigest).toEqual({ token: digest(D), password: digest(S) });
      const accepted = await journey.waitForLog("the connect with fresh settings", (log) =>
        connects(log).find((e) => e.at > refused.at && e.result === "ok"),
      );
      // The settings were asked for again between the refusal and the next connect.
      expect(journey.configReads().some((at) => at >= refused.at && at <= accepted.at)).toBe(true);
      expect(accepted.authDigest).toEqual({ token: digest(S2), password: digest(S2) });
      expect(accepted.authPath).toBe("shared-token");
      // Within the first backoff steps, not the longest one (15 s); a busy
      // machine adds seconds to each handshake.
      expect(accepted.at - closedAt).toBeLessThan(10_000);
      await expect.poll(async () => (await deviceAuth()).tokens?.operator?.token).not.toBe(D);

      await page.getByRole("button", { name: "Chat", exact: true }).click();
      await send(page, "still there?");
      await chatArea(page).getByText("You said: still there?").waitFor();
      expect(requests(await journey.log(), "chat.send")).toHaveLength(2);
    },
    JOURNEY_MS,
  );

  it(
    "shows scheduled tasks, announces a new one, and shows usage",
    async () => {
      const started = Date.now();
      const journey = await journeys.open({
        prepare: (gateway) => gateway.control("fixtures", { cron: cronFixtures(started), usage: usageFixture(started) }),
      });
      const { page, gateway } = journey;
      await chatReady(journey);
      const today = day(started).date();

      await page.getByRole("button", { name: "Scheduled Tasks" }).click();
      await page.getByText("Auto-run On").waitFor();
      const todays = page.locator(`[data-day="${today}"]`);
      const standup = todays.locator('[data-job="standup"]').getByRole("button");
      await standup.getByLabel("Run ok").waitFor();
      expect(await page.getByLabel("Run ok").count()).toBe(1);
      expect(await todays.locator('[data-job="backup"]').getByRole("button").getAttribute("title")).toBe("Backup · 12:30 AM");
      const faded = todays.locator('[data-job="dentist"]').getByRole("button");
      // Faded to grey text on white, still readable.
      expect(await faded.evaluate((chip) => [getComputedStyle(chip).color, getComputedStyle(chip).backgroundColor])).toEqual([
        "rgb(102, 112, 133)",
        "rgb(255, 255, 255)",
      ]);
      await journey.scan("scheduled tasks, week");

      await standup.click();
      const dialog = page.getByRole("dialog", { name: /Standup/ });
      for (const text of ["Daily at 9:00 AM", "Success", "1.5s", STANDUP_SUMMARY]) await dialog.getByText(text).waitFor();
      await journey.scan("scheduled tasks, job details", '[role="dialog"]');
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "hidden" });

      // Back on the chat, a job added by the gateway is announced at once (its event, not the 15 s poll).
      await page.getByRole("button", { name: "Chat", exact: true }).click();
      await chatArea(page).waitFor();
      const addedAt = Date.now();
      await gateway.control("cron/jobs", { action: "add", job: reportJob(addedAt) });
      const notice = page.getByRole("status").filter({ hasText: "New scheduled task" });
      await notice.getByText("Report").waitFor({ timeout: 5_000 });
      expect(Date.now() - addedAt).toBeLessThan(15_000);
      // The notice hides itself 8 s after it shows; resting the pointer on it
      // keeps it, as a user reading it would, while the scan takes its time.
      await notice.hover();
      await journey.scan("chat, new scheduled task notice", '[role="status"]');
      await notice.getByRole("button", { name: /New scheduled task/ }).click();
      const report = page.getByRole("dialog", { name: /Report/ });
      await report.getByText("Every Friday at 5:00 PM").waitFor();
      await page.keyboard.press("Escape");
      await report.waitFor({ state: "hidden" });

      // Usage was read when the dashboard opened (browser mode's own figures
      // are empty) and again when the gateway connected: no refresh needed.
      await page.getByRole("button", { name: "Usage" }).click();
      await page.getByText("1,234").waitFor();
      await page.getByText("$1.50").first().waitFor();
      const bars = page.getByRole("list", { name: "Messages per day" }).getByRole("listitem");
      await bars.last().hover();
      await bars.last().getByText("7 msgs").waitFor();
      expect(await bars.last().locator(`[data-date="${today}"]`).count()).toBe(1);
      await page.getByRole("region", { name: "By Model" }).getByText("anthropic::claude-x").waitFor();
      await journey.scan("usage");
    },
    JOURNEY_MS,
  );
});
