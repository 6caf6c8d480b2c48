// The skills every installation starts with. The setup pipeline registers and
// installs them once; the hourly skill sync puts back any the user removed.

/** Registered for every agent (the shared skills folder), in this order. */
export const DEFAULT_SKILLS = [
  "reminders",
  "linear",
  "contacts",
  "apple-notes",
  "google",
  "html-to-pdf",
  "session-manager",
  "agent-management",
  "mailbox",
  "skill-creator",
] as const;

/** Registered for the main agent only. */
export const MAIN_AGENT_SKILLS = ["roster"] as const;

/** Installed (with its install script) during setup. */
export const DEFAULT_INSTALLED_SKILL = "checkpoint";

export const MAIN_AGENT_ID = "main";
