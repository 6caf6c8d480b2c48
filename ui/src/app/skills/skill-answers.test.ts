import { describe, expect, it } from "vitest";
import { readCustomSkills, readGatewaySkills } from "./skill-answers";
import { deriveSkillLists } from "./skill-lists";

describe("skill lists from outside, checked for shape", () => {
  it.each<[string, unknown, unknown]>([
    ["not a list", { name: "weather" }, []],
    ["a null entry, a number and a nameless entry", [null, 3, { status: "ready" }, { name: "weather" }], [{ name: "weather" }]],
    ["wrong types", [{ name: "weather", dev_only: "yes", description: 5, entrypoint: "tidewell-bundled" }], [{ name: "weather", entrypoint: "tidewell-bundled" }]],
  ])("gateway skills: %s", (_, answer, skills) => expect(readGatewaySkills(answer)).toEqual(skills));

  it.each<[string, unknown, unknown]>([
    ["not a list", null, []],
    ["a null entry and one without any name", [null, { install_status: "installed" }], []],
    ["a missing folder name takes the name", [{ name: "notes" }], [{ name: "notes", dir_name: "notes", install_status: "available", metadata: null }]],
    [
      "metadata with wrong types",
      [{ name: "notes", dir_name: "notes", install_status: 1, metadata: { whitelist: "ada@example.com", permissions: [null, { id: "fda" }, { id: "rem", check_command: "x" }], readiness_check: "x", dev_only: "no", version: 2 } }],
      [{ name: "notes", dir_name: "notes", install_status: "available", metadata: { permissions: [{ id: "rem", label: "rem", check_command: "x" }] } }],
    ],
    ["metadata that is a list", [{ name: "notes", dir_name: "notes", install_status: "installed", metadata: [] }], [{ name: "notes", dir_name: "notes", install_status: "installed", metadata: null }]],
  ])("hub and agent skills: %s", (_, answer, skills) => expect(readCustomSkills(answer)).toEqual(skills));

  it("derives the view's lists from hostile answers without failing", () => {
    const lists = deriveSkillLists({
      skills: readGatewaySkills([null, { name: "Notes" }, { name: 5 }]),
      customSkills: readCustomSkills([{ name: "notes", metadata: { whitelist: [null, "ADA@example.com"], display_name: 3 } }, null]),
      agentSkills: readCustomSkills("none"),
      devMode: false,
      userEmail: "ada@example.com",
      statusOf: () => undefined,
    });
    expect(lists.fromCli.map((m) => m.hub.dir_name)).toEqual(["notes"]);
  });
});
