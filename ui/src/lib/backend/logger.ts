// The interface's log lines. In the shell they join the backend's daily log
// through `write_log`; in a plain browser they go to the console.

import { shellBridge } from "./bridge";
import { callBackend } from "./client";

export type LogLevel = "DEBUG" | "INFO" | "WARN" | "ERROR";

export interface Logger {
  log(message: string): void;
  info(message: string): void;
  warn(message: string): void;
  error(message: string): void;
}

const LINE_AT_END = /:(\d+):\d+\)?$/;

/**
 * The line number of the logger's caller. The stack reads: the error's own
 * line, `emit`, the logger method, then the caller, so the caller is the
 * fourth line (or the last one of a shorter stack). WebKit writes no header
 * line, so there the fourth line is one frame further out. The number is a
 * line of the served bundle: a hint for finding the call, not a source line.
 */
export function callerLine(stack: string | undefined): number {
  if (!stack) return 0;
  const lines = stack.split("\n");
  const line = (lines.length >= 4 ? lines[3] : lines[lines.length - 1]).trimEnd();
  const match = LINE_AT_END.exec(line);
  return match ? Number(match[1]) : 0;
}

const CONSOLE: Record<LogLevel, (text: string) => void> = {
  ERROR: (text) => console.error(text),
  WARN: (text) => console.warn(text),
  DEBUG: (text) => console.debug(text),
  INFO: (text) => console.info(text),
};

export function formatConsoleLine(level: LogLevel, service: string, location: string, message: string): string {
  return `[${level}] ${service} ${location}: ${message}`;
}

export function createLogger(service: string, sourceName: string): Logger {
  // Kept as a separate frame on purpose: `callerLine` counts on exactly
  // emit -> logger method -> caller.
  function emit(level: LogLevel, message: string): void {
    const location = `${sourceName}:${callerLine(new Error().stack)}`;
    if (shellBridge()) {
      try {
        void callBackend("write_log", { level, service, location, message }).catch(() => {});
      } catch {
        // Logging never fails towards its caller.
      }
      return;
    }
    CONSOLE[level](formatConsoleLine(level, service, location, message));
  }
  return {
    log: (message) => emit("DEBUG", message),
    info: (message) => emit("INFO", message),
    warn: (message) => emit("WARN", message),
    error: (message) => emit("ERROR", message),
  };
}

/**
 * Lines of a kind that may come without end (every chat event of another
 * chat) are logged as a sample: the first 100 show how it began, then every
 * 1,000th keeps it visible with the count so far. Each one is a synchronous
 * call into the backend, so one per event could hold the window.
 */
export class LogSample {
  private seen = 0;

  /** Counts one more; whether its line is logged. */
  take(): boolean {
    this.seen += 1;
    return this.seen <= 100 || this.seen % 1_000 === 0;
  }

  /** The count so far, as the lines after the first 100 end: " (1000 so far)". */
  tally(): string {
    return this.seen > 100 ? ` (${this.seen} so far)` : "";
  }
}
