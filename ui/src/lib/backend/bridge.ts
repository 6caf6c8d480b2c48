// The desktop shell puts one bridge object on the page's window before any of
// our scripts run. Its presence is what "shell mode" means; without it the page
// runs in an ordinary browser and the command client answers by itself.

/** A backend event as the shell delivers it. */
export interface BackendEvent<T = unknown> {
  event: string;
  /** The subscription number the shell gave when the listener was added. */
  id: number;
  payload: T;
}

export type BackendEventHandler<T = unknown> = (event: BackendEvent<T>) => void;

/** An update the updater's check found: `body` holds the release notes. */
export interface UpdateRecord {
  version: string;
  body: string | null;
  date: string | null;
}

/** Progress of an update download, in order: Started, Progress..., Finished. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export type DownloadEventHandler = (event: DownloadEvent) => void;

/**
 * What the shell's page script offers. The window's native side implements
 * exactly this; nothing else in the interface knows how messages travel.
 *
 * - `invoke` calls a backend command with one JSON object of camelCase
 *   arguments; it resolves with the command's JSON value or rejects with the
 *   command's error text (a plain string).
 * - `listen` subscribes to events of that name emitted to any window and
 *   resolves with the subscription number; the handler receives
 *   {event, id, payload}.
 * - `unlisten` removes the page-side handler and drops the subscription.
 * - `appVersion` answers the application's configured version.
 * - `deepLink.getCurrent` answers the "mossling://" URLs the application was
 *   started with (or null); later ones arrive as "deep-link://new-url" events
 *   whose payload is the list of URLs.
 * - `updater.check` answers a newer version or null; `download` (then
 *   `install`) or `downloadAndInstall` fetch that version, verify its
 *   signature and replace the program, reporting progress to `onEvent` before
 *   they resolve. Failures reject with a plain text.
 * - `process.relaunch` runs the exit sequence and starts the program again.
 * - `authServerUrl` is the account-service address the backend uses, so the
 *   page talks to the same service.
 * - `window.setTitle` sets the window's title.
 */
export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: BackendEventHandler): Promise<number>;
  unlisten(event: string, id: number): Promise<void> | void;
  appVersion(): Promise<string>;
  deepLink: {
    getCurrent(): Promise<string[] | null>;
  };
  updater: {
    check(): Promise<UpdateRecord | null>;
    download(version: string, onEvent: DownloadEventHandler): Promise<void>;
    install(version: string): Promise<void>;
    downloadAndInstall(version: string, onEvent: DownloadEventHandler): Promise<void>;
  };
  process: {
    relaunch(): Promise<void>;
  };
  authServerUrl?: string;
  window?: {
    setFocus?(): Promise<unknown>;
    setTitle?(title: string): Promise<unknown>;
  };
}

export const BRIDGE_GLOBAL = "__MOSSLING_BRIDGE__";

declare global {
  interface Window {
    __MOSSLING_BRIDGE__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__MOSSLING_BRIDGE__ ?? undefined;
}

/** Decided at every call, so a bridge injected late (tests) is seen at once. */
export function isShellPresent(): boolean {
  return shellBridge() !== undefined;
}
