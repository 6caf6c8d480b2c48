// The allow-list rules of the messaging channels and the reading of the
// WhatsApp login output.

import stripAnsi from "strip-ansi";

export type ChannelKind = "whatsapp" | "telegram";

export const ALLOWLIST_RULES: Record<ChannelKind, { placeholder: string; error: string }> = {
  whatsapp: { placeholder: "+1 555 123 4567", error: "Must start with + followed by country code" },
  telegram: { placeholder: "Telegram ID or @username", error: "Enter a numeric ID or @username" },
};

/**
 * A phone number as the gateway takes it: only digits and "+". The chip and
 * the Connect check use this same form, so "(+1) 555 123 4567" is the valid
 * "+15551234567"; other entries stay as typed.
 */
export function normaliseEntry(kind: ChannelKind, text: string): string {
  const trimmed = text.trim();
  if (kind !== "whatsapp") return trimmed;
  const kept = trimmed.replace(/[^\d+]/g, "");
  return kept.startsWith("+") ? kept : trimmed;
}

/** Whether an entry, once normalised, is one the channel accepts. */
export function isValidEntry(kind: ChannelKind, entry: string): boolean {
  const n = normaliseEntry(kind, entry);
  if (kind === "whatsapp") return /^\+\d{7,}$/.test(n);
  return /^@\w{4,}$/.test(n) || /^\d{5,}$/.test(n);
}

/**
 * Whether WhatsApp can be linked with these numbers: at least one, and each
 * valid under the same rule the chips show.
 */
export function numbersReady(numbers: string[]): boolean {
  return numbers.length > 0 && numbers.every((n) => isValidEntry("whatsapp", n));
}

/** The numbers as the login takes them: each in its normalised form, joined by ", ". */
export function launchAllowlist(numbers: string[]): string {
  return numbers.map((n) => normaliseEntry("whatsapp", n)).join(", ");
}

/** A comma-separated allow-list as its trimmed, non-empty entries. */
export function splitAllowlist(text: string | null | undefined): string[] {
  return (text ?? "")
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** Login output as plain text: no terminal escapes, no carriage returns. */
export function cleanOutput(text: string): string {
  return stripAnsi(text).replace(/\r/g, "");
}

const QR_CHARS = /[▄▀█▌▐░▒▓]/g;
const isQrLine = (line: string) => (line.match(QR_CHARS)?.length ?? 0) >= 4;

/** The last run of QR-code lines in the output, or null when none was printed yet. */
export function extractQrBlock(output: string): string | null {
  const lines = cleanOutput(output).split("\n");
  let end = lines.length - 1;
  while (end >= 0 && !isQrLine(lines[end])) end--;
  if (end < 0) return null;
  let start = end;
  while (start > 0 && isQrLine(lines[start - 1])) start--;
  return lines.slice(start, end + 1).join("\n");
}
