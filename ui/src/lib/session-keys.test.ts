import { expect, test } from "vitest";
import { agentIdOfSessionKey, canonicalSessionKey, chatIdForSessionKey, sessionKeyFor } from "./session-keys";

test.each([
  ["agent:main:main", "main", "main"],
  ["agent:research:main", "main", "research"],
  ["agent:research:mossling-42", "42", "research"],
  ["agent:research:mossling-a:b", "a:b", "research"],
  ["agent:main:subagent:sa1", "session:agent:main:subagent:sa1", "main"],
  ["agent:main:telegram:dm:7", "session:agent:main:telegram:dm:7", "main"],
  ["main", "session:main", null],
])("%s → chat %s of agent %s", (key, chatId, agentId) => {
  expect(chatIdForSessionKey(key)).toBe(chatId);
  expect(agentIdOfSessionKey(key)).toBe(agentId);
});

test("chat ids made here map back to the same key", () => {
  for (const chatId of ["main", "42", "5d0c1f7e-1111-2222-3333-444455556666"]) {
    expect(chatIdForSessionKey(sessionKeyFor("research", chatId))).toBe(chatId);
  }
});

test.each([
  ["", "agent:main:main"],
  [" main ", "agent:main:main"],
  [null, "agent:main:main"],
  ["agent:x:main", "agent:x:main"],
])("the listed key %j stands for %s", (key, canonical) => {
  expect(canonicalSessionKey(key)).toBe(canonical);
});
