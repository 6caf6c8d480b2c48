import { afterEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { callerLine, createLogger } from "./logger";

afterEach(() => vi.restoreAllMocks());

describe("callerLine", () => {
  it.each([
    ["no stack", undefined, 0],
    ["empty stack", "", 0],
    [
      "fourth line with parentheses",
      "Error\n    at emit (app.js:10:5)\n    at Object.info (app.js:20:7)\n    at send (app.js:1234:56)\n    at more (app.js:9:9)",
      1234,
    ],
    ["fourth line without parentheses", "Error\n  at a (x.js:1:1)\n  at b (x.js:2:2)\n  at https://h/assets/i.js:77:3", 77],
    ["WebKit style (no header line)", "emit@asset://x/i.js:1:2\ninfo@asset://x/i.js:3:4\nsend@asset://x/i.js:88:9\nrun@asset://x/i.js:99:1", 99],
    ["shorter stack uses the last line", "Error\n    at emit (app.js:10:5)\n    at run (app.js:42:1)", 42],
    ["no line and column", "Error\n at a\n at b\n at <anonymous>", 0],
  ])("%s", (_name, stack, line) => {
    expect(callerLine(stack)).toBe(line);
  });
});

describe("createLogger", () => {
  it("writes to the matching console channel in browser mode", () => {
    const spies = {
      error: vi.spyOn(console, "error").mockImplementation(() => {}),
      warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
      debug: vi.spyOn(console, "debug").mockImplementation(() => {}),
      info: vi.spyOn(console, "info").mockImplementation(() => {}),
    };
    const logger = createLogger("skills-view", "skills-view");
    logger.error("boom");
    logger.warn("careful");
    logger.log("detail");
    logger.info("hello");
    const line = (spy: typeof spies.info) => String(spy.mock.calls[0][0]);
    expect(line(spies.error)).toMatch(/^\[ERROR\] skills-view skills-view:\d+: boom$/);
    expect(line(spies.warn)).toMatch(/^\[WARN\] skills-view skills-view:\d+: careful$/);
    expect(line(spies.debug)).toMatch(/^\[DEBUG\] skills-view skills-view:\d+: detail$/);
    expect(line(spies.info)).toMatch(/^\[INFO\] skills-view skills-view:\d+: hello$/);
  });

  it("logs line 0 where no call stack is available", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const RealError = globalThis.Error;
    vi.stubGlobal(
      "Error",
      class extends RealError {
        constructor(message?: string) {
          super(message);
          this.stack = undefined;
        }
      },
    );
    try {
      createLogger("page", "page").info("no stack");
    } finally {
      vi.unstubAllGlobals();
    }
    expect(info).toHaveBeenCalledWith("[INFO] page page:0: no stack");
  });

  it("sends write_log in shell mode without waiting, ignoring rejections", async () => {
    const fake = withFakeBridge({ answers: { write_log: { error: "disk full" } } });
    const log = vi.spyOn(console, "info");
    createLogger("use-chat", "use-chat").info("sent");
    createLogger("use-chat", "use-chat").warn("again");
    await new Promise((r) => setTimeout(r, 0));
    const sent = fake.callsOf("write_log");
    expect(sent).toHaveLength(2);
    expect(sent[0]).toMatchObject({ level: "INFO", service: "use-chat", message: "sent" });
    expect(String(sent[0].location)).toMatch(/^use-chat:\d+$/);
    expect(sent[1]).toMatchObject({ level: "WARN", message: "again" });
    expect(log).not.toHaveBeenCalled();
  });
});
