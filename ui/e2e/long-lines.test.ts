// Replies with one long line, in Chromium: what is drawn, what "Copy code"
// copies and what a copy of the whole reply holds are exactly the text, the
// line one line, whether the reply comes from the history or streams in.

import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import { useBrowserAndSite } from "./browser";
import { dashboardScript, fixtureHistory, openDashboard } from "./chat-fixture";

const chromium = useBrowserAndSite();
const fence = "```";

/** One line of JSON of about `chars` characters, as a tool prints it. */
function jsonLine(chars: number): string {
  const items: string[] = [];
  for (let i = 0, length = 2; length < chars; i += 1) {
    const item = JSON.stringify({ id: i, name: `item ${i}`, tags: ["a", "b"], ok: i % 2 === 0 });
    items.push(item);
    length += item.length + 1;
  }
  return `[${items.join(",")}]`;
}

/** A one-line command of about `chars` characters. */
const queryLine = (chars: number) => `curl https://example.com/q ${Array.from({ length: Math.ceil(chars / 14) }, (_, i) => `-d k${i % 1000}=v${i}`).join(" ")}`;

/** One line of minified JSON of about `chars` characters with no blank in it, as a program writes numbers. */
const numbersLine = (chars: number) => `[${Array.from({ length: Math.ceil(chars / 6) }, (_, i) => 10_000 + i).join(",")}]`;

/** One line of JSON of about `chars` characters holding base64, with no blank in it. */
const base64Line = (chars: number) => `{"data":"${"QUJDREVGR0hJSktMTU5PUA==".slice(0, 20).repeat(Math.ceil(chars / 20))}"}`;

interface LongLineCase {
  name: string;
  text: string;
  /** The code of the reply's code block, when it has one. */
  code?: string;
  /** What a copy of the whole reply holds, its last line ends aside. */
  copied: string;
  /** The element whose text is the long line, and that line as drawn. */
  drawn: { selector: string; text: string };
}

const json26 = jsonLine(26_381);
const query52 = queryLine(52_000);
const json700 = jsonLine(700_000);
const numbers26 = numbersLine(26_381);
const base64_52 = base64Line(52_000);
const base64_700 = base64Line(700_000);
/** The four places a long line is met, for one kind of line (`of`) of 26 KB, 52 KB and 700 KB. */
const casesOf = (of: string, line26: string, line52: string, line700: string): LongLineCase[] => [
  {
    name: `a line of 26 KB ${of} in a json fence`,
    text: `Here is the data:\n\n${fence}json\n${line26}\n${fence}`,
    code: line26,
    copied: `Here is the data:\n\n${line26}`,
    drawn: { selector: "pre code", text: line26 },
  },
  {
    name: `a line of 52 KB ${of} in a fence of no language`,
    text: `${fence}\n${line52}\n${fence}`,
    code: line52,
    copied: line52,
    drawn: { selector: "pre code", text: line52 },
  },
  {
    name: `a paragraph of one line of 52 KB ${of}`,
    text: `Run this:\n\n${line52}\n\nThat is all.`,
    copied: `Run this:\n\n${line52}\n\nThat is all.`,
    drawn: { selector: "p:nth-child(2)", text: line52 },
  },
  {
    name: `a reply of 700 KB whose data is one line ${of}`,
    text: `Here is the data:\n${line700}\nThat is all.`,
    copied: `Here is the data:\n${line700}\nThat is all.`,
    drawn: { selector: ":scope", text: `Here is the data:\n${line700}\nThat is all.` },
  },
];
const CASES: LongLineCase[] = [
  ...casesOf("with blanks (JSON, a command)", json26, query52, json700),
  ...casesOf("with no blank (minified JSON, base64)", numbers26, base64_52, base64_700),
];

const list = (page: Page) => page.getByTestId("chat-messages");
/** The body of the newest reply. */
const replyBody = (page: Page) => list(page).locator("article").last().locator(".markdown-body").first();
/** The last characters of the reply's drawn text, to wait for. */
const ending = (c: LongLineCase) => c.copied.slice(c.copied.lastIndexOf("\n") + 1).slice(-40);

/** The reply's whole drawn text is in the page (the streaming cursor is drawn, not text). */
async function drawnWhole(page: Page, c: LongLineCase): Promise<void> {
  await expect
    .poll(() => replyBody(page).evaluate((el, end) => el.textContent!.trimEnd().endsWith(end), ending(c)), { timeout: 30_000 })
    .toBe(true);
}

/** What the user's copy of a selection over the whole reply puts on the clipboard, by keys or by the menu's command. */
async function copyWholeReply(page: Page, body: Locator, how: "keys" | "menu"): Promise<string> {
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await body.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
  });
  if (how === "keys") await page.keyboard.press("ControlOrMeta+KeyC");
  else await page.evaluate(() => document.execCommand("copy"));
  return page.evaluate(() => navigator.clipboard.readText());
}

/** Checks what is drawn and what every copy holds. */
async function expectExactText(page: Page, c: LongLineCase): Promise<void> {
  const body = replyBody(page);
  // The pieces of a line with no blank are laid out only once in sight or
  // selected (content-visibility): all of it is selected before it is read.
  const drawn = await body
    .locator(c.drawn.selector)
    .first()
    .evaluate(async (el: HTMLElement) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const selection = document.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
      await new Promise((drawnOnce) => requestAnimationFrame(() => requestAnimationFrame(drawnOnce)));
      const text = el.innerText;
      selection?.removeAllRanges();
      return text;
    });
  // A line end after the last line is the renderer's own (code) or none.
  expect(drawn.replace(/\n$/, "") === c.drawn.text, `drawn: ${drawn.split("\n").length} lines`).toBe(true);
  for (const how of ["keys", "menu"] as const) {
    const copied = (await copyWholeReply(page, body, how)).replace(/\n+$/, "");
    expect(copied === c.copied, `copied by ${how}: ${copied.split("\n").length} lines, ${copied.length} characters`).toBe(true);
  }
  if (c.code === undefined) {
    expect(await body.getByRole("button", { name: "Copy code" }).count()).toBe(0);
    return;
  }
  await page.evaluate(() => navigator.clipboard.writeText(""));
  await body.getByRole("button", { name: "Copy code" }).click();
  await body.getByRole("button", { name: "Copied" }).waitFor();
  expect((await page.evaluate(() => navigator.clipboard.readText())) === c.code).toBe(true);
}

async function openPage(history: object[]): Promise<Page> {
  const { context } = chromium.browser();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: chromium.site().url });
  const page = await context.newPage();
  await openDashboard(page, chromium.site().url, dashboardScript({ value: history }));
  await page.getByText("Question 0: how does step 0 work?").waitFor();
  return page;
}

describe("a reply with one long line in Chromium", () => {
  it.each(CASES)("$name, from the history, is drawn and copied as its text", { timeout: 120_000 }, async (c) => {
    const page = await openPage([...fixtureHistory(2), { role: "assistant", text: c.text, timestamp: Date.UTC(2026, 0, 2), images: [] }]);
    await drawnWhole(page, c);
    await expectExactText(page, c);
    await page.close();
  });

  it.each(CASES)("$name, streamed in, is drawn and copied as its text while it comes and once it has landed", { timeout: 120_000 }, async (c) => {
    const page = await openPage(fixtureHistory(2));
    await page.evaluate(() => window.__MOSSLING_FAKE__!.answer("send_tidewell_message", { value: null, delayMs: 60_000 }));
    await page.getByRole("textbox", { name: "Message" }).fill("the data, please");
    await page.keyboard.press("Enter");
    await page.getByText("the data, please").waitFor();
    const pieces = 10;
    const size = Math.ceil(c.text.length / pieces);
    for (let i = 0; i < c.text.length; i += size) {
      await page.evaluate((delta) => window.__MOSSLING_FAKE__!.emit("tidewell-delta", delta), c.text.slice(i, i + size));
    }
    await drawnWhole(page, c);
    expect(await page.locator(".streaming-cursor").count()).toBe(1);
    await expectExactText(page, c);
    await page.evaluate(() => window.__MOSSLING_FAKE__!.emit("tidewell-done"));
    await page.locator(".streaming-cursor").waitFor({ state: "detached" });
    await drawnWhole(page, c);
    await expectExactText(page, c);
    await page.close();
  });
});
