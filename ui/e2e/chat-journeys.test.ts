// The chat as a user meets it in Chromium against the stand-in gateway, with
// replies that are hostile or that arrive in odd ways: the page keeps
// drawing, every run ends, and the queue never sticks.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { HOSTILE_REPLIES } from "./chat-fixture";
import { chatArea, chatReady, composer, requests, send, useJourneys, WAIT_MS, type Journey } from "./journeys/harness";

const journeys = useJourneys();
const JOURNEY_MS = 120_000;
const MAIN = "agent:main:main";

/** The texts the page sent with "chat.send", oldest first. */
const sentTexts = async (journey: Journey) =>
  requests(await journey.log(), "chat.send").map((e) => String(e.frame!.params.message));

/** The chat is free again: Send, not Queue, and no Stop. */
async function idle(page: Page, timeout = WAIT_MS): Promise<void> {
  await page.getByRole("button", { name: "Send", exact: true }).waitFor({ timeout });
  expect(await page.getByRole("button", { name: "Stop generating" }).count()).toBe(0);
}

const entry = (role: string, text: string) => ({ role, content: [{ type: "text", text }] });

const [QUOTES, EMPHASIS] = HOSTILE_REPLIES;

describe("chat journeys in Chromium", () => {
  it(
    // How long the paint takes is the chat bench's to measure; here the page
    // must draw both replies at all, and again after a reload.
    "paints 3,000 nested quotes and 10,000 nested emphasis marks, and again after a reload",
    async () => {
      const journey = await journeys.open({
        prepare: (gateway) =>
          gateway.control(`history/${encodeURIComponent(MAIN)}`, {
            entries: [entry("user", "quote me"), entry("assistant", QUOTES), entry("user", "bold me"), entry("assistant", EMPHASIS)],
          }),
      });
      const { page } = journey;
      const markers = ["> ".repeat(200).trim(), "**a ".repeat(200).trim()];
      for (let round = 0; round < 2; round += 1) {
        await page.reload();
        await chatReady(journey);
        const painted = (m: string[]) => m.every((x) => document.body.textContent?.includes(x));
        await page.waitForFunction(painted, markers, { timeout: WAIT_MS });
        await composer(page).waitFor();
        expect(await chatArea(page).getByText("bold me").count()).toBe(1);
      }
    },
    JOURNEY_MS,
  );

  it(
    "streams a reply whose message is a bare text and is free for the next message at once",
    async () => {
      const journey = await journeys.open();
      const { page } = journey;
      await chatReady(journey);
      await send(page, "/scenario bare plain words please");
      await chatArea(page).getByText("You said: /scenario bare plain words please").waitFor();
      await idle(page);
      await send(page, "and now?");
      await chatArea(page).getByText("You said: and now?").waitFor();
      expect(await sentTexts(journey)).toEqual(["/scenario bare plain words please", "and now?"]);
    },
    JOURNEY_MS,
  );

  it(
    "sends what was queued when the connection drops mid-reply once it is back, then what is typed afterwards, and blinks a cursor while text streams",
    async () => {
      const journey = await journeys.open({ knobs: { TIDEWELL_FAKE_WS_SLOW_PAUSE_MS: "60000" } });
      const { page, gateway } = journey;
      await chatReady(journey);
      await send(page, "/scenario slow tell me slowly");
      // Read as the cursor first shows: it goes 1.5 s after the last delta,
      // when the run turns to "working", and a slow machine may look later.
      const blink = await page.waitForFunction(() => {
        const cursor = document.querySelector('[data-testid="chat-messages"] .streaming-cursor');
        return cursor && getComputedStyle(cursor, "::after").animationName;
      });
      expect(await blink.jsonValue()).toBe("cursor-blink");

      await send(page, "B");
      await chatArea(page).getByText("Queued").waitFor();
      await gateway.control("close-all", { code: 1012, reason: "service restart" });
      await page.getByRole("alert").getByText("Lost connection to Tidewell").waitFor();
      // Back again, the notice goes, the queue goes out by itself, and what is typed next follows it.
      await page.getByRole("alert").waitFor({ state: "detached" });
      await journey.waitForLog("B sent", (log) => requests(log, "chat.send").some((e) => e.frame!.params.message === "B"));
      await send(page, "C");
      await journey.waitForLog("B and C sent", (log) => {
        const texts = requests(log, "chat.send").map((e) => String(e.frame!.params.message));
        return texts.some((t) => t.split("\n").includes("B")) && texts.some((t) => t.split("\n").includes("C"));
      });
      await idle(page);
      expect(await chatArea(page).getByText("Queued").count()).toBe(0);
      expect(await page.getByRole("alert").count()).toBe(0);
    },
    JOURNEY_MS,
  );

  it(
    "ends a run whose reply only reaches the history, late, and sends the next message at once",
    async () => {
      const journey = await journeys.open();
      const { page } = journey;
      await chatReady(journey);
      await send(page, "/scenario silent-late are you there");
      await chatArea(page).getByText("You said: /scenario silent-late are you there").waitFor({ timeout: 20_000 });
      await idle(page, 10_000);
      await send(page, "thanks");
      await chatArea(page).getByText("You said: thanks").waitFor();
      expect(await sentTexts(journey)).toEqual(["/scenario silent-late are you there", "thanks"]);
    },
    JOURNEY_MS,
  );

  it(
    "keeps a gateway error in the chat after later history loads, and clears the lost-connection notice once the reply is back",
    async () => {
      const journey = await journeys.open();
      const { page } = journey;
      await chatReady(journey);
      await send(page, "/scenario error please");
      await chatArea(page).getByText("Error: model overloaded").waitFor();
      await idle(page);
      await send(page, "try again");
      await chatArea(page).getByText("You said: try again").waitFor();
      // The history loaded after that reply holds no error: the page keeps it all the same.
      await journey.waitForLog("the history reload after the reply", (log) => {
        const runId = requests(log, "chat.send").at(-1)!.frame!.params.idempotencyKey;
        const final = log.find((e) => e.kind === "event" && e.runId === runId && e.state === "final");
        return final && requests(log, "chat.history").find((e) => e.at >= final.at);
      });
      await chatArea(page).getByText("You said: try again").waitFor();
      const texts = await chatArea(page).locator("article").allTextContents();
      const at = (text: string) => texts.findIndex((t) => t.includes(text));
      expect(at("Error: model overloaded")).toBeGreaterThan(at("/scenario error please"));
      expect(at("Error: model overloaded")).toBeLessThan(at("try again"));

      await send(page, "/scenario drop one more");
      await page.getByRole("alert").getByText("Lost connection to Tidewell").waitFor();
      await chatArea(page).getByText("You said: /scenario drop one more").waitFor();
      await page.getByRole("alert").waitFor({ state: "detached" });
    },
    JOURNEY_MS,
  );

  it(
    "draws a streamed reply's list numbers from 10 up whole, as the history draws them",
    async () => {
      // Each part of a reply is laid out only in view, which clips what it
      // paints to its box; a two-digit number sits left of the list's text.
      const items = Array.from({ length: 12 }, (_, i) => `${i + 1}. moss item ${i + 1}`).join("\n");
      const journey = await journeys.open();
      const { page, gateway } = journey;
      await chatReady(journey);
      await gateway.control("options", { reply: `Moss items:\n\n${items}`, maxDeltaEvents: 6, TIDEWELL_FAKE_DELTA_DELAY_MS: "100" });
      await send(page, "list the moss");
      const item = chatArea(page).locator("li", { hasText: "moss item 10" });
      await item.waitFor();
      await idle(page);
      expect(await inkLeftOfText(page, item)).toBeGreaterThan(0);
      await page.reload();
      await item.waitFor();
      expect(await inkLeftOfText(page, item)).toBeGreaterThan(0);
    },
    JOURNEY_MS,
  );
});

/**
 * How many dark pixels show in the 14 pixels left of the reply's text, on the
 * line of `item`: the first digit of a two-digit list number is drawn there.
 */
async function inkLeftOfText(page: Page, item: ReturnType<Page["locator"]>): Promise<number> {
  const box = await item.evaluate((li) => {
    const text = li.closest(".markdown-body")!.getBoundingClientRect();
    const line = li.getBoundingClientRect();
    return { x: Math.round(text.left) - 14, y: Math.round(line.top), width: 14, height: Math.round(line.height) };
  });
  const png = (await page.screenshot({ clip: box })).toString("base64");
  return page.evaluate(async (png) => {
    const image = new Image();
    image.src = `data:image/png;base64,${png}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    [canvas.width, canvas.height] = [image.width, image.height];
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, image.width, image.height);
    let dark = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 3 * 128) dark += 1;
    return dark;
  }, png);
}
