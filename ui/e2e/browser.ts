// Headless Chromium from the system (never a downloaded browser) and the
// built page served by `vite preview`, for the smoke tests.

import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser as PlaywrightBrowser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { preview, type PreviewServer } from "vite";
import { afterAll, beforeAll } from "vitest";

export const UI_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

const CHROMIUM = process.env.MOSSLING_CHROMIUM ?? "/usr/bin/chromium";

// What works on these machines: no sandbox (root, containers), no GPU, and no
// background traffic of the browser's own.
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

function checkChromium(): void {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium not found at ${CHROMIUM} (install Debian's chromium)`);
}

/** One Chromium without a profile of its own; each journey opens a fresh context in it. */
export async function launchBrowser(): Promise<PlaywrightBrowser> {
  checkChromium();
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
}

export async function launchChromium(): Promise<Browser> {
  checkChromium();
  const profile = mkdtempSync(path.join(tmpdir(), "mossling-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface Site {
  url: string;
  close(): Promise<void>;
}

/** Serves ui/dist on an ephemeral loopback port. */
export async function serveBuild(): Promise<Site> {
  if (!existsSync(path.join(UI_ROOT, "dist", "index.html"))) {
    throw new Error("ui/dist is missing: run scripts/ui build first");
  }
  const server: PreviewServer = await preview({
    root: UI_ROOT,
    configFile: path.join(UI_ROOT, "vite.config.ts"),
    logLevel: "silent",
    preview: { host: "127.0.0.1", port: 0, strictPort: true, open: false },
  });
  const address = server.httpServer.address();
  if (!address || typeof address === "string") throw new Error("preview server has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => server.close(),
  };
}

/** Chromium and the served build for the tests of one file, started before them and closed after. */
export function useBrowserAndSite(): { browser: () => Browser; site: () => Site } {
  let browser: Browser | undefined;
  let site: Site | undefined;
  beforeAll(async () => {
    [site, browser] = await Promise.all([serveBuild(), launchChromium()]);
  });
  afterAll(async () => {
    await Promise.all([browser?.close(), site?.close()]);
  });
  return { browser: () => browser!, site: () => site! };
}

/**
 * Chromium reports every WebSocket that cannot connect as a console error.
 * The page probes and retries the gateway on its own; with no gateway behind
 * the test page, those reports are expected and say nothing about the page.
 */
export const isGatewaySocketReport = (text: string) => /^WebSocket connection to 'ws:\/\/[^']*' failed/.test(text);

/**
 * Chooses `option` in a select list, as a user would. On a busy machine the
 * list sometimes takes no click that comes just as it opens, and the choice
 * stays as it was; a user would click again, and so does this (three times at
 * the most). Resolves once the list shows the choice.
 */
export async function pickOption(page: Page, list: Locator, option: string): Promise<void> {
  const shown = list.getByText(option, { exact: true });
  for (let tries = 0; tries < 3 && (await shown.count()) === 0; tries += 1) {
    if ((await list.getAttribute("aria-expanded")) !== "true") await list.click();
    await page.getByRole("option", { name: option }).click();
  }
  await shown.waitFor();
}
