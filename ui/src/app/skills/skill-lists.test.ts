import { describe, expect, test } from "vitest";
import {
  buildHubIndex,
  deriveSkillLists,
  errorFromOutput,
  findHubSkill,
  normaliseSkillKey,
  parseAccounts,
  readinessPlan,
  shellQuote,
  type CustomSkillInfo,
  type GatewaySkillEntry,
  type SkillMetadata,
} from "./skill-lists";
import { gw, hub } from "./skill-fixtures";

describe("skill keys and the hub lookup", () => {
  test("normalised keys", () => {
    expect(normaliseSkillKey("  Apple   Notes \t")).toBe("apple-notes");
  });

  const index = buildHubIndex([hub("apple-notes"), hub("google-calendar"), hub("first", { name: "Shared Name" }), hub("second", { name: "shared name" })]);
  test.each([
    ["apple-notes", "apple-notes"],
    ["apple-note", "apple-notes"],
    ["Apple Notes", "apple-notes"],
    ["google", undefined],
    ["google-calendar-extra", undefined],
    ["shared name", "first"],
    ["", undefined],
  ])("%s finds %s", (name, dir) => {
    expect(findHubSkill(index, name)?.dir_name).toBe(dir);
  });
});

describe("derived lists", () => {
  const derive = (customSkills: CustomSkillInfo[], skills: GatewaySkillEntry[] = [], extra: Partial<Parameters<typeof deriveSkillLists>[0]> = {}) =>
    deriveSkillLists({ skills, customSkills, agentSkills: [], devMode: false, statusOf: () => undefined, ...extra });

  test("developer-only, agent-only, whitelisted and the roster skill are hidden", () => {
    const skills = [
      hub("dev", {}, { dev_only: true }),
      hub("agent", {}, { agent_only: true }),
      hub("listed", {}, { whitelist: ["Ann@Example.com"] }),
      hub("roster"),
      hub("plain"),
    ];
    expect(derive(skills).visibleHub.map((s) => s.dir_name)).toEqual(["plain"]);
    expect(derive(skills, [], { userEmail: "ann@example.COM", devMode: true }).visibleHub.map((s) => s.dir_name)).toEqual(["dev", "listed", "plain"]);
    expect(derive(skills, [], { userEmail: "bob@example.com" }).visibleHub.map((s) => s.dir_name)).toEqual(["plain"]);
  });

  test("gateway skills split into bundled, user and hub-matched; hub skills into installed and available", () => {
    const customSkills = [
      hub("apple-notes", { install_status: "installed" }),
      hub("linear", { install_status: "installed" }),
      hub("google-calendar"),
      hub("secret", {}, { whitelist: ["x@y.z"] }),
    ];
    const lists = derive(customSkills, [gw("weather"), gw("mine", "/home/me/skills"), gw("apple-note"), gw("google"), gw("secret"), gw("roster"), gw("devthing", "x", { dev_only: true })]);
    expect(lists.tidewellSkills.map((e) => e.name)).toEqual(["weather", "google"]);
    expect(lists.userSkills.map((e) => e.name)).toEqual(["mine"]);
    expect(lists.fromCli.map(({ entry, hub }) => [entry.name, hub.dir_name])).toEqual([["apple-note", "apple-notes"]]);
    expect(lists.unmatchedInstalled.map((s) => s.dir_name)).toEqual(["linear"]);
    expect(lists.available.map((s) => s.dir_name)).toEqual(["google-calendar"]);
    expect(lists.visibleGatewayCount).toBe(4);
  });

  test("agent skills leave the shared lists; a skill being installed stays in Available", () => {
    const lists = derive([hub("a"), hub("b"), hub("c", { install_status: "installed" })], [gw("a")], {
      agentSkills: [hub("a", { source: "agent" })],
      statusOf: (d) => (d === "b" ? "installing" : d === "c" ? "error" : undefined),
    });
    expect(lists.visibleGatewayCount).toBe(0);
    expect(lists.available.map((s) => s.dir_name)).toEqual(["b", "c"]);
  });
});

describe("script failures read from the output", () => {
  test.each([
    ["installing\nerror: disk full\nplain line\n\n  \n", 1, "error: disk full"],
    ["step\n✗ bad thing\nmore\n", 1, "✗ bad thing"],
    ["a\nGoogle sign-in needed\nb", 1, "Google sign-in needed"],
    ["just output\nlast line  \n", 3, "last line"],
    ["", 2, "Process exited with code 2"],
  ])("%j exit %i -> %s", (output, code, expected) => {
    expect(errorFromOutput(output, code)).toBe(expected);
  });
});

describe("readiness and accounts", () => {
  test.each<[string, SkillMetadata | null, unknown]>([
    ["bundle id", { permissions: [{ id: "p", label: "P", check_command: "x", target_bundle_id: "com.app" }] }, { result: "ready" }],
    ["readiness check", { readiness_check: { command: "bun check", label: "l" }, permissions: [{ id: "p", label: "P", check_command: "x" }] }, { command: "bun check" }],
    ["first permission", { permissions: [{ id: "p", label: "P", check_command: "probe" }] }, { command: "probe" }],
    ["empty readiness command", { readiness_check: { command: "", label: "l" } }, { result: "needs_setup" }],
    ["nothing", null, { result: "ready" }],
  ])("%s", (_name, meta, plan) => {
    expect(readinessPlan(hub("s", {}, meta))).toEqual(plan);
  });

  test("accounts come only from an object with an accounts list", () => {
    expect(parseAccounts(' {"accounts":[{"name":"work","ok":false}]}\n')).toEqual([{ name: "work", ok: false }]);
    expect(parseAccounts("ok")).toBeUndefined();
    expect(parseAccounts('{"accounts":1}')).toBeUndefined();
  });

  test("shell quoting", () => {
    expect(shellQuote("o'brien")).toBe("'o'\\''brien'");
  });
});
