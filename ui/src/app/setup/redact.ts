// Secrets never reach the on-screen setup log: the command output of a
// provider sign-in or a channel set-up can echo the very key the user typed,
// a setup token or the gateway's own token.

import stripAnsi from "strip-ansi";

const MASK = "****";

/** Keeps a short recognisable head and tail of a long secret, nothing of a short one. */
export function maskSecret(secret: string): string {
  return secret.length < 16 ? MASK : `${secret.slice(0, 4)}${MASK}${secret.slice(-4)}`;
}

// Shapes of credentials that may appear in output even when the page never
// saw them (a token the Claude command line printed, a generated gateway token).
const SECRET_SHAPES: readonly RegExp[] = [
  // Terminal output can glue anything in front of a setup token.
  /sk-ant-[A-Za-z0-9_-]{8,}/g,
  /\bsk-[A-Za-z0-9_-]{16,}/g,
  /\bAIza[0-9A-Za-z_-]{30,}/g,
  /\b\d{6,}:[A-Za-z0-9_-]{30,}/g,
  /\bqm_[0-9a-f]{32,}/g,
];

/** Below this length a "secret" is too likely to be ordinary text to be masked everywhere. */
const MIN_KNOWN_SECRET = 6;

/** The text without terminal escapes, with secrets masked. */
export function redactSecrets(text: string, knownSecrets: readonly string[] = []): string {
  let out = stripAnsi(text);
  for (const raw of knownSecrets) {
    const secret = raw.trim();
    if (secret.length >= MIN_KNOWN_SECRET) out = out.split(secret).join(maskSecret(secret));
  }
  for (const shape of SECRET_SHAPES) out = out.replace(shape, (match) => maskSecret(match));
  return out;
}
