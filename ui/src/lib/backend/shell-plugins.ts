// Deep links, the signed updater and the restart, through the shell's
// plugins. In a plain browser there is no update service and no restart:
// the check finds nothing and the rest rejects with a text.

import { shellBridge, type DownloadEventHandler, type UpdateRecord } from "./bridge";
import { listenBackend, type Unlisten } from "./client";

export type { DownloadEvent, DownloadEventHandler, UpdateRecord } from "./bridge";

/** The event the shell sends when "mossling://" URLs open the running application. */
export const DEEP_LINK_EVENT = "deep-link://new-url";

const NOT_IN_BROWSER = "Updates and restarts are available only in the desktop application";

/** The URLs the application was started with, or null. */
export async function getCurrentDeepLinks(): Promise<string[] | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  return bridge.deepLink.getCurrent();
}

/** Calls `handler` with the URLs of every later deep link; resolves with the unsubscribe function. */
export function onDeepLink(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listenBackend<string[]>(DEEP_LINK_EVENT, (record) => {
    if (Array.isArray(record.payload)) handler(record.payload);
  });
}

/** A newer version than the running one, or null. */
export async function checkForUpdate(): Promise<UpdateRecord | null> {
  const bridge = shellBridge();
  if (!bridge) return null;
  return bridge.updater.check();
}

export async function downloadAndInstallUpdate(version: string, onEvent: DownloadEventHandler): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_BROWSER;
  await bridge.updater.downloadAndInstall(version, onEvent);
}

export async function downloadUpdate(version: string, onEvent: DownloadEventHandler): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_BROWSER;
  await bridge.updater.download(version, onEvent);
}

export async function installUpdate(version: string): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_BROWSER;
  await bridge.updater.install(version);
}

/** Restarts the application (after its exit sequence). */
export async function relaunch(): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) throw NOT_IN_BROWSER;
  await bridge.process.relaunch();
}
