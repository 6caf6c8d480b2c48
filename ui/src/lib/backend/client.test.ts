import { describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import {
  assetUrl,
  callBackend,
  getAppVersion,
  isShellPresent,
  listenBackend,
  readMemoryStats,
  readTranscript,
  type MemoryStats,
} from "./index";
import * as commands from "./commands";

describe("mode detection", () => {
  it("follows the bridge object at every call", async () => {
    expect(isShellPresent()).toBe(false);
    await expect(getAppVersion()).resolves.toBe("0.0.0-browser");
    withFakeBridge({ appVersion: "0.1.2026060301" });
    expect(isShellPresent()).toBe(true);
    await expect(getAppVersion()).resolves.toBe("0.1.2026060301");
  });
});

describe("callBackend in shell mode", () => {
  it("passes name and arguments through and resolves the answer", async () => {
    const fake = withFakeBridge({ answers: { get_proxy_port: { value: 4242 } } });
    await expect(callBackend("get_proxy_port")).resolves.toBe(4242);
    expect(fake.calls).toEqual([{ command: "get_proxy_port", args: {} }]);
  });

  it("rejects with the backend's error text unchanged", async () => {
    withFakeBridge({ answers: { open_path: { error: "command open_path missing required key path" } } });
    await expect(callBackend("open_path")).rejects.toBe("command open_path missing required key path");
    await expect(callBackend("not_registered")).rejects.toBe("Command not_registered not found");
  });
});

describe("argument building", () => {
  it.each([
    ["limit only", [50, "", undefined], { limit: 50 }],
    ["session key and agent only", [null, "main", "ops"], { sessionKey: "main", agentId: "ops" }],
    ["limit zero is still a limit", [0, null, null], { limit: 0 }],
    ["nothing", [undefined, undefined, undefined], {}],
  ] as const)("readTranscript: %s", async (_name, [limit, sessionKey, agentId], expected) => {
    const fake = withFakeBridge({ answers: { get_tidewell_chat_history: { value: [] } } });
    await readTranscript(limit, sessionKey, agentId);
    expect(fake.callsOf("get_tidewell_chat_history")).toEqual([expected]);
  });

  it.each([
    ["install_custom_skill without agents", () => commands.installCustomSkill("notes"), { skillName: "notes", agentIds: null }],
    [
      "install_custom_skill with agents",
      () => commands.installCustomSkill("notes", ["main", "ops"]),
      { skillName: "notes", agentIds: ["main", "ops"] },
    ],
    ["register_custom_skill without agent", () => commands.registerCustomSkill("notes"), { skillName: "notes", agentId: null }],
    ["get_tidewell_profile without agent", () => commands.getTidewellProfile(), {}],
    ["get_tidewell_profile with empty agent", () => commands.getTidewellProfile(""), {}],
    ["get_tidewell_profile with agent", () => commands.getTidewellProfile("ops"), { agentId: "ops" }],
    ["run_tidewell_config_set number", () => commands.runTidewellConfigSet("memory.days", 7), { key: "memory.days", value: "7" }],
    ["run_tidewell_config_set boolean", () => commands.runTidewellConfigSet("x.on", false), { key: "x.on", value: "false" }],
    ["check_existing_auth", () => commands.checkExistingAuth("openai"), { provider: "openai" }],
    [
      "check_skill_readiness",
      () => commands.checkSkillReadiness("notes", "notes --ok"),
      { skillName: "notes", checkCommand: "notes --ok" },
    ],
    ["detect_tidewell", () => commands.detectTidewell(), {}],
  ])("%s", async (_name, run, expected) => {
    const fake = withFakeBridge();
    await run().catch(() => {});
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0].args).toEqual(expected);
  });
});

describe("listenBackend", () => {
  it("delivers event records until unsubscribed", async () => {
    const fake = withFakeBridge();
    const seen: unknown[] = [];
    const unlisten = await listenBackend<string>("skill-op-output", (e) => seen.push(e));
    fake.emit("skill-op-output", "line 1\n");
    fake.emit("skill-op-done", 0);
    expect(seen).toEqual([{ event: "skill-op-output", id: 1, payload: "line 1\n" }]);
    unlisten();
    unlisten();
    expect(fake.listenerCount("skill-op-output")).toBe(0);
    fake.emit("skill-op-output", "line 2\n");
    expect(seen).toHaveLength(1);
  });

  it("drops deliveries that race the unsubscribe", async () => {
    withFakeBridge();
    const bridge = window.__MOSSLING_BRIDGE__!;
    let deliver: ((e: { event: string; id: number; payload: unknown }) => void) | undefined;
    vi.spyOn(bridge, "listen").mockImplementation(async (_event, handler) => {
      deliver = handler;
      return 7;
    });
    const unlistenSpy = vi.spyOn(bridge, "unlisten");
    const handler = vi.fn();
    const unlisten = await listenBackend("tidewell-delta", handler);
    unlisten();
    deliver!({ event: "tidewell-delta", id: 7, payload: "late" });
    expect(handler).not.toHaveBeenCalled();
    expect(unlistenSpy).toHaveBeenCalledWith("tidewell-delta", 7);
  });

  it("is a no-op without the bridge", async () => {
    const unlisten = await listenBackend("tidewell-done", () => {});
    expect(() => unlisten()).not.toThrow();
  });
});

describe("assetUrl", () => {
  it("keeps the path unchanged in browser mode", () => {
    expect(assetUrl("/a b/c.png")).toBe("/a b/c.png");
  });

  it("encodes the whole path as one segment in shell mode", () => {
    withFakeBridge();
    expect(assetUrl("/a b/c.png")).toBe("asset://localhost/%2Fa%20b%2Fc.png");
    expect(assetUrl("/m/../x#?.png")).toBe("asset://localhost/%2Fm%2F..%2Fx%23%3F.png");
  });
});

describe("readMemoryStats", () => {
  it("parses the output of a successful result", async () => {
    withFakeBridge({
      answers: { get_memory_stats: { value: { command: "", output: '{"dailyFiles":3}', exit_code: 0 } } },
    });
    await expect(readMemoryStats()).resolves.toMatchObject({ dailyFiles: 3, totalLines: 0, workspacePath: "", oldestDate: null });
  });

  it.each<[string, string, Partial<MemoryStats> | "refused"]>([
    ["null", "null", "refused"],
    ["a list", "[1,2]", "refused"],
    ["missing fields", "{}", { workspacePath: "", memoryMdExists: false, totalLines: 0, oldestDate: null, newestDate: null }],
    [
      "wrong types",
      '{"workspacePath":7,"memoryMdExists":"yes","totalLines":"12","sessionCount":null,"otherFiles":-3,"oldestDate":5,"newestDate":""}',
      { workspacePath: "", memoryMdExists: false, totalLines: 0, sessionCount: 0, otherFiles: 0, oldestDate: null, newestDate: null },
    ],
    ["good fields", '{"workspacePath":"/w","memoryMdExists":true,"totalLines":12,"oldestDate":"2026-01-01"}', { workspacePath: "/w", memoryMdExists: true, totalLines: 12, oldestDate: "2026-01-01" }],
  ])("statistics with %s", async (_, output, expected) => {
    withFakeBridge({ answers: { get_memory_stats: { value: { command: "", output, exit_code: 0 } } } });
    if (expected === "refused") await expect(readMemoryStats()).rejects.toBeInstanceOf(Error);
    else await expect(readMemoryStats()).resolves.toMatchObject(expected);
  });

  it("fails with the output text for a non-zero exit code, and on bad JSON", async () => {
    withFakeBridge({
      answers: {
        get_memory_stats: [
          { value: { command: "", output: "HOME not set", exit_code: 1 } },
          { value: { command: "", output: "{oops", exit_code: 0 } },
        ],
      },
    });
    await expect(readMemoryStats()).rejects.toBe("HOME not set");
    await expect(readMemoryStats()).rejects.toBeInstanceOf(SyntaxError);
  });
});
