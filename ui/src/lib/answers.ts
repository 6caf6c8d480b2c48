// The account service's and the backend's answers that the page keeps in its
// store or draws directly, checked for shape where they arrive.

import type { AgentSummary, AuthUser } from "@/state/app-state";
import { isFields, listOf, numberOf, textOf, textOrNull } from "./shape";

/** `list_agents`: every entry with an id; the other fields default to empty texts. */
export function readAgentList(value: unknown): AgentSummary[] {
  return listOf(value, (agent) => {
    const id = textOf(agent.id).trim();
    if (id === "") return null;
    return { id, name: textOf(agent.name), emoji: textOf(agent.emoji), workspacePath: textOf(agent.workspacePath) };
  });
}

/** The `user` of the account service's session answer, or null when it has none; the fields drawn are texts or null. */
export function readAuthUser(body: unknown): AuthUser | null {
  const user = isFields(body) ? body.user : undefined;
  if (!isFields(user)) return null;
  return { ...user, name: textOrNull(user.name), email: textOrNull(user.email), image: textOrNull(user.image) };
}

/** `remaining_usd` of the credit answer, or undefined when it is not a number. */
export function readRemainingCredit(body: unknown): number | undefined {
  if (!isFields(body)) return undefined;
  const remaining = numberOf(body.remaining_usd, Number.NaN);
  return Number.isNaN(remaining) ? undefined : remaining;
}
