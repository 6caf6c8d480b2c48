// The six workspace documents of an agent, and reading and writing the
// identity document's four fields.

import type { ProfileSection } from "@/app/dashboard/slots";
import { isFields, textOrNull } from "@/lib/shape";

export interface ProfileDocument {
  field: ProfileSection;
  file: string;
  template: string;
}

export const PROFILE_DOCUMENTS: ProfileDocument[] = [
  { field: "identity_md", file: "IDENTITY.md", template: "# Identity\n\n**Name:**\n**Nature:**\n**Vibe:**\n**Emoji:**\n" },
  { field: "soul_md", file: "SOUL.md", template: "# Soul\n\n## Principles\n\n## Boundaries\n\n## Tone\n" },
  { field: "user_md", file: "USER.md", template: "# User\n\n## Preferences\n\n## Goals\n\n## Notes\n" },
  { field: "agents_md", file: "AGENTS.md", template: "# Agents\n\n## Team\n\n## Operating Rules\n" },
  { field: "tools_md", file: "TOOLS.md", template: "# Tools\n\n## Available Tools\n\n## Usage Notes\n" },
  { field: "heartbeat_md", file: "HEARTBEAT.md", template: "# Heartbeat\n\n## Cadence\n\n## Checklist\n" },
];

export type AgentProfile = Partial<Record<ProfileSection, string | null>> & {
  workspace_path?: string;
  primary_model?: string | null;
  /** Documents that are there but cannot be read, with why: not absent, and not to be created over. */
  unreadable?: Partial<Record<ProfileSection, string>>;
};

/**
 * The backend's profile answer with each document as text or null: the
 * documents are files in the agent's workspace that anything may have
 * written, and a field of another type would be drawn and edited as text.
 */
export function readProfile(answer: unknown): AgentProfile {
  const fields = isFields(answer) ? answer : {};
  const profile: AgentProfile = {};
  for (const { field } of PROFILE_DOCUMENTS) profile[field] = textOrNull(fields[field]);
  const workspace = textOrNull(fields.workspace_path);
  if (workspace !== null) profile.workspace_path = workspace;
  profile.primary_model = textOrNull(fields.primary_model);
  const unreadable = isFields(fields.unreadable) ? fields.unreadable : {};
  for (const { field } of PROFILE_DOCUMENTS) {
    const why = textOrNull(unreadable[field]);
    if (why !== null) (profile.unreadable ??= {})[field] = why;
  }
  return profile;
}

export interface IdentityFields {
  name: string;
  nature: string;
  vibe: string;
  emoji: string;
}

/**
 * "  - **Key:** value": the prefix (indent, bullet), the key, the value (with
 * the blanks before it) and a carriage return. The value is one greedy run:
 * blanks matched apart from it would be tried against the rest of the line
 * once each.
 */
const IDENTITY_LINE = /^(\s*(?:-\s*)?)\*\*([A-Za-z_]+):\*\*([^\r\u2028\u2029]*)(\r?)$/;
const PLACEHOLDER = /^_\(.*\)_$/;

export function parseIdentity(text: string): IdentityFields {
  const values = new Map<string, string>();
  for (const line of text.split("\n")) {
    const m = IDENTITY_LINE.exec(line);
    if (!m) continue;
    const value = m[3].trim();
    if (value === "" || PLACEHOLDER.test(value)) continue;
    values.set(m[2].toLowerCase(), value);
  }
  return {
    name: values.get("name") ?? "",
    nature: values.get("nature") ?? values.get("creature") ?? "",
    vibe: values.get("vibe") ?? "",
    emoji: values.get("emoji") ?? "",
  };
}

const IDENTITY_KEYS: [keyof IdentityFields, string][] = [
  ["name", "Name"],
  ["nature", "Nature"],
  ["vibe", "Vibe"],
  ["emoji", "Emoji"],
];

/**
 * The identity document with its four lines set to the form's values. Every
 * other line (an avatar, a creature, free text) is kept as it is, so saving
 * the form never loses what the agent or the user wrote there; a key with no
 * line yet is added at the end.
 */
export function writeIdentity(existing: string | null | undefined, fields: IdentityFields): string {
  const line = (key: string, field: keyof IdentityFields) => `**${key}:** ${fields[field].trim()}`;
  if (!existing || existing.trim() === "") {
    return ["# Identity", "", ...IDENTITY_KEYS.map(([f, k]) => line(k, f))].join("\n") + "\n";
  }
  const seen = new Set<string>();
  const lines = existing.replace(/\n$/, "").split("\n").map((text) => {
    const m = IDENTITY_LINE.exec(text);
    const entry = m && IDENTITY_KEYS.find(([f]) => f === m[2].toLowerCase());
    if (!m || !entry) return text;
    seen.add(entry[0]);
    return m[1] + line(entry[1], entry[0]) + m[4];
  });
  for (const [field, key] of IDENTITY_KEYS) if (!seen.has(field)) lines.push(line(key, field));
  return lines.join("\n") + "\n";
}
