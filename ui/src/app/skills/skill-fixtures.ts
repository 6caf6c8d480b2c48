// Skill records for the skills view's tests.

import type { CustomSkillInfo, GatewaySkillEntry, SkillMetadata } from "./skill-lists";

export const hub = (dir: string, extra: Partial<CustomSkillInfo> = {}, meta: Partial<SkillMetadata> | null = {}): CustomSkillInfo => ({
  name: dir,
  dir_name: dir,
  description: `${dir} skill`,
  source: "mossling",
  install_status: "available",
  has_install_script: true,
  has_uninstall_script: false,
  metadata: meta === null ? null : { version: "1.0.0", ...meta },
  ...extra,
});
export const gw = (name: string, entrypoint = "tidewell-bundled", extra: Partial<GatewaySkillEntry> = {}): GatewaySkillEntry => ({
  name,
  icon: "",
  dev_only: false,
  description: "",
  status: "ok",
  version: "",
  config_path: "",
  entrypoint,
  error: "",
  ...extra,
});

