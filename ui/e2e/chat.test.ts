// The chat view in Chromium: the built page in the dashboard, signed in,
// with a long chat served by the fake bridge.

import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowserAndSite } from "./browser";
import { dashboardScript, fixtureHistory, openDashboard } from "./chat-fixture";

const chromium = useBrowserAndSite();

const list = (page: Page) => page.getByTestId("chat-messages");

/** Distance between the bottom of the list's content and the bottom of what shows. */
const fromBottom = (page: Page) =>
  list(page).evaluate((el) => Math.round(el.scrollHeight - el.scrollTop - el.clientHeight));

/** WCAG contrast between two colours given as [r, g, b]. */
function contrast(a: number[], b: number[]): number {
  const luminance = ([r, g, bl]: number[]) => {
    const [lr, lg, lb] = [r, g, bl].map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** Each element's text colour and the colour of the first surface behind it that is not transparent, as [r, g, b]. */
const colours = (elements: Element[]) => {
  const canvas = document.createElement("canvas").getContext("2d", { willReadFrequently: true })!;
  const rgb = (colour: string) => {
    canvas.clearRect(0, 0, 1, 1);
    canvas.fillStyle = colour;
    canvas.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = canvas.getImageData(0, 0, 1, 1).data;
    return { rgb: [r, g, b], opaque: a > 0 };
  };
  return elements.map((element) => {
    let surface: Element | null = element;
    let background = rgb("white").rgb;
    for (; surface; surface = surface.parentElement) {
      const found = rgb(getComputedStyle(surface).backgroundColor);
      if (found.opaque) {
        background = found.rgb;
        break;
      }
    }
    return { text: element.textContent ?? "", colour: rgb(getComputedStyle(element).color).rgb, background };
  });
};

describe("the chat view in Chromium", () => {
  it("opens at the latest message, keeps still while the user reads older ones, and jumps back", async () => {
    const page = await chromium.browser().context.newPage();
    await openDashboard(page, chromium.site().url, dashboardScript({ value: fixtureHistory(120) }));
    await page.getByText("Question 118: how does step 118 work?").waitFor();
    await expect.poll(() => fromBottom(page), { timeout: 10_000 }).toBeLessThanOrEqual(40);
    expect(await page.getByRole("button", { name: "Jump to latest messages" }).count()).toBe(0);

    // A reply streams in over the HTTP relay while the user reads further up.
    await page.evaluate(() => window.__MOSSLING_FAKE__!.answer("send_tidewell_message", { value: null, delayMs: 60_000 }));
    await page.getByRole("textbox", { name: "Message" }).fill("and then?");
    await page.keyboard.press("Enter");
    await page.getByText("and then?").waitFor();
    await list(page).evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    const jump = page.getByRole("button", { name: "Jump to latest messages" });
    await jump.waitFor();
    const readingAt = await list(page).evaluate((el) => el.scrollTop);
    for (let i = 0; i < 20; i++) await page.evaluate((n) => window.__MOSSLING_FAKE__!.emit("tidewell-delta", `piece ${n} `), i);
    await page.getByText("piece 19", { exact: false }).waitFor({ state: "attached" });
    expect(await list(page).evaluate((el) => el.scrollTop)).toBe(readingAt);

    await jump.click();
    await expect.poll(() => fromBottom(page), { timeout: 10_000 }).toBeLessThanOrEqual(40);
    await jump.waitFor({ state: "detached" });
    await page.close();
  });

  it("draws a long chat's newest messages first and adds older ones above as the user scrolls up, keeping what shows in place", async () => {
    const page = await chromium.browser().context.newPage();
    await openDashboard(page, chromium.site().url, dashboardScript({ value: fixtureHistory(1_000) }));
    await page.getByText("Question 998: how does step 998 work?").waitFor();
    const drawn = () => list(page).locator("article").count();
    const atFirst = await drawn();
    expect(atFirst).toBeLessThan(100);
    // The oldest drawn message, at the top once scrolled there, stays at the top as more join above it.
    const oldest = (await list(page).locator("article").first().getByText(/^Question \d+:/).textContent())!;
    await list(page).evaluate((el) => el.scrollTo({ top: 0 }));
    await expect.poll(drawn).toBeGreaterThan(atFirst);
    const offset = await page.getByText(oldest, { exact: true }).evaluate((el) => {
      const container = document.querySelector('[data-testid="chat-messages"]')!;
      return Math.round(el.getBoundingClientRect().top - container.getBoundingClientRect().top);
    });
    expect(offset).toBeGreaterThanOrEqual(0);
    expect(offset).toBeLessThan(100);
    await page.close();
  });

  it("keeps the message at the top of the view in place when older history loads", async () => {
    const page = await chromium.browser().context.newPage();
    // The first load gets the newest 1,000 entries; paging then finds 40 older ones.
    const older = fixtureHistory(1_040);
    await openDashboard(page, chromium.site().url, dashboardScript({ value: older.slice(40) }));
    await page.getByText("Question 1038: how does step 1038 work?").waitFor();
    // The older page is held back until the list stands at its top: scrolling
    // up to the first message may already ask for it, and were it to land
    // before the list is scrolled to the top again, the test would scroll
    // away from what the anchor kept in place.
    await page.evaluate((entries) => {
      const waiting: (() => void)[] = [];
      let released = false;
      Object.assign(window, {
        releaseOlderHistory: () => {
          released = true;
          for (const go of waiting.splice(0)) go();
        },
      });
      window.__MOSSLING_FAKE__!.answer("get_tidewell_chat_history", {
        handler: () =>
          new Promise((resolve) => {
            const go = () => resolve(entries);
            if (released) go();
            else waiting.push(go);
          }),
      });
    }, older);
    const first = page.getByText("Question 40: how does step 40 work?");
    // The loaded messages join the list step by step as the user scrolls up to them.
    await expect
      .poll(async () => {
        if ((await first.count()) > 0) return true;
        await list(page).evaluate((el) => el.scrollTo({ top: 0 }));
        return false;
      }, { timeout: 30_000 })
      .toBe(true);
    await list(page).evaluate((el) => el.scrollTo({ top: 0 }));
    await page.getByText("Loading older messages...").waitFor();
    const offset = () =>
      first.evaluate((el) => {
        const container = document.querySelector('[data-testid="chat-messages"]')!;
        return Math.round(el.getBoundingClientRect().top - container.getBoundingClientRect().top);
      });
    expect(await offset()).toBeLessThan(100);
    expect(await page.getByText("Question 0: how does step 0 work?").count()).toBe(0);

    await page.evaluate(() => (window as unknown as { releaseOlderHistory(): void }).releaseOlderHistory());
    await page.getByText("Question 0: how does step 0 work?").waitFor({ state: "attached" });
    // Without the anchor the old first message would sit 40 messages down
    // (about 5,000 px).
    expect(await offset()).toBeGreaterThan(-60);
    expect(await offset()).toBeLessThan(200);
    await page.close();
  });

  it("makes the text of a long streamed reply anew where it has gone far from view, in the same element and at the same height", { timeout: 120_000 }, async () => {
    // The engine keeps all it laid out for a part once in view; made anew
    // far from view, the part keeps only its text until it comes near again.
    const page = await chromium.browser().context.newPage();
    await openDashboard(page, chromium.site().url, dashboardScript({ value: fixtureHistory(2) }));
    await page.getByText("Question 0: how does step 0 work?").waitFor();
    await page.evaluate(() => window.__MOSSLING_FAKE__!.answer("send_tidewell_message", { value: null, delayMs: 60_000 }));
    await page.getByRole("textbox", { name: "Message" }).fill("the whole log");
    await page.keyboard.press("Enter");
    await page.getByText("the whole log").waitFor();
    type Remade = { part: HTMLElement; height: number; text: string };
    type Watched = { remade(words: string): Remade | undefined };
    // Each part whose text is made anew, with its height and text as they were then.
    await list(page).evaluate((el) => {
      const remade: Remade[] = [];
      const watched: Watched = { remade: (words) => remade.find((r) => r.text.includes(words)) };
      Object.assign(window, watched);
      new MutationObserver((records) => {
        for (const record of records) {
          const part = record.target as HTMLElement;
          if (!part.hasAttribute?.("data-reply-part") || remade.some((r) => r.part === part)) continue;
          // Made anew, not grown: what went out is the text that is there now.
          const removed = [...record.removedNodes].map((node) => node.textContent).join("");
          if (removed === "" || removed !== part.textContent) continue;
          remade.push({ part, height: part.getBoundingClientRect().height, text: removed });
        }
      }).observe(el, { childList: true, subtree: true });
    });
    const lines = (d: number, count: number) => Array.from({ length: count }, (_, i) => `log line ${d}.${i} of the output\n`).join("");
    // Past the Markdown bound from the first delta, then a little at a time,
    // each drawn where the user follows the reply before the next comes.
    await page.evaluate((text) => window.__MOSSLING_FAKE__!.emit("tidewell-delta", text), lines(0, 3_600));
    for (let d = 1; d <= 12; d++) {
      await page.evaluate((text) => window.__MOSSLING_FAKE__!.emit("tidewell-delta", text), lines(d, 100));
      await page.getByText(`log line ${d}.99 of the output`, { exact: false }).waitFor();
    }
    await expect.poll(() => fromBottom(page), { timeout: 10_000 }).toBeLessThanOrEqual(40);

    // A part drawn in view and far from it now is made anew ...
    const words = "log line 5.50 of";
    await expect.poll(() => page.evaluate((w) => (window as unknown as Watched).remade(w) !== undefined, words)).toBe(true);
    // ... and, scrolled back to and laid out again, it is the same element
    // with the same text, at the height it stood at while far.
    const [connected, same, laidOut, far] = await page.evaluate(async (w) => {
      const { part, height, text } = (window as unknown as Watched).remade(w)!;
      part.scrollIntoView();
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return [part.isConnected, part.textContent === text, part.getBoundingClientRect().height, height] as const;
    }, words);
    expect([connected, same]).toEqual([true, true]);
    expect(far).toBeGreaterThan(100);
    expect(laidOut).toBe(far);
    await page.close();
  });

  it.each(["light", "dark"] as const)("draws every kind of message text readable on what is behind it, in the %s scheme", async (scheme) => {
    const page = await chromium.browser().context.newPage();
    await page.emulateMedia({ colorScheme: scheme });
    const reply = (i: number, text: string) => ({ role: "assistant", text, timestamp: Date.UTC(2026, 0, 2) + i, images: [] });
    const history = [
      ...fixtureHistory(2),
      { role: "user", text: "Look at /home/user/userfile.ts please", timestamp: Date.UTC(2026, 0, 2), images: [] },
      reply(1, "Prose words with `inline words`, [a web link](https://example.com) and /home/user/filelink.ts.\n\n> quoted words\n\n| cell |\n|---|\n| table words |"),
      reply(2, "Highlighted:\n\n```ts\nconst highlighted = 1;\n```"),
      reply(3, "No language:\n\n```\nplain fence words\n```"),
      reply(4, "A language the highlighter does not know:\n\n```zzlang\nunknown fence words\n```"),
    ];
    await openDashboard(page, chromium.site().url, dashboardScript({ value: history }));
    await page.getByText("unknown fence words").waitFor();
    // A fence still open while its reply streams in.
    await page.evaluate(() => window.__MOSSLING_FAKE__!.answer("send_tidewell_message", { value: null, delayMs: 60_000 }));
    await page.getByRole("textbox", { name: "Message" }).fill("more code");
    await page.keyboard.press("Enter");
    await page.getByText("more code").waitFor();
    await page.evaluate(() => window.__MOSSLING_FAKE__!.emit("tidewell-delta", "Streaming:\n\n```\nopen fence words"));
    await page.getByText("open fence words").waitFor();

    const cases: [string, string][] = [
      [".markdown-body p", "Prose words"],
      [".markdown-body code", "inline words"],
      [".markdown-body a", "a web link"],
      [".markdown-body button", "filelink.ts"],
      [".markdown-body blockquote", "quoted words"],
      [".markdown-body td", "table words"],
      [".markdown-body pre code", "const highlighted"],
      [".markdown-body pre code", "plain fence words"],
      [".markdown-body pre code", "unknown fence words"],
      [".markdown-body pre code", "open fence words"],
      // A file link in the user's own (dark) bubble.
      ["article button", "userfile.ts"],
    ];
    for (const [selector, words] of cases) {
      const found = (await list(page).locator(selector).evaluateAll(colours)).find((c) => c.text.includes(words));
      expect(found, words).toBeDefined();
      expect(contrast(found!.colour, found!.background), words).toBeGreaterThanOrEqual(4.5);
    }
    await page.close();
  });
});
