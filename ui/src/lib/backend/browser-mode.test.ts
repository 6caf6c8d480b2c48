import { afterEach, describe, expect, it, vi } from "vitest";
import { callBackend } from "./client";
import { BROWSER_TUNNEL_URL } from "./browser-mode";

const USAGE = {
  streak_days: 0,
  messages_today: 0,
  messages_lifetime: 0,
  tokens_lifetime: 0,
  time_saved_secs: 0,
  tokens_today: 0,
  cost_lifetime: null,
  token_breakdown: { input_tokens: 0, output_tokens: 0, cache_tokens: 0, model_breakdown: {}, provider_breakdown: {} },
  sessions: [],
  daily: [],
};

// [command, dev file or null, fallback answer]
const TABLE: [string, string | null, unknown][] = [
  ["get_app_environment", null, { isDev: true, updatesEnabled: false, runningFromApplications: true }],
  ["is_debug_mode", null, false],
  ["is_session_transcript_active", null, false],
  [
    "export_tidewell_path",
    null,
    { rcFile: "~/.zshrc", exportLine: "# browser-mode mock", action: "skipped", success: true, error: null },
  ],
  [
    "collect_bug_report_logs",
    null,
    {
      mossling_logs: "",
      gateway_logs: "",
      extension_logs: "",
      os_version: "browser",
      app_version: "0.0.0-browser",
      tidewell_version: "0.0.0-browser",
    },
  ],
  [
    "detect_tidewell",
    "dev-detect-tidewell.json",
    { status: "running_healthy", endpoint: "http://localhost:3579", message: "browser mode", logs_path: null },
  ],
  [
    "get_tidewell_chat_config",
    "dev-gateway-config.json",
    { base_url: "http://localhost:3579", token: null, responses_enabled: true },
  ],
  ["detect_setup_state", null, { mode: "app", reason: "browser mode" }],
  [
    "get_install_snapshot",
    null,
    {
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
    },
  ],
  ["check_existing_auth", "dev-auth.json", { exists: true, kind: "api_key", masked: "***browser" }],
  [
    "check_config_completeness",
    null,
    {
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
    },
  ],
  ["get_tidewell_version", "dev-tidewell-version.json", "0.0.0-browser"],
  ["get_tidewell_chat_history", null, []],
  ["get_tidewell_active_subagent_runs", null, []],
  ["check_and_update_skill_versions", null, []],
  ["cleanup_deprecated_skills", null, []],
  ["list_agents", null, []],
  ["list_agent_skills", null, []],
  ["pick_chat_files", null, []],
  ["read_gateway_log_snapshot", null, []],
  ["get_tidewell_active_chat_sessions", "dev-sessions.json", []],
  [
    "get_tidewell_chat_debug",
    null,
    {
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
    },
  ],
  [
    "get_tidewell_profile",
    "dev-profile.json",
    {
      workspace_path: "",
      primary_model: null,
      identity_md: null,
      soul_md: null,
      user_md: null,
      agents_md: null,
      tools_md: null,
      heartbeat_md: null,
    },
  ],
  ["list_skills", "dev-skills.json", []],
  ["list_custom_skills", "dev-custom-skills.json", []],
  ["get_usage_summary", "dev-usage.json", USAGE],
  ["check_whatsapp_linked", "dev-whatsapp.json", { linked: false, allowFrom: "" }],
  ["check_telegram_configured", "dev-telegram.json", { configured: false, allowFrom: "" }],
  ["get_app_dir_name", null, "browser"],
  ["copy_file_for_chat", null, { path: "", filename: "browser-file", mimeType: "application/octet-stream" }],
  ["save_paste_to_temp", null, ""],
  ["dump_tidewell_chat_debug", null, ""],
  ["capture_screenshot", null, { success: false, data: null, error: "Not available in browser mode" }],
  [
    "detect_user_shell",
    null,
    { shellName: "zsh", shellPath: "/bin/zsh", detectionMethod: "browser-default", rcFile: "~/.zshrc", rcCandidates: [] },
  ],
  ["start_proxy_server", null, 18800],
  ["get_proxy_port", null, 18800],
  ["stop_proxy_server", null, undefined],
  ["stop_tunnel", null, undefined],
  ["write_log", null, undefined],
  ["start_tunnel", null, BROWSER_TUNNEL_URL],
  ["get_tunnel_url", null, null],
];

type Served = Record<string, { status: number; body: string }>;

/** The page's own origin, serving the given files and 404 for the rest. */
function serveFiles(files: Served) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL) => {
    const file = files[String(input)];
    return new Response(file?.body ?? "not found", { status: file?.status ?? 404 });
  });
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

afterEach(() => vi.unstubAllGlobals());

describe("browser mode", () => {
  it.each(TABLE)("%s answers its fixed value without a dev file", async (command, file, expected) => {
    const fetchMock = serveFiles({});
    await expect(callBackend(command)).resolves.toEqual(expected);
    if (file) expect(fetchMock).toHaveBeenCalledWith(`/${file}`);
    else expect(fetchMock).not.toHaveBeenCalled();
  });

  const withFiles = TABLE.filter(([, file]) => file !== null);

  it.each(withFiles)("%s answers the content of a served dev file", async (command, file) => {
    serveFiles({ [`/${file}`]: { status: 200, body: '{"fromDevFile":[1,2]}' } });
    await expect(callBackend(command)).resolves.toEqual({ fromDevFile: [1, 2] });
  });

  it.each([
    ["an error status", { status: 500, body: '{"ignored":true}' }],
    ["a body that is not JSON (the dev server's index.html)", { status: 200, body: "<!doctype html><html></html>" }],
  ])("falls back to the fixed value for %s", async (_name, served) => {
    serveFiles({ "/dev-skills.json": served });
    await expect(callBackend("list_skills")).resolves.toEqual([]);
  });

  it("falls back when the fetch itself fails", async () => {
    vi.stubGlobal("fetch", vi.fn().mockRejectedValue(new TypeError("Failed to fetch")));
    await expect(callBackend("detect_tidewell")).resolves.toMatchObject({ status: "running_healthy" });
  });

  it("answers a fresh empty result for unknown and state-changing commands", async () => {
    serveFiles({});
    const first = await callBackend<{ output: string }>("no_such_command");
    expect(first).toEqual({ command: "", output: "", exit_code: 0 });
    first.output = "changed by a caller";
    await expect(callBackend("run_tidewell_config_set", { key: "a", value: "b" })).resolves.toEqual({
      command: "",
      output: "",
      exit_code: 0,
    });
    // A name that only exists on Object.prototype is unknown too.
    await expect(callBackend("toString")).resolves.toEqual({ command: "", output: "", exit_code: 0 });
  });

  it("hands out fresh copies of table answers", async () => {
    serveFiles({});
    const first = await callBackend<{ isDev: boolean }>("get_app_environment");
    first.isDev = false;
    await expect(callBackend("get_app_environment")).resolves.toMatchObject({ isDev: true });
  });

  it.each(["send_tidewell_message", "chat_with_tidewell"])("%s rejects", async (command) => {
    await expect(callBackend(command, { message: "hi" })).rejects.toBe("Not available in browser mode");
  });

  it("open_external_url opens the url in a new tab and answers an empty result", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await expect(callBackend("open_external_url", { url: "https://example.org/x" })).resolves.toEqual({
      command: "",
      output: "",
      exit_code: 0,
    });
    expect(open).toHaveBeenCalledWith("https://example.org/x", "_blank", "noopener,noreferrer");
    open.mockClear();
    await callBackend("open_external_url", {});
    expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });
});
