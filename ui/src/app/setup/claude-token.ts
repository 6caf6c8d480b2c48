// Finding the setup token in what `claude setup-token` printed to its
// terminal: colour codes, cursor moves and status words glued to the token.

import stripAnsi from "strip-ansi";

/** Every Anthropic setup token starts with this. */
export const CLAUDE_SETUP_TOKEN_PREFIX = "sk-ant-oat01-";

// Words the terminal output can run straight into the token's end ("…SavedDone").
const GLUED_WORDS = ["Stored", "Store", "Saved", "Save", "Token", "Done", "Credentials", "Complete", "Success", "Config"];
const GLUED_TAIL = new RegExp(`(?:${GLUED_WORDS.flatMap((w) => [w, w.toLowerCase()]).join("|")})+$`);
const TOKEN = new RegExp(`${CLAUDE_SETUP_TOKEN_PREFIX.replace(/[-]/g, "\\-")}[A-Za-z0-9_-]+`);

const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/g;

export function extractClaudeSetupToken(output: string): string | null {
  const clean = stripAnsi(output).replace(CONTROL_CHARACTERS, "");
  const match = TOKEN.exec(clean);
  if (!match) return null;
  const token = match[0].replace(GLUED_TAIL, "");
  return token.length > CLAUDE_SETUP_TOKEN_PREFIX.length ? token : null;
}
