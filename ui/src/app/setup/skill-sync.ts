// Keeping the skill set current while the dashboard shows: deprecated skills
// go once per entry, and every hour the hub copy is refreshed, missing default
// skills come back, the main agent's skills are registered and installed skills
// are updated. The skills view reloads on the window event at the end.

import {
  callBackend,
  checkAndUpdateSkillVersions,
  errorText,
  listCustomSkills,
  registerCustomSkill,
  type Logger,
} from "@/lib/backend";
import { readCustomSkills, syncFailure } from "../skills/skill-answers";
import { DEFAULT_SKILLS, MAIN_AGENT_ID, MAIN_AGENT_SKILLS } from "./default-skills";

export const SKILL_SYNC_INTERVAL_MS = 3_600_000;
export const SKILLS_SYNCED_EVENT = "mossling:skills-synced";

async function registerMissingDefaults(): Promise<void> {
  const skills = readCustomSkills(await listCustomSkills());
  const installed = new Set(skills.filter((skill) => skill.install_status === "installed").map((skill) => skill.dir_name));
  for (const name of DEFAULT_SKILLS) {
    if (!installed.has(name)) await registerCustomSkill(name, null).catch(() => undefined);
  }
}

async function registerMainAgentSkills(): Promise<void> {
  for (const name of MAIN_AGENT_SKILLS) await registerCustomSkill(name, MAIN_AGENT_ID).catch(() => undefined);
}

export async function syncSkillsOnce(log: Logger): Promise<void> {
  try {
    // Without a token the backend takes the managed provider's key itself.
    const failed = syncFailure(await callBackend("sync_skill_hub", {}));
    if (failed !== null) log.warn(`sync_skill_hub failed: ${failed}`);
  } catch (error) {
    log.warn(`sync_skill_hub failed: ${errorText(error)}`);
  }
  await Promise.allSettled([registerMissingDefaults(), registerMainAgentSkills(), checkAndUpdateSkillVersions()]);
  window.dispatchEvent(new Event(SKILLS_SYNCED_EVENT));
}

/** One entry into the dashboard: the clean-up, a sync now and every hour until `stop`. */
export function startSkillSync(log: Logger): () => void {
  callBackend("cleanup_deprecated_skills").catch((error) => console.warn("cleanup_deprecated_skills failed:", error));
  void syncSkillsOnce(log);
  const timer = setInterval(() => void syncSkillsOnce(log), SKILL_SYNC_INTERVAL_MS);
  return () => clearInterval(timer);
}
