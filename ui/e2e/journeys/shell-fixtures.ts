// What the fake shell answers in the screen journeys: a set-up machine with a
// healthy gateway (the journey's stand-in), two agents, chats, sub-agent runs,
// mailbox threads, skills and usage, so that every list has content.

import type { FakeAnswerScript, FakeBridgeScript } from "../../src/testing/fake-bridge";
import { COMPLETE_CONFIG } from "../../src/testing/fake-bridge";
import type { GatewayStandin } from "../../src/testing/gateway-standin";

const MINUTE = 60_000;
export const SCREENSHOT = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";

export const ok = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });
export const failed = (output: string) => ({ value: { command: "", output, exit_code: 1 } });

/** The runs of the background-tasks tab: one waiting, one done, one failed. */
function subagentRuns(now: number) {
  return [
    {
      runId: "run-1",
      childSessionKey: "agent:main:subagent:trip",
      requesterSessionKey: "agent:main:main",
      label: "Plan the trip",
      taskDescription: "Compare train and ferry times for Saturday.",
      active: true,
      status: "waiting",
      startedAt: now - 5 * MINUTE,
      updatedAt: now - MINUTE,
    },
    {
      runId: "run-2",
      childSessionKey: "agent:main:subagent:notes",
      requesterSessionKey: "agent:main:main",
      active: false,
      outcome: "ok",
      startedAt: now - 65 * MINUTE,
      endedAt: now - 62 * MINUTE,
      updatedAt: now - 62 * MINUTE,
    },
    {
      runId: "run-3",
      childSessionKey: "agent:main:subagent:mail",
      label: "Sort the inbox",
      active: false,
      outcome: "error",
      startedAt: now - 3 * 60 * MINUTE,
      endedAt: now - 3 * 60 * MINUTE + 59_000,
      updatedAt: now - 3 * 60 * MINUTE + 59_000,
    },
  ];
}

function chatSessions(now: number) {
  return [
    { sessionKey: "agent:main:main", updatedAt: now - MINUTE },
    { sessionKey: "agent:main:mossling-trip", label: "Trip plan", updatedAt: now - 30 * MINUTE },
    { sessionKey: "agent:main:mossling-recipes", label: "Recipes for the week", updatedAt: now - 26 * 60 * MINUTE },
    { sessionKey: "agent:main:subagent:trip", label: "Plan the trip", updatedAt: now - MINUTE },
  ];
}

const gatewaySkill = (name: string, description: string, status = "ok") => ({
  name,
  icon: "",
  dev_only: false,
  description,
  status,
  version: "1.0.0",
  config_path: "",
  entrypoint: "tidewell-bundled",
  error: "",
});

const hubSkill = (dir: string, description: string, installed: boolean) => ({
  name: dir,
  dir_name: dir,
  description,
  source: "mossling",
  install_status: installed ? "installed" : "available",
  has_install_script: true,
  has_uninstall_script: true,
  metadata: { version: "1.0.0", display_name: dir.charAt(0).toUpperCase() + dir.slice(1) },
});

export interface ShellOptions {
  /** Answers that replace or add to the set-up machine's. */
  answers?: Record<string, FakeAnswerScript>;
  /** What an update download reports. */
  downloadEvents?: FakeBridgeScript["downloadEvents"];
}

/** A signed-in, set-up machine whose gateway is the journey's stand-in. */
export function setUpMachine(gateway: GatewayStandin, accountUrl: string, options: ShellOptions = {}): FakeBridgeScript {
  const now = Date.now();
  return {
    authServerUrl: accountUrl,
    appVersion: "1.4.0",
    downloadEvents: options.downloadEvents,
    answers: {
      get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
      is_debug_mode: { value: false },
      get_app_dir_name: { value: "Mossling" },
      check_runtimes: ok("runtimes available at /opt"),
      detect_tidewell: { value: { status: "running_healthy", endpoint: gateway.baseUrl, message: "", logs_path: null } },
      get_install_snapshot: { value: { npm: true, bun: true, git: true, tidewell: true, workspace: true } },
      check_config_completeness: COMPLETE_CONFIG,
      check_existing_auth: { value: { exists: true, kind: "api_key", masked: "sk-***" } },
      sanitize_tidewell_browser_config: ok(),
      run_tidewell_config_get: ok("manual"),
      get_tidewell_profile: {
        value: {
          workspace_path: "/home/owner/.tidewell/workspace",
          primary_model: "anthropic/claude-sonnet-4-6",
          identity_md: "# IDENTITY.md\n\n- **Name:** Moss\n- **Emoji:** 🌿\n- **Nature:** A calm helper\n- **Vibe:** Warm and brief\n",
          soul_md: "# Soul\n\nBe kind, be brief.",
          user_md: "",
        },
      },
      get_tidewell_chat_config: { value: { base_url: gateway.baseUrl, token: gateway.token, responses_enabled: true } },
      get_tidewell_chat_debug: { value: {} },
      get_tidewell_active_chat_sessions: { value: chatSessions(now) },
      get_tidewell_chat_history: { value: [] },
      start_proxy_server: { value: 18800 },
      get_proxy_port: { value: 18800 },
      get_tunnel_url: { value: null },
      start_tunnel: { error: "cloudflared not found. Install cloudflared from its makers' Linux packages" },
      set_pairing_owner: { value: null },
      write_log: { value: null },
      write_identity_md: ok(),
      show_emoji_picker: { value: null },
      open_external_url: { value: null },
      capture_screenshot: { value: { success: true, data: SCREENSHOT, error: null } },
      collect_bug_report_logs: {
        value: {
          mossling_logs: "INFO started",
          gateway_logs: "gateway up",
          extension_logs: "",
          os_version: "Debian 12",
          app_version: "1.4.0",
          tidewell_version: "tidewell 2026.4.1",
        },
      },
      list_agents: {
        value: [
          { id: "main", name: "Moss", emoji: "🌿", workspacePath: "/w" },
          { id: "scout", name: "Scout", emoji: "", workspacePath: "/w2" },
        ],
      },
      run_tidewell_health: ok('{"ok":true}'),
      get_tidewell_version: { value: "tidewell 2026.4.1" },
      list_skills: {
        value: [
          gatewaySkill("weather", "Forecasts for any place"),
          gatewaySkill("github", "Issues and pull requests", "missing"),
        ],
      },
      list_custom_skills: {
        value: [hubSkill("notes", "Keeps your notes in order", true), hubSkill("mailbox", "Agents write to each other", false)],
      },
      list_agent_skills: { value: [] },
      get_usage_summary: {
        value: {
          messages_lifetime: 1234,
          cost_lifetime: 1.5,
          token_breakdown: { model_breakdown: { "claude-sonnet": 1250 }, provider_breakdown: { anthropic: 1250 } },
          daily: [],
        },
      },
      list_mailbox_threads: {
        value: [
          // The open thread is the main chat, so its conversation is what the journey said there.
          { id: "t-1", from_agent: "main", to_agent: "scout", topic: "Trip plan", session_key: "agent:main:main", status: "open", updated_at: Math.floor(now / 1000) - 59 },
          { id: "t-2", from_agent: "scout", to_agent: "main", topic: "", session_key: "agent:scout:x", status: "closed", updated_at: now - 3 * 60 * MINUTE },
        ],
      },
      close_mailbox_thread: { value: false },
      get_tidewell_active_subagent_runs: { value: subagentRuns(now) },
      check_whatsapp_linked: { value: { linked: false, allowFrom: "" } },
      check_telegram_configured: { value: { configured: false, allowFrom: "" } },
      read_gateway_log_snapshot: { value: ["gateway listening on ws://127.0.0.1", "connect ok"] },
      ...options.answers,
    },
  };
}

/** A machine where nothing is installed yet: start-up runs the install pipeline. */
const FRESH_MACHINE: Record<string, FakeAnswerScript> = {
  detect_tidewell: { value: { status: "not_found", endpoint: "", message: "", logs_path: null } },
  get_install_snapshot: { value: { npm: false, bun: false, git: false, tidewell: false, workspace: false } },
  check_config_completeness: { value: {} },
  // Nothing set up: no identity yet, so the wizard opens on the persona step.
  get_tidewell_profile: {
    value: { workspace_path: "/home/owner/.tidewell/workspace", primary_model: null, identity_md: "", soul_md: "", user_md: "" },
  },
};

/** Answers that make the install pipeline fail at its first row, leaving a log. */
export const FAILING_INSTALL: Record<string, FakeAnswerScript> = {
  ...FRESH_MACHINE,
  check_npm: failed("node: command not found\nLooked in /opt/mossling/runtimes/node/bin and /usr/local/bin\n"),
};

/** Every stage of the install pipeline succeeds. */
export const PIPELINE: Record<string, FakeAnswerScript> = {
  check_npm: ok("v22.0.0"),
  check_bun: ok("1.1.0"),
  check_git: ok("git version 2.43.0"),
  check_tidewell: ok("tidewell 2026.4.1"),
  run_tidewell_setup_workspace: ok("Workspace ready at /home/owner/.tidewell/workspace"),
  sync_skill_hub: ok(),
  register_custom_skill: ok(),
  install_custom_skill: { value: null },
  setup_qmd_memory: ok(),
  configure_managed_provider: ok(),
  set_managed_provider_key: ok(),
  save_provider_config: ok(),
  run_tidewell_config_set: ok(),
  run_tidewell_config_set_gateway_token: ok(),
  merge_tidewell_hooks_config: ok(),
  remediate_missing_config: ok("No config remediation needed"),
  restart_tidewell_gateway: ok("Gateway restarted (pid 4242)."),
};

/** The install pipeline held at its first row: the checklist shows it running. */
export const RUNNING_INSTALL: Record<string, FakeAnswerScript> = {
  ...FRESH_MACHINE,
  check_npm: { ...ok("v22.0.0"), delayMs: 600_000 },
};
