import { afterEach, describe, expect, it, vi } from "vitest";
import { removeFakeBridge, withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { syncSkillsOnce } from "./skill-sync";

afterEach(() => removeFakeBridge());

// The hourly sync tells a failed hub sync in the log, whether the call was
// refused or answered a failure.
describe("the hourly skill sync", () => {
  it.each<[string, FakeAnswerScript, string[]]>([
    ["a synced hub: nothing", { value: { command: "GET hub", output: "", exit_code: 0 } }, []],
    ["a refused call", { error: "offline" }, ["sync_skill_hub failed: offline"]],
    [
      "an answered failure",
      { value: { command: "sync_skill_hub", output: "No session token available", exit_code: 1 } },
      ["sync_skill_hub failed: No session token available"],
    ],
  ])("%s", async (_, sync, warned) => {
    withFakeBridge({
      answers: {
        write_log: { value: null },
        sync_skill_hub: sync,
        list_custom_skills: { value: [] },
        register_custom_skill: { value: null },
        check_and_update_skill_versions: { value: [] },
      },
    });
    const log = { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    await syncSkillsOnce(log);
    expect(log.warn.mock.calls.map(([message]) => message)).toEqual(warned);
  });
});
