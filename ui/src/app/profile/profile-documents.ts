// The six workspace documents of an agent, and reading and writing the
// identity document's four fields.

import type { ProfileSection } from "@/app/dashboard/slots";
import { holdsOwnText, keyValues, setKeyLines } from "@/lib/identity-lines";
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

export function parseIdentity(text: string): IdentityFields {
  const values = keyValues(text);
  return {
    name: values.get("name") ?? "",
    nature: values.get("nature") ?? values.get("creature") ?? "",
    vibe: values.get("vibe") ?? "",
    emoji: values.get("emoji") ?? "",
  };
}

/**
 * Whether an identity document is filled in: it names the assistant, or it
 * says anything beyond a template (the agent or the user wrote it their own
 * way). Only a missing, blank or template document is not.
 */
export const identityFilledIn = (text: string): boolean => parseIdentity(text).name !== "" || holdsOwnText(text);

const IDENTITY_KEYS: [keyof IdentityFields, string][] = [
  ["name", "Name"],
  ["nature", "Nature"],
  ["vibe", "Vibe"],
  ["emoji", "Emoji"],
];

/**
 * The identity document with its four key lines set to the form's values,
 * in place and in the form they were written in. Every other line (an
 * avatar, a creature, free text) is kept as it is, so saving the form never
 * loses what the agent or the user wrote there; a key with no line yet is
 * added at the end.
 */
export function writeIdentity(existing: string | null | undefined, fields: IdentityFields): string {
  return setKeyLines(
    existing,
    "Identity",
    IDENTITY_KEYS.map(([field, key]) => [key, fields[field].trim()]),
  );
}
