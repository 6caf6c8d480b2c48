// Chat benchmark in Chromium (ratios against a baseline measured in the same
// run): the first paint of a chat of 1,000 history entries against the same
// entries as plain text in the same list, and a reply streamed at 200 deltas
// a second: the delay between the last delta and its text on screen, and the
// page's largest timer lag meanwhile (how long input would wait).
//
//   node ui/bench/chat-bench.mjs [entries]   (after `scripts/ui build` installed the packages)

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer } from "vite";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const entries = Number(process.argv[2] ?? "1000");
const rounds = 3;

const server = await createServer({ root, configFile: path.join(root, "vite.config.ts"), logLevel: "silent", server: { port: 0, host: "127.0.0.1" } });
await server.listen();
const { port } = server.httpServer.address();
// Debian's Chromium with the flags of the Chromium tests (e2e/browser.ts).
const profile = mkdtempSync(path.join(tmpdir(), "mossling-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.MOSSLING_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const browser = { context };

async function measure(query) {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${port}/bench/chat-render.html?${query}`);
  if (query.startsWith("mode=stream")) {
    await page.waitForFunction(() => typeof window.benchStart === "function");
    await page.evaluate(() => window.benchStart());
    await page.getByRole("textbox", { name: "Message" }).type("typing while it streams");
  }
  await page.waitForFunction(() => window.benchResult, null, { timeout: 120_000 });
  const result = await page.evaluate(() => window.benchResult);
  if (query.startsWith("mode=stream")) {
    result.typed = (await page.getByRole("textbox", { name: "Message" }).inputValue()) === "typing while it streams" ? 1 : 0;
  }
  await page.close();
  return result;
}

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
// One warm-up of each, so module loading is not measured.
await measure(`mode=plain&n=${entries}`);
await measure(`mode=markdown&n=${entries}`);
const plain = [];
const markdown = [];
for (let i = 0; i < rounds; i++) {
  plain.push((await measure(`mode=plain&n=${entries}`)).firstPaintMs);
  markdown.push((await measure(`mode=markdown&n=${entries}`)).firstPaintMs);
}
const stream = await measure("mode=stream&deltas=600");
console.log(`chat first paint, ${entries} entries: chat view ${median(markdown).toFixed(0)} ms, plain text ${median(plain).toFixed(0)} ms, ratio ${(median(markdown) / median(plain)).toFixed(2)} (goal at most 3)`);
console.log(`stream of 600 deltas at 200/s: last delta on screen after ${stream.backlogMs.toFixed(0)} ms, largest timer lag ${stream.maxTimerLagMs.toFixed(0)} ms, typing accepted: ${stream.typed ? "yes" : "no"}`);
await context.close();
rmSync(profile, { recursive: true, force: true });
await server.close();
