// The three skill lists the backend answers (the gateway's `list_skills`, the
// hub's `list_custom_skills` and an agent's `list_agent_skills`), read into
// the records the skills view draws. The gateway's list and the skills'
// metadata files come from outside: entries without a name are left out and
// every field is read with its type.

import { isFields, listOf, textOf, textsOf, type Fields } from "@/lib/shape";
import type { CustomSkillInfo, GatewaySkillEntry, SkillMetadata, SkillPermission } from "./skill-lists";

const optionalText = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const optionalFlag = (value: unknown): boolean | undefined => (typeof value === "boolean" ? value : undefined);

/** Keeps only the fields that are present, so a record reads as it would have without them. */
function present<T extends object>(record: T): T {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined)) as T;
}

export function readGatewaySkills(value: unknown): GatewaySkillEntry[] {
  return listOf(value, (entry) => {
    const name = textOf(entry.name);
    if (name === "") return null;
    return present({
      name,
      display_name: optionalText(entry.display_name),
      icon: optionalText(entry.icon),
      dev_only: optionalFlag(entry.dev_only),
      description: optionalText(entry.description),
      status: optionalText(entry.status),
      version: optionalText(entry.version),
      config_path: optionalText(entry.config_path),
      entrypoint: optionalText(entry.entrypoint),
      error: optionalText(entry.error),
    });
  });
}

function readPermission(entry: Fields): SkillPermission | null {
  const id = textOf(entry.id);
  const checkCommand = textOf(entry.check_command);
  if (id === "" || checkCommand === "") return null;
  return present({
    id,
    label: textOf(entry.label, id),
    check_command: checkCommand,
    settings_url: optionalText(entry.settings_url),
    tcc_service: optionalText(entry.tcc_service),
    target_bundle_id: optionalText(entry.target_bundle_id),
  });
}

function readMetadata(value: unknown): SkillMetadata | null {
  if (!isFields(value)) return null;
  const readiness = isFields(value.readiness_check) && typeof value.readiness_check.command === "string"
    ? present({ command: value.readiness_check.command, label: optionalText(value.readiness_check.label) })
    : undefined;
  return present({
    display_name: optionalText(value.display_name),
    icon: optionalText(value.icon),
    version: optionalText(value.version),
    category: optionalText(value.category),
    author: optionalText(value.author),
    dev_only: optionalFlag(value.dev_only),
    agent_only: optionalFlag(value.agent_only),
    whitelist: Array.isArray(value.whitelist) ? textsOf(value.whitelist) : undefined,
    permissions: Array.isArray(value.permissions) ? listOf(value.permissions, readPermission) : undefined,
    readiness_check: readiness,
    exclude: value.exclude,
  });
}

/** `list_custom_skills` and `list_agent_skills`: entries need a folder name (or a name standing in for it). */
export function readCustomSkills(value: unknown): CustomSkillInfo[] {
  return listOf(value, (entry) => {
    const name = textOf(entry.name);
    const dirName = textOf(entry.dir_name, name);
    if (dirName === "") return null;
    return present({
      name: name || dirName,
      dir_name: dirName,
      description: optionalText(entry.description),
      source: optionalText(entry.source),
      install_status: textOf(entry.install_status, "available"),
      has_install_script: optionalFlag(entry.has_install_script),
      has_uninstall_script: optionalFlag(entry.has_uninstall_script),
      metadata: readMetadata(entry.metadata),
    });
  });
}

/** Why `sync_skill_hub` did not bring the hub up to date (its answer's text), or null when it did. */
export function syncFailure(answer: unknown): string | null {
  if (!isFields(answer)) return null;
  const code = answer.exit_code;
  if (code === 0 || code === undefined) return null;
  const output = textOf(answer.output).trim();
  return output !== "" ? output : `exit code ${String(code)}`;
}
