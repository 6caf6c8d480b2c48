/** The record most backend commands answer. */
export interface CommandResult {
  command: string;
  output: string;
  exit_code: number;
}

export type CommandArgs = Record<string, unknown>;

/** A fresh empty result each time: callers may mutate what they get. */
export function emptyResult(): CommandResult {
  return { command: "", output: "", exit_code: 0 };
}

/**
 * Backend rejections carry a plain text; browser-mode and library failures may
 * be Error objects. Views show whichever text there is.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
