// Answers for an ordinary browser with no desktop shell around the page, so
// every screen can be built and looked at against the dev server. Commands
// that change state are never simulated: they answer an empty result.

import { emptyResult, type CommandArgs } from "./types";

export const BROWSER_VERSION = "0.0.0-browser";
export const BROWSER_UNAVAILABLE = "Not available in browser mode";
// Any https address will do; ".invalid" can never resolve to a real host.
export const BROWSER_TUNNEL_URL = "https://browser-mode-tunnel.invalid";

interface BrowserAnswer {
  /** A development file fetched from the page's own origin first. */
  file?: string;
  answer: (args: CommandArgs) => unknown;
}

const fixed = (make: () => unknown): BrowserAnswer => ({ answer: make });
const fromFile = (file: string, make: () => unknown): BrowserAnswer => ({ file, answer: make });
const emptyList = fixed(() => []);

function openInNewTab(args: CommandArgs): unknown {
  const url = args.url;
  if (typeof url === "string" && url !== "") window.open(url, "_blank", "noopener,noreferrer");
  return emptyResult();
}

const TABLE: Record<string, BrowserAnswer> = {
  get_app_environment: fixed(() => ({ isDev: true, updatesEnabled: false, runningFromApplications: true })),
  is_debug_mode: fixed(() => false),
  is_session_transcript_active: fixed(() => false),
  open_external_url: { answer: openInNewTab },
  export_tidewell_path: fixed(() => ({
    rcFile: "~/.zshrc",
    exportLine: "# browser-mode mock",
    action: "skipped",
    success: true,
    error: null,
  })),
  collect_bug_report_logs: fixed(() => ({
    mossling_logs: "",
    gateway_logs: "",
    extension_logs: "",
    os_version: "browser",
    app_version: BROWSER_VERSION,
    tidewell_version: BROWSER_VERSION,
  })),
  detect_tidewell: fromFile("dev-detect-tidewell.json", () => ({
    status: "running_healthy",
    endpoint: "http://localhost:3579",
    message: "browser mode",
    logs_path: null,
  })),
  get_tidewell_chat_config: fromFile("dev-gateway-config.json", () => ({
    base_url: "http://localhost:3579",
    token: null,
    responses_enabled: true,
  })),
  detect_setup_state: fixed(() => ({ mode: "app", reason: "browser mode" })),
  get_install_snapshot: fixed(() => ({
    npm: true,
    bun: true,
    git: true,
    tidewell: true,
    workspace: true,
    npmVersion: "10.0.0",
    bunVersion: "1.0.0",
    gitVersion: "2.40.0",
    tidewellVersion: "0.0.0",
    npmTargetVersion: "10.0.0",
    bunTargetVersion: "1.0.0",
    gitTargetVersion: "2.40.0",
  })),
  check_existing_auth: fromFile("dev-auth.json", () => ({ exists: true, kind: "api_key", masked: "***browser" })),
  check_config_completeness: fixed(() => ({
    has_provider: true,
    has_gateway: true,
    has_gateway_mode: true,
    has_gateway_token: true,
    has_insecure_auth: false,
    has_responses_enabled: true,
    has_hooks: true,
    has_commands: true,
    has_messages: true,
    has_meta: true,
    has_memory: true,
    has_session_reset_mode: true,
  })),
  get_tidewell_version: fromFile("dev-tidewell-version.json", () => BROWSER_VERSION),
  get_tidewell_chat_history: emptyList,
  get_tidewell_active_subagent_runs: emptyList,
  check_and_update_skill_versions: emptyList,
  cleanup_deprecated_skills: emptyList,
  list_agents: emptyList,
  list_agent_skills: emptyList,
  pick_chat_files: emptyList,
  read_gateway_log_snapshot: emptyList,
  get_tidewell_active_chat_sessions: fromFile("dev-sessions.json", () => []),
  get_tidewell_chat_debug: fixed(() => ({
    state_dir: "",
    sessions_dir: "",
    sessions_path: "",
    sessions_exists: false,
    session_key: "",
    session_id: "",
    transcript_path: "",
    transcript_exists: false,
    history_message_count: 0,
    config_base_url: "http://localhost:3579",
    config_responses_enabled: true,
    gateway_reachable: null,
    config_error: null,
  })),
  get_tidewell_profile: fromFile("dev-profile.json", () => ({
    workspace_path: "",
    primary_model: null,
    identity_md: null,
    soul_md: null,
    user_md: null,
    agents_md: null,
    tools_md: null,
    heartbeat_md: null,
  })),
  list_skills: fromFile("dev-skills.json", () => []),
  list_custom_skills: fromFile("dev-custom-skills.json", () => []),
  get_usage_summary: fromFile("dev-usage.json", () => ({
    streak_days: 0,
    messages_today: 0,
    messages_lifetime: 0,
    tokens_lifetime: 0,
    time_saved_secs: 0,
    tokens_today: 0,
    cost_lifetime: null,
    token_breakdown: {
      input_tokens: 0,
      output_tokens: 0,
      cache_tokens: 0,
      model_breakdown: {},
      provider_breakdown: {},
    },
    sessions: [],
    daily: [],
  })),
  check_whatsapp_linked: fromFile("dev-whatsapp.json", () => ({ linked: false, allowFrom: "" })),
  check_telegram_configured: fromFile("dev-telegram.json", () => ({ configured: false, allowFrom: "" })),
  get_app_dir_name: fixed(() => "browser"),
  copy_file_for_chat: fixed(() => ({ path: "", filename: "browser-file", mimeType: "application/octet-stream" })),
  save_paste_to_temp: fixed(() => ""),
  dump_tidewell_chat_debug: fixed(() => ""),
  capture_screenshot: fixed(() => ({ success: false, data: null, error: BROWSER_UNAVAILABLE })),
  detect_user_shell: fixed(() => ({
    shellName: "zsh",
    shellPath: "/bin/zsh",
    detectionMethod: "browser-default",
    rcFile: "~/.zshrc",
    rcCandidates: [],
  })),
  start_proxy_server: fixed(() => 18800),
  get_proxy_port: fixed(() => 18800),
  stop_proxy_server: fixed(() => undefined),
  stop_tunnel: fixed(() => undefined),
  write_log: fixed(() => undefined),
  start_tunnel: fixed(() => BROWSER_TUNNEL_URL),
  get_tunnel_url: fixed(() => null),
};

const REJECTED = new Set(["send_tidewell_message", "chat_with_tidewell"]);

async function readDevFile(file: string): Promise<{ found: true; value: unknown } | { found: false }> {
  try {
    const response = await fetch(`/${file}`);
    if (!response.ok) return { found: false };
    // The dev server answers unknown paths with index.html, so the body must
    // really parse as JSON before it counts.
    return { found: true, value: JSON.parse(await response.text()) };
  } catch {
    return { found: false };
  }
}

export async function answerInBrowserMode(name: string, args: CommandArgs = {}): Promise<unknown> {
  if (REJECTED.has(name)) throw BROWSER_UNAVAILABLE;
  const entry = Object.hasOwn(TABLE, name) ? TABLE[name] : undefined;
  if (!entry) return emptyResult();
  if (entry.file) {
    const dev = await readDevFile(entry.file);
    if (dev.found) return dev.value;
  }
  return entry.answer(args);
}

/** The commands with a browser-mode answer of their own (for tests and tools). */
export const BROWSER_MODE_COMMANDS: readonly string[] = [...Object.keys(TABLE), ...REJECTED];
