export { isShellPresent, BRIDGE_GLOBAL } from "./bridge";
export type { BackendEvent, BackendEventHandler, ShellBridge } from "./bridge";
export {
  callBackend,
  listenBackend,
  getAppVersion,
  assetUrl,
  readMemoryStats,
  readTranscript,
} from "./client";
export type { Unlisten, MemoryStats, TranscriptMessage } from "./client";
export { createLogger } from "./logger";
export type { Logger, LogLevel } from "./logger";
export { emptyResult, errorText } from "./types";
export type { CommandArgs, CommandResult } from "./types";
export * from "./commands";
