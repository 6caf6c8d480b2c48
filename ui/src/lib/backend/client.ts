// The only road from the page to the backend. Shell mode goes through the
// bridge; browser mode answers from the browser-mode table.

import { answerInBrowserMode, BROWSER_VERSION } from "./browser-mode";
import { flagOf, isFields, numberOf, textOf, textOrNull } from "../shape";
import { shellBridge, type BackendEventHandler } from "./bridge";
import type { CommandArgs, CommandResult } from "./types";

export type Unlisten = () => void;

export function callBackend<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) return answerInBrowserMode(name, args) as Promise<T>;
  try {
    return bridge.invoke(name, args) as Promise<T>;
  } catch (error) {
    // Callers only ever see a rejected promise, never a throw.
    return Promise.reject(error);
  }
}

export async function listenBackend<T = unknown>(
  event: string,
  handler: BackendEventHandler<T>,
): Promise<Unlisten> {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let active = true;
  // Deliveries already queued when the caller unsubscribes must not reach it.
  const id = await bridge.listen(event, (record) => {
    if (active) handler(record as Parameters<BackendEventHandler<T>>[0]);
  });
  return () => {
    if (!active) return;
    active = false;
    void Promise.resolve(bridge.unlisten(event, id)).catch(() => {});
  };
}

export async function getAppVersion(): Promise<string> {
  if (!shellBridge()) return BROWSER_VERSION;
  const { readShellAppVersion } = await import("./app-version");
  return readShellAppVersion();
}

/**
 * A URL the web view loads through the shell's asset protocol. The whole path
 * is one percent-encoded segment (slashes too), so the shell decodes exactly
 * one file path and nothing can be read as a relative step.
 */
export function assetUrl(path: string): string {
  if (!shellBridge()) return path;
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export interface MemoryStats {
  workspacePath: string;
  memoryMdExists: boolean;
  memoryMdLines: number;
  memoryMdBytes: number;
  dailyFiles: number;
  totalLines: number;
  totalBytes: number;
  sessionCount: number;
  sessionBytes: number;
  sqliteBytes: number;
  otherFiles: number;
  oldestDate: string | null;
  newestDate: string | null;
}

export async function readMemoryStats(): Promise<MemoryStats> {
  const result = await callBackend<CommandResult>("get_memory_stats");
  if (result.exit_code !== 0) throw result.output;
  return memoryStatsOf(JSON.parse(result.output));
}

/** The statistics record with every field of its type; anything but an object is refused. */
export function memoryStatsOf(value: unknown): MemoryStats {
  if (!isFields(value)) throw new Error("Memory statistics are not an object");
  const n = (key: string) => Math.max(0, numberOf(value[key]));
  const date = (key: string) => textOrNull(value[key]) || null;
  return {
    workspacePath: textOf(value.workspacePath),
    memoryMdExists: flagOf(value.memoryMdExists),
    memoryMdLines: n("memoryMdLines"),
    memoryMdBytes: n("memoryMdBytes"),
    dailyFiles: n("dailyFiles"),
    totalLines: n("totalLines"),
    totalBytes: n("totalBytes"),
    sessionCount: n("sessionCount"),
    sessionBytes: n("sessionBytes"),
    sqliteBytes: n("sqliteBytes"),
    otherFiles: n("otherFiles"),
    oldestDate: date("oldestDate"),
    newestDate: date("newestDate"),
  };
}

export interface TranscriptMessage {
  role: "user" | "assistant";
  text: string;
  timestamp: number;
  images: string[];
}

export function readTranscript(
  limit?: number | null,
  sessionKey?: string | null,
  agentId?: string | null,
): Promise<TranscriptMessage[]> {
  const args: CommandArgs = {};
  if (limit != null) args.limit = limit;
  if (sessionKey != null && sessionKey !== "") args.sessionKey = sessionKey;
  if (agentId != null && agentId !== "") args.agentId = agentId;
  return callBackend<TranscriptMessage[]>("get_tidewell_chat_history", args);
}
