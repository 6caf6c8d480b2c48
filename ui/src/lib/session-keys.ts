// How the interface names a chat towards the gateway.

export const MAIN_CHAT_ID = "main";
export const NEW_CHAT_ID = "__new__";

export function sessionKeyFor(agentId: string, chatId: string): string {
  const agent = agentId || "main";
  return chatId === MAIN_CHAT_ID ? `agent:${agent}:main` : `agent:${agent}:mossling-${chatId}`;
}

/** A random UUID, or a time-and-random id where the platform has no generator. */
export function newChatId(): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  if (uuid) return uuid();
  return `mossling-${Date.now()}-${Math.random().toString(36).slice(2, 9)}`;
}

const MOSSLING_CHAT = /^agent:[^:]*:mossling-(.*)$/s;
const AGENT_MAIN = /^agent:[^:]*:main$/;

/** The chat a session key belongs to: "main", the id of a chat made here, or "session:" + the key. */
export function chatIdForSessionKey(sessionKey: string): string {
  if (AGENT_MAIN.test(sessionKey)) return MAIN_CHAT_ID;
  const made = MOSSLING_CHAT.exec(sessionKey);
  return made ? made[1] : `session:${sessionKey}`;
}

/** The agent named by "agent:<id>:…", or null for other keys. */
export function agentIdOfSessionKey(sessionKey: string): string | null {
  const match = /^agent:([^:]*):/.exec(sessionKey);
  return match ? match[1] : null;
}

/** The session list names the default agent's main chat "" or "main". */
export function canonicalSessionKey(sessionKey: string | null | undefined): string {
  const key = (sessionKey ?? "").trim();
  return key === "" || key === "main" ? "agent:main:main" : key;
}
