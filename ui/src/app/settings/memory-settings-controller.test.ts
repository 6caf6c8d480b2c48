import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import {
  LOAD_FAILED,
  MemorySettingsController,
  QMD_NOT_ON_PATH,
  findCheckpointSkill,
} from "./memory-settings-controller";

const ok = (output = "") => ({ value: { command: "", output, exit_code: 0 } });
const failed = (output: string) => ({ value: { command: "", output, exit_code: 1 } });
const config = (value: unknown) => ok(JSON.stringify(value));

let fake: FakeBridgeControl;

async function loaded(answers: Record<string, FakeAnswerScript>) {
  fake = withFakeBridge({ answers: { read_tidewell_config_raw: config({}), ensure_gateway_running: ok(), ...answers } });
  const controller = new MemorySettingsController(() => {});
  await controller.load();
  return controller;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("loading", () => {
  it("reads the settings and the Claude model, and looks QMD up for the qmd back-end", async () => {
    const controller = await loaded({
      read_tidewell_config_raw: config({ memory: { backend: "qmd", claude: { model: "haiku" } } }),
      check_qmd_available: ok(),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.current).toMatchObject({ loading: false, claudeModel: "haiku", qmdAvailable: true, error: null });
    expect(controller.current.settings.memoryBackend).toBe("qmd");
  });

  it.each<[string, FakeAnswerScript, string | null]>([
    ["a failed read keeps the defaults", failed("no config"), null],
    ["an empty output keeps the defaults", ok(""), null],
    ["invalid JSON", ok("{ nope"), LOAD_FAILED],
    ["a rejection", { error: "HOME not set" }, LOAD_FAILED],
  ])("%s", async (_, answer, error) => {
    const controller = await loaded({ read_tidewell_config_raw: answer });
    expect(controller.current).toMatchObject({ loading: false, error, qmdAvailable: null });
    expect(controller.current.settings.memoryBackend).toBe("builtin");
  });
});

describe("saving", () => {
  it("puts the old value back when a save with restore fails, and keeps a typed value without restore", async () => {
    const controller = await loaded({ run_tidewell_config_set: [failed("bad key"), { error: "gone" }] });
    await controller.save("resetMode", "idle", true);
    expect(controller.current.settings.resetMode).toBe("daily");
    expect(controller.current.error).toBe("Failed to save resetMode: bad key");
    await controller.save("resetAtHour", 9, false);
    expect(controller.current.settings.resetAtHour).toBe(9);
    expect(controller.current.error).toBe("Failed to save resetAtHour");
    expect(controller.current.saving).toBeNull();
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([
      { key: "session.reset.mode", value: "idle" },
      { key: "session.reset.atHour", value: "9" },
    ]);
  });

  it("nudges the gateway once, 3 s after each successful memory. save, and never for session. or agents.", async () => {
    const controller = await loaded({ run_tidewell_config_set: ok() });
    await controller.save("resetMode", "manual", true);
    await controller.save("memoryFlushEnabled", false, true);
    await controller.save("qmdMaxResults", 7, true);
    await vi.advanceTimersByTimeAsync(2_999);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(1);
    expect(fake.callsOf("run_tidewell_config_set")).toContainEqual({ key: "agents.defaults.compaction.memoryFlush.enabled", value: "false" });
  });

  it("does not nudge the gateway after a failed memory. save", async () => {
    const controller = await loaded({ run_tidewell_config_set: failed("x") });
    await controller.save("memoryCitations", "off", true);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(0);
  });
});

describe("the search back-end", () => {
  it("sets Claude up through its own command, never writing memory.backend", async () => {
    const controller = await loaded({ setup_claude_memory: ok("configured") });
    await controller.setBackend("claude");
    expect(fake.callsOf("setup_claude_memory")).toHaveLength(1);
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([]);
    expect(controller.current.settings.memoryBackend).toBe("claude");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(1);
  });

  it.each<[string, FakeAnswerScript, string]>([
    ["a failed set-up", failed("no claude"), "Failed to configure Claude: no claude"],
    ["a rejected set-up", { error: "Command setup_claude_memory not found" }, "Failed to configure Claude: Command setup_claude_memory not found"],
  ])("restores the previous back-end after %s", async (_, answer, error) => {
    const controller = await loaded({ setup_claude_memory: answer });
    await controller.setBackend("claude");
    expect(controller.current).toMatchObject({ error, saving: null });
    expect(controller.current.settings.memoryBackend).toBe("builtin");
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(0);
  });

  it("saves qmd as the key, looks QMD up, and forgets QMD's presence when leaving it", async () => {
    const controller = await loaded({ run_tidewell_config_set: ok(), check_qmd_available: failed("") });
    await controller.setBackend("qmd");
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf("run_tidewell_config_set")).toEqual([{ key: "memory.backend", value: "qmd" }]);
    expect(controller.current.qmdAvailable).toBe(false);
    await controller.setBackend("builtin");
    expect(controller.current.qmdAvailable).toBeNull();
  });
});

describe("installing QMD", () => {
  it.each<[string, Record<string, FakeAnswerScript>, boolean | null, string | null]>([
    ["installed and found", { ensure_qmd_installed: ok(), check_qmd_available: ok() }, true, null],
    ["installed but not on PATH", { ensure_qmd_installed: ok(), check_qmd_available: failed("") }, false, QMD_NOT_ON_PATH],
    ["a failed install", { ensure_qmd_installed: failed("npm ERR!") }, false, "QMD install failed: npm ERR!"],
    ["a rejected install", { ensure_qmd_installed: { error: "x" } }, null, "Failed to install QMD"],
  ])("%s", async (_, answers, available, error) => {
    const controller = await loaded(answers);
    await controller.installQmd();
    expect(controller.current).toMatchObject({ qmdAvailable: available, error, installingQmd: false });
  });
});

it("finds the checkpoint skill by name or folder, any case", () => {
  expect(findCheckpointSkill([{ name: "notes", dir_name: "notes" }, { name: "Backup", dir_name: "Tidewell-CheckPoint" }])?.name).toBe("Backup");
  expect(findCheckpointSkill([{ name: "notes", dir_name: "notes" }])).toBeNull();
  expect(findCheckpointSkill("not a list")).toBeNull();
});

it("writes the Claude model without waiting for the answer", async () => {
  const controller = await loaded({ run_tidewell_config_set: { error: "ignored", delayMs: 10 } });
  controller.setClaudeModel("opus");
  expect(controller.current.claudeModel).toBe("opus");
  expect(fake.callsOf("run_tidewell_config_set")).toEqual([{ key: "memory.claude.model", value: "opus" }]);
  await vi.advanceTimersByTimeAsync(20);
  expect(controller.current.error).toBeNull();
});
