import { describe, expect, it } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import {
  checkForUpdate,
  DEEP_LINK_EVENT,
  downloadAndInstallUpdate,
  getCurrentDeepLinks,
  onDeepLink,
  relaunch,
  type DownloadEvent,
} from "./index";

const update = { version: "0.2.0", body: "### New", date: "2026-06-10T12:00:00Z" };
const progress: DownloadEvent[] = [
  { event: "Started", data: { contentLength: 10 } },
  { event: "Progress", data: { chunkLength: 4 } },
  { event: "Progress", data: { chunkLength: 6 } },
  { event: "Finished", data: {} },
];

describe("in a plain browser", () => {
  it("finds no deep link and no update, and cannot restart", async () => {
    await expect(getCurrentDeepLinks()).resolves.toBeNull();
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(relaunch()).rejects.toBe("Updates and restarts are available only in the desktop application");
    await expect(downloadAndInstallUpdate("0.2.0", () => {})).rejects.toMatch(/only in the desktop application/);
  });
});

describe("in the shell", () => {
  it("checks, then downloads and installs with progress before it resolves", async () => {
    const fake = withFakeBridge({
      answers: { "updater.check": { value: update }, "updater.download_and_install": { value: null } },
      downloadEvents: progress,
    });
    await expect(checkForUpdate()).resolves.toEqual(update);
    const seen: DownloadEvent[] = [];
    await downloadAndInstallUpdate("0.2.0", (e) => seen.push(e));
    expect(seen).toEqual(progress);
    expect(fake.callsOf("updater.download_and_install")).toEqual([{ version: "0.2.0" }]);
  });

  it("rejects with the shell's text and reports no progress when a download fails", async () => {
    withFakeBridge({
      answers: { "updater.download_and_install": { error: "The update's signature does not verify: x" } },
      downloadEvents: progress,
    });
    const seen: DownloadEvent[] = [];
    await expect(downloadAndInstallUpdate("0.2.0", (e) => seen.push(e))).rejects.toBe(
      "The update's signature does not verify: x",
    );
    expect(seen).toEqual([]);
  });

  it("answers like the shell when nothing is scripted", async () => {
    const fake = withFakeBridge();
    await expect(getCurrentDeepLinks()).resolves.toBeNull();
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(downloadAndInstallUpdate("0.2.0", () => {})).rejects.toBe(
      "No update to download: check for updates first",
    );
    await expect(relaunch()).resolves.toBeUndefined();
    expect(fake.callsOf("process.restart")).toEqual([{}]);
  });

  it("hands every deep link's URLs to the subscriber until it unsubscribes", async () => {
    const fake = withFakeBridge({ answers: { "deep_link.get_current": { value: ["mossling://launch"] } } });
    await expect(getCurrentDeepLinks()).resolves.toEqual(["mossling://launch"]);
    const seen: string[][] = [];
    const stop = await onDeepLink((urls) => seen.push(urls));
    fake.emit(DEEP_LINK_EVENT, ["mossling://auth/callback?token=t"]);
    stop();
    fake.emit(DEEP_LINK_EVENT, ["mossling://late"]);
    expect(seen).toEqual([["mossling://auth/callback?token=t"]]);
  });
});
