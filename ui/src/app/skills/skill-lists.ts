// The skill records the backend answers and the lists the skills view shows,
// derived from the gateway's list, the hub's list and the agent's own skills.

import { MAIN_AGENT_SKILLS } from "@/app/setup/default-skills";

export interface GatewaySkillEntry {
  name: string;
  display_name?: string;
  icon?: string;
  dev_only?: boolean;
  description?: string;
  status?: string;
  version?: string;
  config_path?: string;
  entrypoint?: string;
  error?: string;
}

export interface SkillPermission {
  id: string;
  label: string;
  check_command: string;
  settings_url?: string;
  tcc_service?: string | null;
  target_bundle_id?: string | null;
}

export interface SkillMetadata {
  display_name?: string;
  icon?: string;
  version?: string;
  category?: string;
  author?: string;
  dev_only?: boolean;
  agent_only?: boolean;
  whitelist?: string[];
  permissions?: SkillPermission[];
  readiness_check?: { command: string; label?: string } | null;
  exclude?: unknown;
}

export interface CustomSkillInfo {
  name: string;
  dir_name: string;
  description?: string;
  source?: string;
  install_status: "installed" | "available" | string;
  has_install_script?: boolean;
  has_uninstall_script?: boolean;
  metadata: SkillMetadata | null;
}

/** Trimmed, lower case, each run of white space one "-". */
export function normaliseSkillKey(name: string | null | undefined): string {
  return (name ?? "").trim().toLowerCase().replace(/\s+/g, "-");
}

/** Text in single quotes for a shell command line. */
export function shellQuote(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

/** Whether a whitelisted skill may show for this account (never without an e-mail). */
function allowedFor(meta: SkillMetadata | null | undefined, userEmail: string | undefined): boolean {
  const list = meta?.whitelist ?? [];
  if (list.length === 0) return true;
  const email = (userEmail ?? "").toLowerCase();
  return email !== "" && list.some((a) => a.toLowerCase() === email);
}

export type HubIndex = Map<string, CustomSkillInfo>;

export function buildHubIndex(customSkills: CustomSkillInfo[]): HubIndex {
  const index: HubIndex = new Map();
  for (const skill of customSkills) {
    for (const key of [skill.dir_name, skill.name, skill.metadata?.display_name]) {
      const k = normaliseSkillKey(key);
      if (k !== "" && !index.has(k)) index.set(k, skill);
    }
  }
  return index;
}

/**
 * The hub skill a gateway name stands for: the exact key, else the first key
 * that is a proper prefix of the name or the other way round, unless the
 * longer one goes on with "-" right after the shorter ("google" is not
 * "google-calendar", while "apple-note" is "apple-notes").
 */
export function findHubSkill(index: HubIndex, name: string): CustomSkillInfo | undefined {
  const wanted = normaliseSkillKey(name);
  if (wanted === "") return undefined;
  const exact = index.get(wanted);
  if (exact) return exact;
  for (const [key, skill] of index) {
    if (key.length === wanted.length) continue;
    const [shorter, longer] = key.length < wanted.length ? [key, wanted] : [wanted, key];
    if (longer.startsWith(shorter) && longer[shorter.length] !== "-") return skill;
  }
  return undefined;
}

export interface MatchedGatewaySkill {
  entry: GatewaySkillEntry;
  hub: CustomSkillInfo;
}

export interface SkillLists {
  visibleHub: CustomSkillInfo[];
  tidewellSkills: GatewaySkillEntry[];
  userSkills: GatewaySkillEntry[];
  fromCli: MatchedGatewaySkill[];
  unmatchedInstalled: CustomSkillInfo[];
  available: CustomSkillInfo[];
  visibleGatewayCount: number;
}

export interface SkillListInputs {
  skills: GatewaySkillEntry[];
  customSkills: CustomSkillInfo[];
  agentSkills: CustomSkillInfo[];
  devMode: boolean;
  userEmail?: string;
  /** The operation state's status of a dir name, when one exists. */
  statusOf: (dirName: string) => string | undefined;
}

export function deriveSkillLists(input: SkillListInputs): SkillLists {
  const hidden = new Set<string>(MAIN_AGENT_SKILLS);
  const agentDirs = new Set(input.agentSkills.map((s) => s.dir_name));
  const shownHub = (meta: SkillMetadata | null | undefined) =>
    (input.devMode || !meta?.dev_only) && allowedFor(meta, input.userEmail);

  const visibleHub = input.customSkills.filter(
    (s) => shownHub(s.metadata) && !s.metadata?.agent_only && !hidden.has(s.dir_name) && !agentDirs.has(s.dir_name),
  );
  const index = buildHubIndex(input.customSkills);

  const tidewellSkills: GatewaySkillEntry[] = [];
  const userSkills: GatewaySkillEntry[] = [];
  const fromCli: MatchedGatewaySkill[] = [];
  const matchedDirs = new Set<string>();
  let visibleGatewayCount = 0;
  for (const entry of input.skills) {
    if ((entry.dev_only && !input.devMode) || hidden.has(entry.name) || agentDirs.has(entry.name)) continue;
    const hub = findHubSkill(index, entry.name);
    if (hub && !shownHub(hub.metadata)) continue;
    visibleGatewayCount++;
    if (hub) {
      fromCli.push({ entry, hub });
      matchedDirs.add(hub.dir_name);
    } else if (entry.entrypoint === "tidewell-bundled") tidewellSkills.push(entry);
    else userSkills.push(entry);
  }

  const statusOf = (s: CustomSkillInfo) => input.statusOf(s.dir_name) ?? s.install_status;
  const installed = visibleHub.filter((s) => ["installed", "uninstalling"].includes(statusOf(s)));
  const installedDirs = new Set(installed.map((s) => s.dir_name));
  return {
    visibleHub,
    tidewellSkills,
    userSkills,
    fromCli,
    unmatchedInstalled: installed.filter((s) => !matchedDirs.has(s.dir_name)),
    available: visibleHub.filter((s) => !installedDirs.has(s.dir_name) && !matchedDirs.has(s.dir_name)),
    visibleGatewayCount,
  };
}

/**
 * The line of a failed script's output that says what went wrong: the last
 * one that reads as an error, else the last line, else the exit code.
 */
export function errorFromOutput(output: string, code: number): string {
  const lines = output
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  for (let i = lines.length - 1; i >= 0; i--) {
    const l = lines[i];
    if (l.startsWith("✗") || l.startsWith("error:") || /sign-in|failed|timed out/.test(l)) return l;
  }
  return lines.length > 0 ? lines[lines.length - 1] : `Process exited with code ${code}`;
}

export type Readiness = "unknown" | "checking" | "ready" | "needs_setup";

export interface LinkedAccount {
  name?: string;
  ok?: boolean;
  email?: string;
  displayName?: string;
  orgName?: string;
}

export const accountKeyName = (a: LinkedAccount) => a.name || "default";
export const reconnectKey = (dirName: string, keyName: string) => `${dirName}\u0000${keyName}`;

/** The probe a readiness check runs: none means the answer is known at once. */
export function readinessPlan(skill: CustomSkillInfo): { result: Readiness } | { command: string } {
  const meta = skill.metadata;
  const perms = meta?.permissions ?? [];
  if (perms[0]?.target_bundle_id) return { result: "ready" };
  const command = meta?.readiness_check ? meta.readiness_check.command : perms[0]?.check_command;
  if (!command) return { result: meta?.readiness_check || perms.length > 0 ? "needs_setup" : "ready" };
  return { command };
}

/** The `accounts` a readiness command printed as JSON, if it did. */
export function parseAccounts(output: string): LinkedAccount[] | undefined {
  const text = output.trim();
  if (text === "") return undefined;
  try {
    const value: unknown = JSON.parse(text);
    if (value && typeof value === "object" && Array.isArray((value as { accounts?: unknown }).accounts)) {
      return (value as { accounts: LinkedAccount[] }).accounts;
    }
  } catch {
    // A readiness command may print anything; only the accounts object counts.
  }
  return undefined;
}
