export { isShellPresent, BRIDGE_GLOBAL } from "./bridge";
export type {
  BackendEvent,
  BackendEventHandler,
  DownloadEvent,
  DownloadEventHandler,
  ShellBridge,
  UpdateRecord,
} from "./bridge";
export {
  callBackend,
  listenBackend,
  getAppVersion,
  assetUrl,
  readMemoryStats,
  readTranscript,
} from "./client";
export type { Unlisten, MemoryStats, TranscriptMessage } from "./client";
export { createLogger, LogSample } from "./logger";
export {
  DEEP_LINK_EVENT,
  checkForUpdate,
  downloadAndInstallUpdate,
  downloadUpdate,
  getCurrentDeepLinks,
  installUpdate,
  onDeepLink,
  relaunch,
} from "./shell-plugins";
export type { Logger, LogLevel } from "./logger";
export { emptyResult, errorText } from "./types";
export type { CommandArgs, CommandResult } from "./types";
export * from "./commands";
export { focusWindow, setWindowTitle } from "./window";
