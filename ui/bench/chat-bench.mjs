// Chat benchmark in Chromium (ratios against a baseline measured in the same
// run): the first paint of a chat of 1,000 history entries against the same
// entries as plain text in the same list, the first paint of the hostile
// replies (3,000 nested quotes, 10,000 nested emphasis marks), and a reply
// the stand-in gateway streams at 200 deltas a second through the page's own
// gateway client and run tracking: the delay between the final and its last
// word on screen, and the page's largest timer lag meanwhile (how long input
// would wait).
//
//   node ui/bench/chat-bench.mjs [entries]   (after `scripts/ui build` installed the packages
//                                             and `scripts/build` built the stand-in gateway)

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer } from "vite";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const entries = Number(process.argv[2] ?? "1000");
const rounds = 5;

const server = await createServer({ root, configFile: path.join(root, "vite.config.ts"), logLevel: "silent", server: { port: 0, host: "127.0.0.1" } });
await server.listen();
const { port } = server.httpServer.address();

// 600 words of six characters, one per delta, 200 deltas a second.
const DELTAS = 600;
const words = Array.from({ length: DELTAS }, (_, i) => `w${String(i + 1).padStart(4, "0")} `);
process.env.MOSSLING_BUILD_DIR ??= path.resolve(root, "../build");
const { startGatewayStandin } = await server.ssrLoadModule("/src/testing/gateway-standin.ts");
const gateway = await startGatewayStandin(
  {
    TIDEWELL_FAKE_REPLY: words.join(""),
    TIDEWELL_FAKE_DELTA_CHARS: "6",
    TIDEWELL_FAKE_WS_MAX_DELTAS: String(DELTAS),
    TIDEWELL_FAKE_WS_DELTAS_PER_SECOND: "200",
  },
  { token: null },
);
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
    await page.waitForFunction(() => window.benchConnected === true, null, { timeout: 30_000 });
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
await measure("mode=hostile");
const hostile = [];
for (let i = 0; i < rounds; i++) hostile.push((await measure("mode=hostile")).firstPaintMs);
const streamQuery = `mode=stream&gateway=${encodeURIComponent(gateway.baseUrl)}&last=${words.at(-1).trim()}`;
await measure(streamQuery);
const stream = await measure(streamQuery);
console.log(`chat first paint, ${entries} entries: chat view ${median(markdown).toFixed(0)} ms, plain text ${median(plain).toFixed(0)} ms, ratio ${(median(markdown) / median(plain)).toFixed(2)} (goal at most 3)`);
console.log(`chat first paint, 3,000 nested quotes and 10,000 nested emphasis marks: ${median(hostile).toFixed(0)} ms (goal at most 1000)`);
console.log(
  `stream from the stand-in gateway, ${stream.deltas} text deltas at ${stream.deltasPerSecond.toFixed(0)}/s through the page's gateway client and run tracking: ` +
    `last delta on screen ${stream.backlogMs.toFixed(0)} ms after the final (goal at most 1000), largest timer lag ${stream.maxTimerLagMs.toFixed(0)} ms, typing accepted: ${stream.typed ? "yes" : "no"}`,
);
await context.close();
rmSync(profile, { recursive: true, force: true });
gateway.stop();
await server.close();
