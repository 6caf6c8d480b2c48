import { describe, expect, it } from "vitest";
import type { AppAction } from "./actions";
import { appReducer } from "./app-reducer";
import { createInitialState, newChatRecord, type AppState, type ChatRecord } from "./app-state";

const run = (state: AppState, ...actions: AppAction[]) => actions.reduce(appReducer, state);

function withChats(chats: Partial<ChatRecord>[], activeChatId = "main", activeAgentId = "main"): AppState {
  const state = createInitialState();
  const records = Object.fromEntries(
    chats.map((c) => [c.id!, { ...newChatRecord(c.id!, c.sessionKey ?? `agent:${activeAgentId}:mossling-${c.id}`), ...c }]),
  );
  return { ...state, chats: records, activeChatId, activeAgentId };
}

describe("initial state", () => {
  it("starts loading, on the main chat of the main agent", () => {
    const state = createInitialState();
    expect(state).toMatchObject({
      appMode: "loading",
      activeTab: "chat",
      step: 0,
      selectedProvider: "anthropic",
      selectedModel: "anthropic/claude-sonnet-4-6",
      selectedChannel: "whatsapp",
      status: "Ready to start setup.",
      activeChatId: "main",
      activeAgentId: "main",
      updatesEnabled: true,
      runningFromApplications: true,
      authSession: null,
      authChecked: false,
    });
    expect(Object.values(state.installChecklist).every((s) => s === "idle")).toBe(true);
    expect(Object.values(state.finishChecklist).every((s) => s === "idle")).toBe(true);
    expect(state.chats.main).toMatchObject({ id: "main", sessionKey: "agent:main:main", hasMore: true, generation: 0 });
  });
});

describe("no-op actions hand back the same record", () => {
  const base = withChats([{ id: "main", sessionKey: "agent:main:main" }, { id: "c1", title: "T", updatedAt: 5 }]);
  it.each<[string, AppAction]>([
    ["unknown type", { type: "NOT_AN_ACTION" } as unknown as AppAction],
    ["same provider", { type: "SET_PROVIDER", provider: "anthropic" }],
    ["unknown chat", { type: "SET_CHAT_BUSY", chatId: "nope", busy: true }],
    ["unknown chat delta", { type: "APPEND_STREAMING_DELTA", chatId: "nope", delta: "x" }],
    ["same phase", { type: "SET_STREAMING_PHASE", chatId: "main", phase: null }],
    ["same rearm count", { type: "SET_WORKING_REARM_COUNT", chatId: "main", count: 0 }],
    ["nothing pruned", { type: "PRUNE_INACTIVE_SESSIONS", activeChatIds: ["c1"] }],
    ["upsert without change", { type: "UPSERT_CHAT_SESSION", chatId: "c1", sessionKey: "agent:main:mossling-c1", title: " T " }],
    ["upsert with blank ids", { type: "UPSERT_CHAT_SESSION", chatId: " ", sessionKey: "agent:main:x" }],
    ["error that is no longer current", { type: "CLEAR_CHAT_ERROR_IF", chatId: "main", error: "old" }],
    ["active chat that does not exist", { type: "SET_ACTIVE_CHAT", chatId: "nope" }],
    ["archive main", { type: "ARCHIVE_CHAT", chatId: "main" }],
    ["create with existing id", { type: "CREATE_CHAT_WITH_ID", id: "c1" }],
    ["hydrate with empty kind", { type: "HYDRATE_PROVIDER", provider: "openai", kind: "", masked: "" }],
    ["same agent", { type: "SET_ACTIVE_AGENT", agentId: "main" }],
    ["same mode", { type: "SET_MODE", mode: "loading" }],
  ])("%s", (_name, action) => {
    expect(appReducer(base, action)).toBe(base);
  });

  it("leaves the record untouched when it does change", () => {
    const frozen = Object.freeze(withChats([{ id: "main", sessionKey: "agent:main:main" }]));
    const next = appReducer(frozen, { type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text: "hi" } });
    expect(next).not.toBe(frozen);
    expect(frozen.chats.main.messages).toEqual([]);
    expect(next.chats.main.generation).toBe(1);
  });
});

describe("provider actions", () => {
  it("SET_PROVIDER takes the provider's default model and cached credential", () => {
    const state = run(
      createInitialState(),
      { type: "CACHE_PROVIDER_AUTH", provider: "openai", auth: { kind: "api_key", masked: "sk-***1" } },
      { type: "SET_API_KEY", apiKey: "typed" },
      { type: "SET_CLAUDE_SIGNIN_STARTED", started: true },
      { type: "SET_PROVIDER", provider: "openai" },
    );
    expect(state).toMatchObject({
      selectedProvider: "openai",
      selectedModel: "openai/gpt-5.4",
      apiKey: "",
      claudeSignInStarted: false,
      providerSaved: true,
      existingAuthKind: "api_key",
      existingAuthMasked: "sk-***1",
    });
    const kimi = appReducer(state, { type: "SET_PROVIDER", provider: "kimi" });
    expect(kimi).toMatchObject({ selectedModel: "moonshot/kimi-k2-0905-preview", providerSaved: false, existingAuthKind: "" });
  });

  it("SET_PROVIDER to the selected provider keeps the typed key", () => {
    const state = run(createInitialState(), { type: "SET_API_KEY", apiKey: "sk-1" }, { type: "SET_PROVIDER", provider: "anthropic" });
    expect(state.apiKey).toBe("sk-1");
  });

  it.each([
    ["setup_token", "Setup token already configured."],
    ["oauth", "API key already configured."],
  ])("HYDRATE_PROVIDER of the selected provider (%s) marks it saved", (kind, status) => {
    const state = appReducer(createInitialState(), { type: "HYDRATE_PROVIDER", provider: "anthropic", kind, masked: "m" });
    expect(state).toMatchObject({ providerSaved: true, existingAuthKind: kind, existingAuthMasked: "m", status });
    expect(state.providerAuthCache.anthropic).toEqual({ kind, masked: "m" });
  });

  it("HYDRATE_PROVIDER for another provider only fills the cache", () => {
    const before = createInitialState();
    const state = appReducer(before, { type: "HYDRATE_PROVIDER", provider: "gemini", kind: "oauth", masked: "g" });
    expect(state.providerAuthCache).toEqual({ gemini: { kind: "oauth", masked: "g" } });
    expect({ ...state, providerAuthCache: {} }).toEqual(before);
  });

  it("CACHE_PROVIDER_AUTH with null removes the entry and keeps the status", () => {
    const state = run(
      createInitialState(),
      { type: "CACHE_PROVIDER_AUTH", provider: "anthropic", auth: { kind: "api_key", masked: "a" } },
      { type: "CACHE_PROVIDER_AUTH", provider: "anthropic", auth: null },
    );
    expect(state.providerAuthCache).toEqual({});
    expect(state.status).toBe("Ready to start setup.");
  });
});

describe("setup actions", () => {
  const flags = { npm: true, bun: true, git: true, tidewell: true, workspace: true };
  it.each([
    ["all installed", flags, "Tidewell is already installed and workspace is initialized.", true],
    ["tidewell without workspace", { ...flags, workspace: false }, "Tidewell is installed. Click Install Tidewell to finish missing steps.", false],
    ["nothing installed", { ...flags, tidewell: false }, "Ready to start setup.", false],
  ])("HYDRATE_CHECKLIST: %s", (_name, given, status, installDone) => {
    const failed = appReducer(createInitialState(), { type: "SET_STATUS", status: "Ready to start setup.", failed: true });
    const state = appReducer(failed, { type: "HYDRATE_CHECKLIST", ...given });
    expect(state.status).toBe(status);
    expect(state.installDone).toBe(installDone);
    expect(state.setupFailed).toBe(!installDone);
    expect(state.installChecklist.workspace).toBe(given.workspace ? "done" : "idle");
    expect(state.finishChecklist).toBe(failed.finishChecklist);
  });

  it("HYDRATE_CHECKLIST with config fills the finish checklist", () => {
    const state = appReducer(createInitialState(), {
      type: "HYDRATE_CHECKLIST",
      ...flags,
      config: { hasGatewayMode: true, hasGatewayToken: true, hasResponsesEnabled: false, hasHooks: true },
    });
    expect(state.finishChecklist).toEqual({ gatewayMode: "done", gatewayToken: "done", responsesEnabled: "idle", hooks: "done" });
    expect(state.finishDone).toBe(false);
  });

  const healthy = { status: "running_healthy", endpoint: null, message: "", logs_path: null };
  const complete = { hasGatewayMode: true, hasGatewayToken: true, hasResponsesEnabled: true, hasHooks: true };
  it.each<[string, AppAction[], boolean]>([
    ["a complete configuration of a healthy gateway", [{ type: "SET_TIDEWELL_DETECTION", detection: healthy }], true],
    ["a complete configuration of a gateway never found healthy", [], false],
    ["a complete configuration of a stopped gateway", [{ type: "SET_TIDEWELL_DETECTION", detection: { ...healthy, status: "installed_not_running" } }], false],
    ["a complete configuration after a failed detection", [{ type: "SET_TIDEWELL_DETECTION", detection: null }], false],
    ["a complete configuration after a gateway start", [{ type: "SET_GATEWAY_HEALTHY", healthy: true }], true],
    [
      "a complete configuration after a start that failed",
      [{ type: "SET_TIDEWELL_DETECTION", detection: healthy }, { type: "SET_GATEWAY_HEALTHY", healthy: false }],
      false,
    ],
    ["a broken installation", [{ type: "SET_GATEWAY_HEALTHY", healthy: true }, { type: "CLEAR_TIDEWELL_DETECTION" }], false],
  ])("counts as finished only with a gateway that answered healthy: %s", (_name, before, finished) => {
    const hydrated = run(createInitialState(), ...before, { type: "HYDRATE_CHECKLIST", ...flags, config: complete });
    expect(hydrated.finishDone).toBe(finished);
    expect(run(createInitialState(), ...before, { type: "SET_FINISH_DONE", finishDone: true }).finishDone).toBe(finished);
  });

  it("loses the finished mark when the gateway is found down, and keeps the health through RESET_SETUP", () => {
    const finished = run(createInitialState(), { type: "SET_GATEWAY_HEALTHY", healthy: true }, { type: "SET_FINISH_DONE", finishDone: true });
    expect(finished.finishDone).toBe(true);
    expect(run(finished, { type: "SET_TIDEWELL_DETECTION", detection: { ...healthy, status: "running_unhealthy" } }).finishDone).toBe(false);
    expect(run(finished, { type: "RESET_SETUP" }).gatewayHealthy).toBe(true);
  });

  it("SET_STATUS without failed clears the failure mark", () => {
    const state = run(
      createInitialState(),
      { type: "SET_STATUS", status: "Boom", failed: true },
      { type: "SET_STATUS", status: "Retrying" },
    );
    expect(state).toMatchObject({ status: "Retrying", setupFailed: false });
  });

  it("APPEND_WHATSAPP_OUTPUT keeps the last 200 lines", () => {
    const lines = Array.from({ length: 201 }, (_, i) => `line ${i + 1}`);
    const state = run(createInitialState(), { type: "APPEND_WHATSAPP_OUTPUT", text: lines.slice(0, 150).join("\n") + "\n" }, {
      type: "APPEND_WHATSAPP_OUTPUT",
      text: lines.slice(150).join("\n"),
    });
    expect(state.whatsappOutput).toBe(lines.slice(1).join("\n"));
  });

  it("RESET_SETUP returns to the first screen keeping session, detection, provider and chats", () => {
    const session = { token: "t", user: { email: "a@b.c" } };
    const busy = run(
      createInitialState(),
      { type: "SET_AUTH_SESSION", session },
      { type: "SET_TIDEWELL_DETECTION", detection: { status: "running_healthy", endpoint: null, message: "", logs_path: null } },
      { type: "SET_MODE", mode: "app" },
      { type: "SET_STEP", step: 2 },
      { type: "SET_PROVIDER", provider: "openai" },
      { type: "SET_API_KEY", apiKey: "sk" },
      { type: "APPEND_LOG", text: "log" },
      { type: "UPDATE_CHECKLIST", item: "git", status: "failed" },
      { type: "SET_CHANNEL_RUNNING", channel: "telegram", running: true },
      { type: "SET_TELEGRAM_TOKEN", token: "123:abc" },
      { type: "SET_PERSONA_FIELD", field: "botName", value: "Moss" },
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text: "hi" } },
      { type: "SET_RUNNING", isRunning: true },
      { type: "SET_PROVIDER_CONFIGURED", configured: true },
      { type: "SET_IDENTITY_FILLED", filled: true },
    );
    const state = appReducer(busy, { type: "RESET_SETUP" });
    expect(state).toMatchObject({
      appMode: "setup",
      step: 0,
      status: "Ready to start setup.",
      log: "",
      telegramRunning: false,
      telegramToken: "",
      personaPresetId: null,
      authSession: session,
      selectedProvider: "openai",
      apiKey: "sk",
      isRunning: true,
      // The wizard decides both again from what it reads.
      providerConfigured: false,
      identityFilled: false,
    });
    expect(state.installChecklist.git).toBe("idle");
    expect(state.persona.botName).toBe("");
    expect(state.tidewellDetection).toBe(busy.tidewellDetection);
    expect(state.chats).toBe(busy.chats);
  });

  it("RESET_CHANNEL resets only the named channel", () => {
    const state = run(
      createInitialState(),
      { type: "SET_WHATSAPP_DONE", whatsappDone: true },
      { type: "SET_TELEGRAM_DONE", telegramDone: true },
      { type: "SET_EDITING_ALLOWLIST", channel: "telegram" },
      { type: "RESET_CHANNEL", channel: "telegram" },
    );
    expect(state).toMatchObject({ whatsappDone: true, telegramDone: false, editingAllowlist: "" });
  });
});

describe("persona actions", () => {
  it("editing nature, vibe or emoji leaves the preset; other fields keep it", () => {
    const preset = appReducer(createInitialState(), { type: "SET_PERSONA_PRESET", presetId: "calm", nature: "n", vibe: "v" });
    expect(appReducer(preset, { type: "SET_PERSONA_FIELD", field: "userName", value: "Ann" }).personaPresetId).toBe("calm");
    expect(appReducer(preset, { type: "SET_PERSONA_FIELD", field: "emoji", value: "🌿" }).personaPresetId).toBeNull();
    const custom = appReducer(preset, { type: "SET_CUSTOM_PERSONA_EXPANDED", expanded: true });
    expect(custom).toMatchObject({ personaPresetId: null, customPersonaExpanded: true, persona: { nature: "", vibe: "" } });
  });
});

describe("agent actions", () => {
  const agent = (id: string) => ({ id, name: id, emoji: "", workspacePath: "" });
  const busy = () =>
    run(
      createInitialState(),
      { type: "PUSH_MESSAGE", chatId: "main", message: { role: "user", text: "hi" } },
      { type: "CREATE_CHAT_WITH_ID", id: "c1" },
      { type: "SET_CHAT_INPUT", input: "draft" },
      { type: "ENQUEUE_MESSAGE", message: { id: "q", chatId: "c1", text: "later", attachments: [], queuedAt: 1 } },
    );

  it("SET_AGENTS keeps the active agent when listed", () => {
    const state = busy();
    const next = appReducer(state, { type: "SET_AGENTS", agents: [agent("ops"), agent("main")] });
    expect(next.chats).toBe(state.chats);
    expect(next.activeAgentId).toBe("main");
  });

  it("SET_AGENTS without the active agent switches to the first with a fresh main chat", () => {
    const next = appReducer(busy(), { type: "SET_AGENTS", agents: [agent("ops"), agent("qa")] });
    expect(next).toMatchObject({ activeAgentId: "ops", activeChatId: "main", chatInput: "", messageQueue: [], chatAttachments: [] });
    expect(next.chats.main).toMatchObject({ sessionKey: "agent:ops:main", messages: [] });
    expect(next.chats.c1).toBeDefined();
  });

  it("SET_AGENTS with an empty list falls back to main", () => {
    const onOps = appReducer(createInitialState(), { type: "SET_ACTIVE_AGENT", agentId: "ops" });
    const next = appReducer(onOps, { type: "SET_AGENTS", agents: [] });
    expect(next.activeAgentId).toBe("main");
    expect(next.chats.main.sessionKey).toBe("agent:main:main");
  });
});

describe("chat list actions", () => {
  it("CREATE_CHAT makes a session key for the active agent and activates it", () => {
    const state = appReducer(appReducer(createInitialState(), { type: "SET_ACTIVE_AGENT", agentId: "ops" }), { type: "CREATE_CHAT" });
    const chat = state.chats[state.activeChatId];
    expect(state.activeChatId).not.toBe("main");
    expect(chat.sessionKey).toBe(`agent:ops:mossling-${chat.id}`);
  });

  it.each([
    { name: "active chat falls back to main", chats: ["main", "a", "b"], active: "b", remove: ["b"], expected: "main" },
    { name: "without main, the first remaining chat", chats: ["main", "a", "b"], active: "b", remove: ["main", "b"], expected: "a" },
    { name: "deleting the last chat leaves the draft", chats: ["a"], active: "a", remove: ["a"], expected: "__new__" },
    { name: "deleting another chat keeps the active one", chats: ["main", "a"], active: "main", remove: ["a"], expected: "main" },
  ])("DELETE_CHAT: $name", ({ chats, active, remove, expected }) => {
    const state = withChats(chats.map((id) => ({ id })), active);
    const next = run(state, ...remove.map((chatId): AppAction => ({ type: "DELETE_CHAT", chatId })));
    expect(next.activeChatId).toBe(expected);
    expect(Object.keys(next.chats)).toEqual(chats.filter((c) => !remove.includes(c)));
  });

  it("ARCHIVE_CHAT of the active chat activates main; UNARCHIVE clears the mark", () => {
    const state = withChats([{ id: "main" }, { id: "a" }], "a");
    const archived = appReducer(state, { type: "ARCHIVE_CHAT", chatId: "a" });
    expect(archived.activeChatId).toBe("main");
    expect(archived.chats.a.archived).toBe(true);
    expect("archived" in appReducer(archived, { type: "UNARCHIVE_CHAT", chatId: "a" }).chats.a).toBe(false);
  });

  it("SET_ACTIVE_CHAT accepts the draft id and known chats only", () => {
    const state = withChats([{ id: "main" }, { id: "a" }]);
    expect(appReducer(state, { type: "SET_ACTIVE_CHAT", chatId: "__new__" }).activeChatId).toBe("__new__");
    expect(appReducer(state, { type: "SET_ACTIVE_CHAT", chatId: "a" }).activeChatId).toBe("a");
  });

  it("SET_CHAT_TITLE trims, and an empty title removes it", () => {
    const titled = appReducer(withChats([{ id: "main" }]), { type: "SET_CHAT_TITLE", chatId: "main", title: "  Plans " });
    expect(titled.chats.main.title).toBe("Plans");
    expect("title" in appReducer(titled, { type: "SET_CHAT_TITLE", chatId: "main", title: "  " }).chats.main).toBe(false);
  });

  it("UPSERT_CHAT_SESSION updates present fields and adds unknown chats without activating them", () => {
    const state = withChats([{ id: "main" }, { id: "a", title: "Old", previewLabel: "p", updatedAt: 5 }]);
    const next = run(
      state,
      { type: "UPSERT_CHAT_SESSION", chatId: " a ", sessionKey: "agent:main:x", title: " New ", previewLabel: " ", updatedAt: 0 },
      { type: "UPSERT_CHAT_SESSION", chatId: "b", sessionKey: "agent:main:mossling-b", previewReply: " r ", updatedAt: 77 },
    );
    expect(next.chats.a).toMatchObject({ sessionKey: "agent:main:x", title: "New", previewLabel: "p", updatedAt: 5 });
    expect(next.chats.b).toMatchObject({ id: "b", previewReply: "r", updatedAt: 77, messages: [] });
    expect("title" in next.chats.b).toBe(false);
    expect(next.activeChatId).toBe("main");
  });

  it("PRUNE_INACTIVE_SESSIONS removes only listed-before chats of the active agent that the gateway dropped", () => {
    const state = withChats(
      [
        { id: "main", sessionKey: "agent:main:main", title: "Main" },
        { id: "active", title: "Open now" },
        { id: "listed", title: "Still listed" },
        { id: "gone", title: "Dropped" },
        { id: "gone-preview", previewReply: "r" },
        { id: "local-only" },
        { id: "other-agent", sessionKey: "agent:ops:mossling-x", title: "Ops" },
        { id: "prefix-trap", sessionKey: "agent:mainly:mossling-y", title: "Not ours" },
      ],
      "active",
    );
    const next = appReducer(state, { type: "PRUNE_INACTIVE_SESSIONS", activeChatIds: new Set(["listed"]) });
    expect(Object.keys(next.chats)).toEqual(["main", "active", "listed", "local-only", "other-agent", "prefix-trap"]);
  });
});

describe("composer and run actions", () => {
  it("ADD_CHAT_ATTACHMENT ignores a sixth attachment", () => {
    const attach = (i: number): AppAction => ({
      type: "ADD_CHAT_ATTACHMENT",
      attachment: { id: `a${i}`, mimeType: "image/png", filePath: `/f${i}`, fileName: `f${i}` },
    });
    const five = run(createInitialState(), ...[1, 2, 3, 4, 5].map(attach));
    expect(five.chatAttachments).toHaveLength(5);
    expect(appReducer(five, attach(6))).toBe(five);
  });

  it("SET_CHAT_BUSY false resets the rearm count", () => {
    const state = run(
      createInitialState(),
      { type: "SET_CHAT_BUSY", chatId: "main", busy: true },
      { type: "SET_WORKING_REARM_COUNT", chatId: "main", count: 3 },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
    );
    expect(state.chats.main).toMatchObject({ busy: false, workingRearmCount: 0 });
  });

  it("CLEAR_CHAT_ERROR_IF never clears a newer error", () => {
    const state = run(createInitialState(), { type: "SET_CHAT_ERROR", chatId: "main", error: "first" });
    const newer = appReducer(state, { type: "SET_CHAT_ERROR", chatId: "main", error: "second" });
    expect(appReducer(newer, { type: "CLEAR_CHAT_ERROR_IF", chatId: "main", error: "first" }).chats.main.error).toBe("second");
    expect(appReducer(newer, { type: "CLEAR_CHAT_ERROR_IF", chatId: "main", error: "second" }).chats.main.error).toBeNull();
  });

  it("streams deltas into the chat and clears them", () => {
    const state = run(
      createInitialState(),
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "Hel" },
      { type: "APPEND_STREAMING_DELTA", chatId: "main", delta: "lo" },
    );
    expect(state.chats.main.streamingText).toBe("Hello");
    expect(appReducer(state, { type: "CLEAR_STREAMING", chatId: "main" }).chats.main.streamingText).toBe("");
  });
});
