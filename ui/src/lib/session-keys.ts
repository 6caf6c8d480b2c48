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
