import { describe, expect, it } from "vitest";
import { readAgentList, readAuthUser, readRemainingCredit } from "./answers";

describe("answers from outside, checked for shape", () => {
  it.each<[string, unknown, unknown]>([
    ["not a list", { id: "main" }, []],
    ["a null entry and a text entry", [null, "main", { id: "main", name: "Moss", emoji: "🌿", workspacePath: "/w" }], [{ id: "main", name: "Moss", emoji: "🌿", workspacePath: "/w" }]],
    ["an entry without id", [{ name: "Nameless" }, { id: "  " }], []],
    ["wrong types", [{ id: "scout", name: 7, emoji: null, workspacePath: ["/w"] }], [{ id: "scout", name: "", emoji: "", workspacePath: "" }]],
  ])("agent list: %s", (_, answer, agents) => expect(readAgentList(answer)).toEqual(agents));

  it.each<[string, unknown, unknown]>([
    ["null", null, null],
    ["no user", { session: {} }, null],
    ["a user that is text", { user: "ada" }, null],
    ["a user with wrong types", { user: { id: "u-1", name: 1, email: "ada@example.com", image: {} } }, { id: "u-1", name: null, email: "ada@example.com", image: null }],
    ["a user without fields", { user: {} }, { name: null, email: null, image: null }],
  ])("account session: %s", (_, body, user) => expect(readAuthUser(body)).toEqual(user));

  it.each<[string, unknown, number | undefined]>([
    ["null", null, undefined],
    ["no remaining_usd", { used: 3 }, undefined],
    ["a text", { remaining_usd: "4.20" }, undefined],
    ["not finite", { remaining_usd: Number.POSITIVE_INFINITY }, undefined],
    ["a number", { remaining_usd: 4.2 }, 4.2],
    ["zero", { remaining_usd: 0 }, 0],
  ])("credit: %s", (_, body, remaining) => expect(readRemainingCredit(body)).toBe(remaining));
});
