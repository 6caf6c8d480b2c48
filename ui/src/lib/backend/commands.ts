// One small operation per command whose arguments need building. Every other
// command is called through `callBackend` directly by the view that needs it.
// The answer types are left to the callers; each command's record is defined
// where it is read.

import { callBackend } from "./client";
import type { CommandArgs } from "./types";

const call = <T>(name: string, args: CommandArgs = {}) => callBackend<T>(name, args);

export const detectTidewell = <T = unknown>() => call<T>("detect_tidewell");
export const checkConfigCompleteness = <T = unknown>() => call<T>("check_config_completeness");
export const getTidewellChatConfig = <T = unknown>() => call<T>("get_tidewell_chat_config");
export const listAgents = <T = unknown>() => call<T>("list_agents");
export const checkBun = <T = unknown>() => call<T>("check_bun");
export const checkNpm = <T = unknown>() => call<T>("check_npm");
export const checkGit = <T = unknown>() => call<T>("check_git");
export const checkTidewell = <T = unknown>() => call<T>("check_tidewell");
export const checkClaudeCli = <T = unknown>() => call<T>("check_claude_cli");
export const runTidewellSetupWorkspace = <T = unknown>() => call<T>("run_tidewell_setup_workspace");
export const runTidewellConfigSetGatewayToken = <T = unknown>() => call<T>("run_tidewell_config_set_gateway_token");
export const mergeTidewellHooksConfig = <T = unknown>() => call<T>("merge_tidewell_hooks_config");
export const sanitizeTidewellBrowserConfig = <T = unknown>() => call<T>("sanitize_tidewell_browser_config");
export const remediateMissingConfig = <T = unknown>() => call<T>("remediate_missing_config");
export const setupQmdMemory = <T = unknown>() => call<T>("setup_qmd_memory");
export const showEmojiPicker = <T = unknown>() => call<T>("show_emoji_picker");
export const listTelegramPairing = <T = unknown>() => call<T>("list_telegram_pairing");
export const checkTelegramConfigured = <T = unknown>() => call<T>("check_telegram_configured");
export const restartTidewellGateway = <T = unknown>() => call<T>("restart_tidewell_gateway");
export const checkQmdAvailable = <T = unknown>() => call<T>("check_qmd_available");
export const ensureGatewayRunning = <T = unknown>() => call<T>("ensure_gateway_running");
export const listCustomSkills = <T = unknown>() => call<T>("list_custom_skills");
export const checkAndUpdateSkillVersions = <T = unknown>() => call<T>("check_and_update_skill_versions");
export const startTunnel = <T = unknown>() => call<T>("start_tunnel");
export const getTunnelUrl = <T = unknown>() => call<T>("get_tunnel_url");

export const checkExistingAuth = <T = unknown>(provider: string) => call<T>("check_existing_auth", { provider });
export const openExternalUrl = <T = unknown>(url: string) => call<T>("open_external_url", { url });
export const openPath = <T = unknown>(path: string) => call<T>("open_path", { path });

export const renameTidewellSession = <T = unknown>(sessionKey: string, label: string, agentId?: string | null) =>
  call<T>("rename_tidewell_session", { sessionKey, label, agentId });

/** The default agent's profile unless an agent is named. */
export const getTidewellProfile = <T = unknown>(agentId?: string | null) =>
  call<T>("get_tidewell_profile", agentId != null && agentId !== "" ? { agentId } : {});

export const saveProviderConfig = <T = unknown>(model: string) => call<T>("save_provider_config", { model });
export const runTidewellConfigGet = <T = unknown>(key: string) => call<T>("run_tidewell_config_get", { key });

/** The backend takes every value as text; the gateway's own CLI parses it. */
export const runTidewellConfigSet = <T = unknown>(key: string, value: string | number | boolean) =>
  call<T>("run_tidewell_config_set", { key, value: String(value) });

export const logoutChannel = <T = unknown>(channel: string) => call<T>("logout_channel", { channel });
export const runWhatsappLogin = <T = unknown>(allowFrom: string) => call<T>("run_whatsapp_login", { allowFrom });

/** No agents named means the shared skills folder, which the backend reads from null. */
export const installCustomSkill = <T = unknown>(skillName: string, agentIds?: string[] | null) =>
  call<T>("install_custom_skill", { skillName, agentIds: agentIds ?? null });

export const registerCustomSkill = <T = unknown>(skillName: string, agentId?: string | null) =>
  call<T>("register_custom_skill", { skillName, agentId: agentId ?? null });

export const checkSkillPermission = <T = unknown>(skillName: string, checkCommand: string) =>
  call<T>("check_skill_permission", { skillName, checkCommand });

export const checkSkillReadiness = <T = unknown>(skillName: string, checkCommand: string) =>
  call<T>("check_skill_readiness", { skillName, checkCommand });

export const syncSkillHub = <T = unknown>(token?: string | null) => call<T>("sync_skill_hub", { token });

/** No agent means the shared skills folder. */
export const uninstallCustomSkill = <T = unknown>(skillName: string, agentId?: string | null) =>
  call<T>("uninstall_custom_skill", { skillName, agentId: agentId ?? null });

export const cancelSkillInstall = <T = unknown>() => call<T>("cancel_skill_install");
export const resetTccPermission = <T = unknown>(tccService: string) => call<T>("reset_tcc_permission", { tccService });

/** The agent is named only when given; otherwise the default agent's workspace. */
export const saveTidewellProfileDoc = <T = unknown>(filename: string, content: string, agentId?: string | null) =>
  call<T>(
    "save_tidewell_profile_doc",
    agentId != null && agentId !== "" ? { filename, content, agentId } : { filename, content },
  );
