import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { installFakeBridge, type FakeBridgeScript } from "../src/testing/fake-bridge";
import { useBrowserAndSite, isGatewaySocketReport } from "./browser";

const chromium = useBrowserAndSite();

// In browser mode the command client first asks for a development file
// ("/dev-<name>.json") and answers by itself when there is none.
const isDevDataFile = (url: string) => /\/dev-[A-Za-z0-9_-]+\.json$/.test(new URL(url).pathname);

/** A page that fails the test on any script error or console error. */
async function openPage(path: string, setup?: (page: Page) => Promise<unknown>) {
  const page = await chromium.browser().context.newPage();
  const problems: string[] = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    if (message.location().url && isDevDataFile(message.location().url)) return;
    if (isGatewaySocketReport(message.text())) return;
    problems.push(`console error: ${message.text()}`);
  });
  page.on("response", (answer) => {
    if (answer.status() === 404 && isDevDataFile(answer.url())) return;
    if (answer.status() >= 400) problems.push(`${answer.status()} for ${answer.url()}`);
  });
  await setup?.(page);
  const response = await page.goto(chromium.site().url + path, { waitUntil: "networkidle" });
  return { page, response, problems };
}

describe("built page in Chromium", () => {
  it("serves the loading screen inside the root element before any script runs", async () => {
    const html = await (await fetch(`${chromium.site().url}/index.html`)).text();
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<\/body>/.exec(html)?.[1] ?? "";
    expect(root).toContain("Preparing Mossling...");
    expect(root).toContain("Checking your Mossling account...");
    expect(html).toContain("<title>Mossling</title>");
    expect(html).toContain('<meta name="description" content="Tidewell for Linux"');
  });

  it("loads the application chunk without errors and, signed out, arrives at the sign-in", async () => {
    const { page, response, problems } = await openPage("/");
    expect(response?.status()).toBe(200);
    expect(await page.title()).toBe("Mossling");
    await page.getByRole("button", { name: "Sign in with Google" }).waitFor();
    const looks = await page.evaluate(() => {
      const h1 = document.querySelector("h1")!;
      return {
        bodyColor: getComputedStyle(document.body).color,
        bodyBackground: getComputedStyle(document.body).backgroundColor,
        headingSize: getComputedStyle(h1).fontSize,
        headingWeight: getComputedStyle(h1).fontWeight,
        scripts: performance.getEntriesByType("resource").map((r) => r.name).filter((n) => n.endsWith(".js")).length,
      };
    });
    expect(looks).toMatchObject({
      bodyColor: "rgb(17, 17, 17)",
      bodyBackground: "rgb(255, 255, 255)",
      headingSize: "38px",
      headingWeight: "700",
    });
    // The entry and the application module arrive as separate chunks.
    expect(looks.scripts).toBeGreaterThanOrEqual(2);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("serves the not-found page", async () => {
    const { page, response, problems } = await openPage("/404.html");
    expect(response?.status()).toBe(200);
    expect(await page.title()).toBe("404: This page could not be found.");
    expect(await page.getByRole("heading", { name: "404" }).isVisible()).toBe(true);
    expect(await page.getByText("This page could not be found.", { exact: true }).isVisible()).toBe(true);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("serves the 32 by 32 notes icon", async () => {
    const response = await fetch(`${chromium.site().url}/icons/apple-notes.png`);
    expect(response.headers.get("content-type")).toBe("image/png");
    const bytes = new DataView(await response.arrayBuffer());
    expect([bytes.getUint32(16), bytes.getUint32(20)]).toEqual([32, 32]);
  });
});

describe("fake bridge in Chromium", () => {
  it("answers scripted commands and delivers emitted events to the page", async () => {
    const script: FakeBridgeScript = {
      answers: { get_proxy_port: { value: 4242 }, start_tunnel: { error: "cloudflared not found" } },
      appVersion: "9.9.9",
    };
    const { page, problems } = await openPage("/", (p) => p.addInitScript(installFakeBridge, script));
    const seen = await page.evaluate(async () => {
      const bridge = window.__MOSSLING_BRIDGE__!;
      const fake = window.__MOSSLING_FAKE__!;
      const events: unknown[] = [];
      await bridge.listen("skill-op-done", (e) => events.push(e));
      fake.emit("skill-op-done", 0);
      const port = await bridge.invoke("get_proxy_port", {});
      const tunnel = await bridge.invoke("start_tunnel", {}).catch((e: unknown) => `rejected: ${e}`);
      // The page's own start-up calls the bridge too; these two are the test's.
      const calls = fake.calls.map((c) => c.command).filter((c) => c === "get_proxy_port" || c === "start_tunnel");
      return { port, tunnel, events, version: await bridge.appVersion(), calls };
    });
    expect(seen).toEqual({
      port: 4242,
      tunnel: "rejected: cloudflared not found",
      events: [{ event: "skill-op-done", id: expect.any(Number), payload: 0 }],
      version: "9.9.9",
      calls: ["get_proxy_port", "start_tunnel"],
    });
    expect(problems).toEqual([]);
    await page.close();
  });
});
