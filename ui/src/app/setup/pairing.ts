// Reading the gateway's Telegram pairing list out of its command-line output,
// which may carry log lines before the JSON object and a prompt after it.

import stripAnsi from "strip-ansi";
import type { Logger } from "@/lib/backend";
import type { TelegramPairingRequest } from "@/state/app-state";

// Line feed and carriage return stay: they may sit inside the JSON's whitespace.
const CONTROL_CHARACTERS = /[\u0000-\u0009\u000b\u000c\u000e-\u001f\u007f]/g;

/** The end index (exclusive) of the object that opens at `start`; braces inside strings do not count. */
function objectEnd(text: string, start: number): number | null {
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c === "\\") escaped = true;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{") depth++;
    else if (c === "}" && --depth === 0) return i + 1;
  }
  return null;
}

function asRequest(value: unknown): TelegramPairingRequest | null {
  if (value === null || typeof value !== "object") return null;
  const { id, code } = value as Record<string, unknown>;
  if (typeof code !== "string" && typeof code !== "number") return null;
  return { id: id === undefined || id === null ? "" : String(id), code: String(code) };
}

export function parsePairingListOutput(text: string, log: Logger): TelegramPairingRequest[] {
  const clean = stripAnsi(text.trim()).replace(CONTROL_CHARACTERS, "");
  const start = clean.indexOf("{");
  if (start < 0) return [];
  const end = objectEnd(clean, start);
  if (end === null) return [];
  const slice = clean.slice(start, end);
  let parsed: unknown;
  try {
    parsed = JSON.parse(slice);
  } catch (error) {
    log.error(
      `parsePairingListOutput: JSON.parse failed: ${error instanceof Error ? error.message : String(error)}` +
        `\njsonStr_len=${slice.length}\njsonStr_last50=${JSON.stringify(slice.slice(-50))}`,
    );
    return [];
  }
  const requests = (parsed as { requests?: unknown } | null)?.requests;
  if (!Array.isArray(requests)) return [];
  return requests.map(asRequest).filter((r): r is TelegramPairingRequest => r !== null);
}
