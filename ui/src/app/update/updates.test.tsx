import { act, fireEvent, render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, UpdateRecord } from "@/lib/backend";
import { withFakeBridge } from "@/testing/fake-bridge";
import { AppUpdater, NO_MATCHING_UPDATE, initialUpdateState, type UpdateState, type UpdaterDeps } from "./app-updater";
import { PENDING_RELEASE_NOTES_KEY, storePendingReleaseNotes } from "./pending-release-notes";
import { ReleaseNotesBody, parseReleaseNotes } from "./release-notes";
import { UpdateBanner } from "./update-banner";
import { PendingReleaseNotesDialog } from "./update-slots";
import { useAppUpdates } from "./use-app-updates";

const UPDATE: UpdateRecord = { version: "1.4.0", body: "### New\n- **fast**", date: null };

/** Deps whose download the test finishes by hand. */
function scriptedDeps(check: () => Promise<UpdateRecord | null> = async () => UPDATE) {
  let emit: (e: DownloadEvent) => void = () => {};
  let finish: (error?: string) => void = () => {};
  const deps = {
    check: vi.fn(check),
    downloadAndInstall: vi.fn(
      (_version: string, onEvent: (e: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          emit = onEvent;
          finish = (error) => (error ? reject(error) : resolve());
        }),
    ),
    relaunch: vi.fn(async () => {}),
    waitForPaint: vi.fn(async () => {}),
  } satisfies UpdaterDeps;
  return { deps, emit: (e: DownloadEvent) => emit(e), finish: (error?: string) => finish(error) };
}

const flush = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe("AppUpdater", () => {
  it("downloads a found version once; a periodic check meanwhile keeps the download and its progress", async () => {
    const { deps, emit, finish } = scriptedDeps();
    const updater = new AppUpdater(deps, () => {});
    void updater.check();
    await flush();
    emit({ event: "Started", data: { contentLength: 200 } });
    emit({ event: "Progress", data: { chunkLength: 50 } });
    expect(updater.current).toMatchObject({ status: "installing", version: "1.4.0", progress: { phase: "downloading", downloaded: 50, total: 200 } });

    await updater.check();
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(updater.current).toMatchObject({ status: "installing", progress: { phase: "downloading", downloaded: 50 } });

    updater.dismiss();
    emit({ event: "Progress", data: { chunkLength: 150 } });
    finish();
    await flush();
    expect(updater.current).toMatchObject({ progress: { phase: "ready" }, dismissed: false, notes: UPDATE.body });
  });

  it("fails when the second look finds another version, and starts over on the next check", async () => {
    const answers = [UPDATE, { ...UPDATE, version: "1.5.0" }];
    const { deps } = scriptedDeps(async () => answers.shift() ?? UPDATE);
    const updater = new AppUpdater(deps, () => {});
    await updater.check();
    expect(updater.current).toMatchObject({ status: "error", error: NO_MATCHING_UPDATE });
    void updater.check();
    await flush();
    expect(deps.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it("a check that finds nothing clears an error to idle", async () => {
    let answer: () => Promise<UpdateRecord | null> = async () => Promise.reject("offline");
    const { deps } = scriptedDeps(() => answer());
    const updater = new AppUpdater(deps, () => {});
    await updater.check();
    expect(updater.current).toMatchObject({ status: "error", error: "offline" });
    answer = async () => null;
    await updater.check();
    expect(updater.current).toEqual(initialUpdateState());
  });

  it("restart stores the notes before relaunching; a failed relaunch shows the error", async () => {
    const { deps, finish } = scriptedDeps();
    const updater = new AppUpdater(deps, () => {});
    void updater.check();
    await flush();
    finish();
    await flush();
    deps.relaunch.mockRejectedValueOnce("cannot restart");
    await updater.restart();
    expect(deps.waitForPaint).toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem(PENDING_RELEASE_NOTES_KEY)!)).toEqual({ version: "1.4.0", body: UPDATE.body });
    expect(updater.current).toMatchObject({ status: "error", error: "cannot restart" });
  });
});

describe("UpdateBanner", () => {
  const state = (changes: Partial<UpdateState>): UpdateState => ({ ...initialUpdateState(), version: "1.4.0", ...changes });
  const downloading = (downloaded: number, total: number | null) => ({ phase: "downloading" as const, downloaded, total });

  it.each<[string, Partial<UpdateState>, string | null]>([
    ["idle", {}, null],
    ["checking", { status: "checking" }, null],
    ["dismissed download", { status: "installing", dismissed: true, progress: downloading(1, 2) }, null],
    ["dismissed error", { status: "error", error: "x", dismissed: true }, null],
    ["download with a length", { status: "installing", progress: downloading(50, 200) }, "New update available (1.4.0): Downloading… 25%"],
    ["download without a length", { status: "installing", progress: downloading(50, null) }, "New update available (1.4.0): Downloading…"],
    ["no progress yet, no version", { status: "installing", version: null }, "New update available: downloading in background."],
    ["ready", { status: "installing", progress: { phase: "ready" } }, "Update ready (1.4.0) Please restart to apply.LaterRestart"],
    ["error", { status: "error", error: "signature mismatch" }, "Update failed. signature mismatchRetryDismiss"],
    ["restarting", { status: "installing", progress: { phase: "restarting" } }, "Restarting Mossling…The app will restart shortly"],
  ])("%s", (_, changes, text) => {
    const { container } = render(<UpdateBanner state={state(changes)} onDismiss={() => {}} onRestart={() => {}} onRetry={() => {}} />);
    expect(container.textContent || null).toBe(text);
  });
});

function UpdatesHost({ enabled, known, deps }: { enabled: boolean; known: boolean; deps: UpdaterDeps }) {
  const updates = useAppUpdates(enabled, known, deps);
  return <UpdateBanner state={updates.state} onDismiss={updates.dismiss} onRestart={updates.restart} onRetry={updates.retry} />;
}

describe("useAppUpdates", () => {
  it("waits for the environment, checks every ten minutes, and stops when updates are switched off", async () => {
    vi.useFakeTimers();
    const { deps } = scriptedDeps(async () => null);
    const { rerender } = render(<UpdatesHost enabled known={false} deps={deps} />);
    await act(() => vi.advanceTimersByTimeAsync(1_200_000));
    expect(deps.check).not.toHaveBeenCalled();
    rerender(<UpdatesHost enabled known deps={deps} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(deps.check).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(deps.check).toHaveBeenCalledTimes(2);
    rerender(<UpdatesHost enabled={false} known deps={deps} />);
    await act(() => vi.advanceTimersByTimeAsync(1_800_000));
    expect(deps.check).toHaveBeenCalledTimes(2);
  });

  it("follows a download through the shell to the restart", async () => {
    const fake = withFakeBridge({
      answers: { "updater.check": { value: UPDATE }, "updater.download_and_install": { value: null, delayMs: 50 } },
      downloadEvents: [{ event: "Started", data: { contentLength: null } }],
    });
    const { shellUpdaterDeps } = await import("./app-updater");
    render(<UpdatesHost enabled known deps={{ ...shellUpdaterDeps, waitForPaint: async () => {} }} />);
    await screen.findByText(/Update ready/);
    fireEvent.click(screen.getByRole("button", { name: "Restart" }));
    await screen.findByText("Restarting Mossling…");
    await flush();
    expect(fake.callsOf("process.restart")).toHaveLength(1);
    expect(fake.callsOf("updater.download_and_install")).toEqual([{ version: "1.4.0" }]);
  });
});

describe("release notes", () => {
  it.each<[string, string, ReturnType<typeof parseReleaseNotes>]>([
    ["heading and bullet", "### New\n- a **big** one", [{ kind: "heading", text: "New" }, { kind: "list", items: ["a **big** one"] }]],
    ["one list across * and -, ended by a blank line", "- a\n* b\n\n- c", [{ kind: "list", items: ["a", "b"] }, { kind: "list", items: ["c"] }]],
    ["a paragraph ends the list; CRLF and trailing blanks", "- a  \r\nplain  \r\n## Two", [{ kind: "list", items: ["a"] }, { kind: "paragraph", text: "plain" }, { kind: "heading", text: "Two" }]],
    ["one or four #, and #x, are paragraphs", "# One\n#### Four\n##x", [{ kind: "paragraph", text: "# One" }, { kind: "paragraph", text: "#### Four" }, { kind: "paragraph", text: "##x" }]],
    [
      "a heading or bullet whose text breaks the line, after many blanks, is a paragraph",
      `##${" ".repeat(20_000)}a\u2028b\n-${"\t".repeat(20_000)}c\u2029d`,
      [{ kind: "paragraph", text: `##${" ".repeat(20_000)}a\u2028b` }, { kind: "paragraph", text: `-${"\t".repeat(20_000)}c\u2029d` }],
    ],
    ["blanks after the head are not the text", "##\u00a0 Two\n-\u2003 x\n-\t\u2028 ", [{ kind: "heading", text: "Two" }, { kind: "list", items: ["x"] }, { kind: "paragraph", text: "-" }]],
  ])("%s", (_, body, blocks) => {
    expect(parseReleaseNotes(body)).toEqual(blocks);
  });

  it("renders bold and code and nothing else as markup", () => {
    const html = renderToStaticMarkup(<ReleaseNotesBody body={"### Hi\n- use `qmd` **now** <b>x</b> [l](u)"} />);
    expect(html).toContain("<h4");
    expect(html).toContain("<strong>now</strong>");
    expect(html).toMatch(/<code[^>]*>qmd<\/code>/);
    expect(html).toContain("&lt;b&gt;x&lt;/b&gt; [l](u)");
  });

  it("shows pending notes once and drops unreadable ones", async () => {
    storePendingReleaseNotes({ version: "1.4.0", body: "- **fast**" });
    const first = render(<PendingReleaseNotesDialog />);
    expect(await screen.findByText("What's New")).toBeTruthy();
    expect(screen.getByText("Mossling v1.4.0")).toBeTruthy();
    expect(screen.getByText("fast").tagName).toBe("STRONG");
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(screen.queryByText("What's New")).toBeNull();
    first.unmount();
    render(<PendingReleaseNotesDialog />);
    await flush();
    expect(screen.queryByText("What's New")).toBeNull();

    localStorage.setItem(PENDING_RELEASE_NOTES_KEY, "{not json");
    render(<PendingReleaseNotesDialog />);
    await flush();
    expect(screen.queryByText("What's New")).toBeNull();
    expect(localStorage.getItem(PENDING_RELEASE_NOTES_KEY)).toBeNull();
  });
});
