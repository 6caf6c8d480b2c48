// The background updater: checks the update service, downloads and installs
// a new version at once, and restarts into it when the user asks. Framework-
// free; the page's hook drives it and renders its state.

import {
  checkForUpdate,
  downloadAndInstallUpdate,
  errorText,
  relaunch,
  type DownloadEvent,
  type UpdateRecord,
} from "@/lib/backend";
import { storePendingReleaseNotes } from "./pending-release-notes";

export const UPDATE_CHECK_INTERVAL_MS = 600_000;
export const NO_MATCHING_UPDATE = "No matching update available. Please check again.";

export type UpdateProgress =
  | { phase: "downloading"; downloaded: number; total: number | null }
  | { phase: "ready" }
  | { phase: "restarting" };

export interface UpdateState {
  status: "idle" | "checking" | "installing" | "error";
  version: string | null;
  error: string | null;
  dismissed: boolean;
  progress: UpdateProgress | null;
  notes: string | null;
}

export const initialUpdateState = (): UpdateState => ({
  status: "idle",
  version: null,
  error: null,
  dismissed: false,
  progress: null,
  notes: null,
});

export interface UpdaterDeps {
  check(): Promise<UpdateRecord | null>;
  downloadAndInstall(version: string, onEvent: (event: DownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
  /** Resolves once the restart overlay has had a chance to show. */
  waitForPaint(): Promise<void>;
}

/** Two drawn frames or 500 ms, whichever comes first. */
export function waitForTwoFrames(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 500);
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

export const shellUpdaterDeps: UpdaterDeps = {
  check: checkForUpdate,
  downloadAndInstall: downloadAndInstallUpdate,
  relaunch,
  waitForPaint: waitForTwoFrames,
};

export class AppUpdater {
  private state = initialUpdateState();
  // The version whose download began, so a later check never starts it twice.
  private startedVersion: string | null = null;

  constructor(
    private readonly deps: UpdaterDeps,
    private readonly onChange: (state: UpdateState) => void,
  ) {}

  get current(): UpdateState {
    return this.state;
  }

  private set(changes: Partial<UpdateState>): void {
    this.state = { ...this.state, ...changes };
    this.onChange(this.state);
  }

  async check(): Promise<void> {
    this.set({ status: this.state.status === "installing" ? "installing" : "checking", error: null });
    try {
      const update = await this.deps.check();
      if (!update) {
        this.startedVersion = null;
        this.set({ status: "idle", version: null, notes: null, progress: null });
        return;
      }
      this.set({ version: update.version, status: "installing" });
      if (this.startedVersion === update.version) return;
      this.startedVersion = update.version;
      this.set({ dismissed: false, progress: null, notes: update.body ?? null });
      await this.install(update.version);
    } catch (failure) {
      this.startedVersion = null;
      this.set({ status: "error", error: errorText(failure) });
    }
  }

  private async install(version: string): Promise<void> {
    const again = await this.deps.check();
    if (!again || again.version !== version) throw NO_MATCHING_UPDATE;
    let downloaded = 0;
    let total: number | null = null;
    await this.deps.downloadAndInstall(version, (event) => {
      if (event.event === "Started") {
        total = event.data.contentLength ?? null;
        downloaded = 0;
        this.set({ progress: { phase: "downloading", downloaded, total } });
      } else if (event.event === "Progress") {
        downloaded += event.data.chunkLength;
        this.set({ progress: { phase: "downloading", downloaded, total } });
      }
    });
    // Ready brings the bar back even when the user hid the download.
    this.set({ progress: { phase: "ready" }, dismissed: false });
  }

  async restart(): Promise<void> {
    const { version, notes } = this.state;
    if (!version) return;
    this.set({ progress: { phase: "restarting" } });
    await this.deps.waitForPaint();
    if (notes) storePendingReleaseNotes({ version, body: notes });
    try {
      await this.deps.relaunch();
    } catch (failure) {
      this.set({ status: "error", error: errorText(failure) });
    }
  }

  dismiss(): void {
    this.set({ dismissed: true });
  }
}
