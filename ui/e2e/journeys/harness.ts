// The journeys' harness: one Chromium and the served build for the whole
// file, and per journey a fresh browser context (New York time, US English),
// its own stand-in gateway and account service, the development files the
// page asks for, and an accessibility scan of each screen it reaches.
// Everything a journey started is stopped after it, also when it failed.

import type { Browser, BrowserContext, Page, Route } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import { startAccountStandin, type AccountStandin } from "../../src/testing/account-standin";
import { installFakeBridge, type FakeBridgeScript } from "../../src/testing/fake-bridge";
import {
  startGatewayStandin,
  type GatewayStandin,
  type StandinOptions,
} from "../../src/testing/gateway-standin";
import { launchBrowser, serveBuild, type Site } from "../browser";
import { axeFindings, focusProblems, walkFocus } from "./accessibility";

/** Every wait of a journey ends by this deadline unless it names its own. */
export const WAIT_MS = 10_000;
/**
 * A page loaded from scratch signs in and draws the dashboard first; with the
 * other Chromium files running beside it that alone can take longer.
 */
export const LOAD_MS = 30_000;

const ACCOUNT_TOKEN = "owner-token";
const ACCOUNT_PATH = /^\/api\/(auth|llm|instances)\//;
const DEV_FILE = /\/(dev-[A-Za-z0-9_-]+\.json)$/;

export interface LogEntry {
  kind: string;
  conn?: number;
  at: number;
  frame?: { type?: string; method?: string; params?: any; id?: string };
  params?: any;
  result?: string;
  authPath?: string;
  authDigest?: { token?: string; password?: string };
  code?: number;
  reason?: string;
  [key: string]: unknown;
}

export interface ServedConfig {
  base_url: string;
  token: string | null;
  responses_enabled: boolean;
}

export interface JourneyOptions {
  /** Knobs of the stand-in gateway (environment). */
  knobs?: Record<string, string>;
  /** The gateway's shared token; null (the default) runs it with no credential. */
  token?: string | null;
  /** Further development files ("dev-<name>.json") the page may ask for. */
  devFiles?: Record<string, unknown>;
  /** Runs once the gateway listens, before the page opens (fixtures). */
  prepare?: (gateway: GatewayStandin) => Promise<unknown>;
  /**
   * Shell mode: the fake bridge answers the backend, made once the stand-ins
   * listen (its chat settings can name the gateway, its account service the
   * account stand-in).
   */
  bridge?: (standins: { gateway: GatewayStandin; accountUrl: string }) => FakeBridgeScript;
  /** Opens with no stored account token: the sign-in screen. */
  signedOut?: boolean;
  /** Runs before the page opens, after the journey's own routes (a later route wins). */
  beforeOpen?: (context: BrowserContext) => Promise<unknown>;
  /** The colour scheme the system prefers (light by default). */
  colorScheme?: "light" | "dark";
}

export interface Journey {
  page: Page;
  context: BrowserContext;
  gateway: GatewayStandin;
  /** The stand-in account service's own address (the page's requests are sent on to it). */
  accountUrl: string;
  /** The answer of "dev-gateway-config.json"; change it to change what the page reads next. */
  served: ServedConfig;
  /** When the page asked for the gateway settings (the test's clock, which is the gateway's). */
  configReads(): number[];
  /** The stand-in gateway's frame log. */
  log(): Promise<LogEntry[]>;
  /** Polls the log until `pick` finds something; fails with `what` after the deadline. */
  waitForLog<T>(what: string, pick: (log: LogEntry[]) => T | undefined | null | false, timeoutMs?: number): Promise<T>;
  /**
   * Fails on any serious or critical accessibility violation of what the page
   * shows now; `within` (a selector) limits the scan to a part that changed
   * since the whole screen was scanned.
   */
  scan(screen: string, within?: string): Promise<void>;
  /**
   * Scans the whole page and walks it with Tab: every visible, enabled
   * control must be reached and show a focus indicator that stands out.
   */
  check(screen: string): Promise<void>;
  /**
   * Starts keeping every text the element with this test id shows, one entry
   * per change, so that states too short to wait for can still be checked in
   * order; the returned function reads them.
   */
  recordTexts(testId: string): Promise<() => Promise<string[]>>;
}

/** Requests of one method from the page's frames in the log, oldest first. */
export function requests(log: LogEntry[], method: string): LogEntry[] {
  return log.filter((e) => e.kind === "frame" && e.frame?.type === "req" && e.frame.method === method);
}

export const connects = (log: LogEntry[]) => log.filter((e) => e.kind === "connect");

/** The dashboard with its chat, once the page's client is connected to the gateway. */
export async function chatReady(journey: Journey): Promise<void> {
  await journey.page.getByRole("region", { name: "Chat" }).waitFor({ timeout: LOAD_MS });
  await journey.waitForLog("an accepted connect", (log) => connects(log).some((e) => e.result === "ok"));
}

export const composer = (page: Page) => page.getByRole("textbox", { name: "Message" });
export const chatArea = (page: Page) => page.getByTestId("chat-messages");

/** Types the text into the composer and sends it with Enter. */
export async function send(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press("Enter");
}

// Answers every development file: the gateway settings from the journey,
// others from its table, the rest as absent (never ui/dev-data/).
async function answerDevFile(route: Route, files: Record<string, unknown>, onConfig: () => ServedConfig) {
  const name = DEV_FILE.exec(new URL(route.request().url()).pathname)![1];
  if (name === "dev-gateway-config.json") return route.fulfill({ json: onConfig() });
  if (Object.hasOwn(files, name)) return route.fulfill({ json: files[name] });
  return route.fulfill({ status: 404, body: "" });
}

// The page's account requests go to the build-time address; they are sent on
// to the stand-in whatever host that is. A request the page dropped meanwhile
// (a reload, the journey's end) has nobody waiting for its answer; a forward
// that fails otherwise reaches the page as a failed request.
async function forwardToAccount(route: Route, account: AccountStandin) {
  const url = new URL(route.request().url());
  try {
    const response = await route.fetch({ url: `${account.url}${url.pathname}${url.search}` });
    await route.fulfill({ response });
  } catch {
    await route.abort("failed").catch(() => undefined);
  }
}

/**
 * Starts Chromium and the served build once for the file, and gives each test
 * `open()`, which starts a journey; whatever a journey started is stopped
 * after its test.
 */
export function useJourneys(): { open(options?: JourneyOptions): Promise<Journey> } {
  let browser: Browser | undefined;
  let site: Site | undefined;
  let cleanups: (() => Promise<void> | void)[] = [];
  let diagnose: (() => Promise<void>) | null = null;

  beforeAll(async () => {
    [site, browser] = await Promise.all([serveBuild(), launchBrowser()]);
  });
  afterEach(async (ctx) => {
    const failed = ctx.task.result?.state === "fail" || (ctx.task.result?.errors?.length ?? 0) > 0;
    if (failed) await diagnose?.();
    diagnose = null;
    const steps = cleanups.reverse();
    cleanups = [];
    for (const step of steps) await step();
  });
  afterAll(async () => {
    await Promise.all([browser?.close(), site?.close()]);
  });

  async function open(options: JourneyOptions = {}): Promise<Journey> {
    const gateway = await startGatewayStandin(
      { TIDEWELL_FAKE_WS_REQUIRE_DEVICE: "1", ...options.knobs },
      { token: options.token ?? null } satisfies StandinOptions,
    );
    cleanups.push(() => gateway.stop());
    await options.prepare?.(gateway);
    const account = await startAccountStandin();
    cleanups.push(() => account.stop());

    const context = await browser!.newContext({
      timezoneId: "America/New_York",
      locale: "en-US",
      colorScheme: options.colorScheme ?? "light",
    });
    cleanups.push(() => context.close());
    // Every wait for what the page shows has a deadline of its own, well inside the test's.
    context.setDefaultTimeout(WAIT_MS);
    const served: ServedConfig = { base_url: gateway.baseUrl, token: gateway.token, responses_enabled: true };
    const configReads: number[] = [];
    await context.route(DEV_FILE, (route) =>
      answerDevFile(route, options.devFiles ?? {}, () => {
        configReads.push(Date.now());
        return served;
      }),
    );
    await context.route((url) => ACCOUNT_PATH.test(url.pathname), (route) => forwardToAccount(route, account));
    if (!options.signedOut) {
      await context.addInitScript((token) => window.localStorage.setItem("mossling_auth_token", token), ACCOUNT_TOKEN);
    }
    if (options.bridge) await context.addInitScript(installFakeBridge, options.bridge({ gateway, accountUrl: account.url }));

    await options.beforeOpen?.(context);
    const page = await context.newPage();
    const problems: string[] = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => problems.push(`console ${message.type()}: ${message.text()}`));
    const log = async () => (await gateway.control<{ entries: LogEntry[] }>("log")).entries;
    // Read after a failure, before anything is stopped: what the page and the gateway saw.
    diagnose = async () => {
      console.error(`page console:\n${problems.slice(-40).join("\n")}`);
      const entries = await log().catch(() => []);
      console.error(`gateway log:\n${entries.slice(-40).map((e) => JSON.stringify(e)).join("\n")}`);
      const shown = await page.evaluate(() => document.body.innerText).catch(() => "(page gone)");
      console.error(`page text:\n${shown.slice(0, 3000)}`);
    };

    const journey: Journey = {
      page,
      context,
      gateway,
      accountUrl: account.url,
      served,
      configReads: () => [...configReads],
      log,
      async waitForLog(what, pick, timeoutMs = WAIT_MS) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
          const found = pick(await log());
          if (found !== undefined && found !== null && found !== false) return found;
          if (Date.now() > deadline) throw new Error(`the gateway log never showed ${what}`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      },
      recordTexts: (testId) => recordTexts(page, testId),
      async scan(screen, within) {
        const found = await axeFindings(page, within);
        if (found.length > 0) throw new Error(`accessibility on ${screen}:\n  ${found.join("\n  ")}`);
      },
      async check(screen) {
        const found = [...(await axeFindings(page)), ...focusProblems(await walkFocus(page))];
        if (found.length > 0) throw new Error(`accessibility on ${screen}:\n  ${found.join("\n  ")}`);
      },
    };
    await page.goto(`${site!.url}/`);
    return journey;
  }

  return { open };
}

/** See `Journey.recordTexts`. */
async function recordTexts(page: Page, testId: string): Promise<() => Promise<string[]>> {
      const key = `__journeyTexts_${testId}`;
      await page.evaluate(
        ([id, slot]) => {
          const seen: string[] = [];
          (window as any)[slot] = seen;
          const note = () => {
            const text = document.querySelector(`[data-testid="${id}"]`)?.textContent ?? "";
            if (seen[seen.length - 1] !== text) seen.push(text);
          };
          new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
          note();
        },
        [testId, key],
      );
      return () => page.evaluate((slot) => [...((window as any)[slot] as string[])], key);
}
