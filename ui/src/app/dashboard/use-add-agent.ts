// The add-agent flow: the main agent is asked, in a new chat, to create the
// agent; once the agent list shows it, it becomes active and is greeted.

import { useCallback, useEffect, useRef } from "react";
import type { NewAgent } from "@/components/add-agent-dialog";
import { readAgentList } from "@/lib/answers";
import { listAgents } from "@/lib/backend";
import { MAIN_CHAT_ID } from "@/lib/session-keys";
import type { AgentSummary } from "@/state";
import type { AppAction } from "@/state/actions";
import type { AppState } from "@/state/app-state";

export const SEND_DELAY_MS = 300;
export const GREETING_DELAY_MS = 500;
export const GREETING = "you are alive";

const normalise = (name: string) => name.toLowerCase().replace(/\s+/g, "");

export function addAgentMessage(agent: NewAgent, agents: AgentSummary[]): string {
  const lines = ["Create a new agent with these details:", `- Name: ${agent.name}`];
  if (agent.emoji) lines.push(`- Emoji: ${agent.emoji}`);
  if (agent.description) lines.push(`- Purpose: ${agent.description}`);
  const aware = agent.visibleTo.map((id) => {
    const known = agents.find((a) => a.id === id);
    return known?.name || id;
  });
  if (aware.length > 0) lines.push(`- Agents that should be aware of them: ${aware.join(", ")}`);
  return lines.join("\n");
}

export function mainAgentId(agents: AgentSummary[]): string {
  return agents.find((a) => a.id === "main")?.id ?? agents[0]?.id ?? "main";
}

export interface AddAgentInputs {
  getState: () => AppState;
  dispatch: (action: AppAction) => void;
  agents: AgentSummary[];
  onSendMessage?: (text?: string) => unknown;
  onShowChat: () => void;
}

export function useAddAgent({ getState, dispatch, agents, onSendMessage, onShowChat }: AddAgentInputs) {
  const pendingName = useRef<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const send = useRef(onSendMessage);
  send.current = onSendMessage;
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (ms: number, run: () => void) => timers.current.push(setTimeout(run, ms));

  const submit = useCallback(
    (agent: NewAgent) => {
      const all = getState().agents;
      dispatch({ type: "SET_ACTIVE_AGENT", agentId: mainAgentId(all) });
      dispatch({ type: "CREATE_CHAT" });
      onShowChat();
      const message = addAgentMessage(agent, all);
      pendingName.current = normalise(agent.name);
      later(SEND_DELAY_MS, () => void send.current?.(message));
    },
    [getState, dispatch, onShowChat],
  );

  useEffect(() => {
    const wanted = pendingName.current;
    if (!wanted) return;
    const created = agents.find((a) => a.id !== "main" && normalise(a.name || a.id) === wanted);
    if (!created) return;
    pendingName.current = null;
    dispatch({ type: "SET_ACTIVE_AGENT", agentId: created.id });
    onShowChat();
    later(GREETING_DELAY_MS, () => {
      dispatch({ type: "SET_ACTIVE_CHAT", chatId: MAIN_CHAT_ID });
      void send.current?.(GREETING);
    });
  }, [agents]); // eslint-disable-line react-hooks/exhaustive-deps

  return submit;
}

/**
 * Reloads the agent list whenever a chat turns from busy to idle: a reply may
 * have created an agent. An empty answer keeps the list as it is.
 */
export function useAgentListReload(chats: AppState["chats"], dispatch: (action: AppAction) => void) {
  const wasBusy = useRef(new Set<string>());
  useEffect(() => {
    const busyNow = new Set(Object.values(chats).filter((chat) => chat.busy).map((chat) => chat.id));
    const settled = [...wasBusy.current].some((id) => chats[id] && !busyNow.has(id));
    wasBusy.current = busyNow;
    if (!settled) return;
    listAgents().then(
      (answer) => {
        const agents = readAgentList(answer);
        if (agents.length > 0) dispatch({ type: "SET_AGENTS", agents });
      },
      () => undefined,
    );
  }, [chats, dispatch]);
}
