// The data the dashboard loads for the tabs it hosts. Every loader ignores
// its own failures, and every poll or listener lives only while its condition
// holds: an answer arriving after that is dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { callBackend, errorText, getAppVersion, type CommandResult } from "@/lib/backend";
import { fetchCredit } from "@/lib/account/account-client";
import type { UsageSummary } from "@/lib/gateway";
import { readCustomSkills, readGatewaySkills } from "../skills/skill-answers";
import type { AppState } from "@/state";
import type { Health } from "./header";

export const HEALTH_POLL_MS = 60_000;
export const CREDIT_POLL_MS = 60_000;
export const MAILBOX_POLL_MS = 10_000;
export const SKILLS_SYNCED_EVENT = "mossling:skills-synced";

const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** Keeps the latest value of a prop for callbacks that outlive a render. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function useHealth() {
  const [health, setHealth] = useState<Health>("checking");
  const alive = useRef(true);
  const check = useCallback(() => {
    setHealth("checking");
    callBackend<CommandResult>("run_tidewell_health").then(
      (result) => alive.current && setHealth(result?.exit_code === 0 ? "ok" : "error"),
      () => alive.current && setHealth("error"),
    );
  }, []);
  useEffect(() => {
    alive.current = true;
    check();
    const timer = setInterval(check, HEALTH_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [check]);
  return { health, check };
}

export function useVersions(inApp: boolean) {
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [gatewayVersion, setGatewayVersion] = useState<string | null>(null);
  useEffect(() => {
    let gone = false;
    getAppVersion().then(
      (version) => !gone && setAppVersion(typeof version === "string" && version !== "" ? version : null),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, []);
  useEffect(() => {
    if (!inApp) return;
    let gone = false;
    callBackend<string | null>("get_tidewell_version").then(
      (version) => !gone && setGatewayVersion(typeof version === "string" && version.trim() !== "" ? version : null),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [inApp]);
  return { appVersion, gatewayVersion };
}

export function useUsage(inApp: boolean, gatewayFetchUsage: (() => Promise<UsageSummary | null>) | undefined) {
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [loading, setLoading] = useState(false);
  const fetchRef = useLatest(gatewayFetchUsage);
  const alive = useRef(false);
  // Only the latest load counts: an earlier one finishing late never overwrites it.
  const latest = useRef(0);
  const reload = useCallback(async () => {
    const load = ++latest.current;
    const current = () => alive.current && load === latest.current;
    setLoading(true);
    try {
      const fromGateway = fetchRef.current ? await fetchRef.current().catch(() => null) : null;
      const next = fromGateway ?? (await callBackend<UsageSummary>("get_usage_summary").catch(() => null));
      if (current() && next && typeof next === "object") setSummary(next);
    } finally {
      if (current()) setLoading(false);
    }
  }, [fetchRef]);
  // The gateway's figures can come only once it is connected: that loads them again.
  const connected = gatewayFetchUsage !== undefined;
  useEffect(() => {
    if (!inApp) return;
    alive.current = true;
    void reload();
    const onFocus = () => void reload();
    window.addEventListener("focus", onFocus);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [inApp, connected, reload]);
  return { summary, loading, reload };
}

function useList() {
  const [items, setItems] = useState<unknown[]>([]);
  const [loading, setLoading] = useState(false);
  return { items, setItems, loading, setLoading };
}

/** Gateway skills, hub skills and the active agent's own skills. */
export function useSkills(inApp: boolean, activeAgentId: string) {
  const gateway = useList();
  const hub = useList();
  const agent = useList();
  const alive = useRef(false);
  const agentRef = useLatest(activeAgentId);
  // Each list's latest load, by its command: a slow one answering after a
  // newer one (the reload after an install crossing a sync's) never puts the
  // older list back.
  const latest = useRef(new Map<string, number>());

  const load = useCallback(
    (
      command: string,
      read: (answer: unknown) => unknown[],
      setItems: (items: unknown[]) => void,
      setLoading: (loading: boolean) => void,
      args?: Record<string, unknown>,
      stillWanted: () => boolean = () => true,
    ) => {
      const number = (latest.current.get(command) ?? 0) + 1;
      latest.current.set(command, number);
      setLoading(true);
      callBackend<unknown>(command, args)
        .then(read, () => [])
        .then((items) => {
          if (!alive.current || !stillWanted() || latest.current.get(command) !== number) return;
          setItems(items);
          setLoading(false);
        });
    },
    [],
  );
  const { setItems: setGateway, setLoading: setGatewayLoading } = gateway;
  const { setItems: setHub, setLoading: setHubLoading } = hub;
  const { setItems: setAgent, setLoading: setAgentLoading } = agent;
  const reloadGateway = useCallback(() => load("list_skills", readGatewaySkills, setGateway, setGatewayLoading), [load, setGateway, setGatewayLoading]);
  const reloadHub = useCallback(() => load("list_custom_skills", readCustomSkills, setHub, setHubLoading), [load, setHub, setHubLoading]);
  const reloadAgent = useCallback(() => {
    const agentId = agentRef.current;
    load("list_agent_skills", readCustomSkills, setAgent, setAgentLoading, { agentId }, () => agentRef.current === agentId);
  }, [load, agentRef, setAgent, setAgentLoading]);

  useEffect(() => {
    if (!inApp) return;
    alive.current = true;
    reloadGateway();
    reloadHub();
    const onSynced = () => {
      reloadGateway();
      reloadHub();
      reloadAgent();
    };
    window.addEventListener(SKILLS_SYNCED_EVENT, onSynced);
    return () => {
      alive.current = false;
      window.removeEventListener(SKILLS_SYNCED_EVENT, onSynced);
    };
  }, [inApp, reloadGateway, reloadHub, reloadAgent]);

  useEffect(() => {
    if (inApp) reloadAgent();
  }, [inApp, activeAgentId, reloadAgent]);

  return {
    skills: gateway.items,
    skillsLoading: gateway.loading,
    reloadSkills: reloadGateway,
    customSkills: hub.items,
    customSkillsLoading: hub.loading,
    reloadCustomSkills: reloadHub,
    agentSkills: agent.items,
    agentSkillsLoading: agent.loading,
    reloadAgentSkills: reloadAgent,
  };
}

/** `remaining_usd` of the account's credit, or undefined while unknown. */
export function useCredit(inApp: boolean, token: string | null, refreshTrigger: number) {
  const [credit, setCredit] = useState<unknown>(undefined);
  const alive = useRef(false);
  const load = useCallback((withToken: string) => {
    fetchCredit(withToken).then(
      (remaining) => alive.current && setCredit(remaining),
      () => undefined,
    );
  }, []);
  useEffect(() => {
    if (!inApp || !token) {
      setCredit(undefined);
      return;
    }
    alive.current = true;
    load(token);
    const timer = setInterval(() => load(token), CREDIT_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
    };
  }, [inApp, token, load]);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    if (inApp && token) load(token);
  }, [refreshTrigger]); // eslint-disable-line react-hooks/exhaustive-deps
  return credit;
}

export interface MailboxThread {
  id: string;
  from_agent: string;
  to_agent: string;
  topic: string;
  session_key: string;
  status: string;
  updated_at: number;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

/** Missing or null fields read as empty text or 0, so no view trips on them. */
export function normaliseThreads(value: unknown): MailboxThread[] {
  return asList<Record<string, unknown>>(value)
    .filter((thread) => thread !== null && typeof thread === "object")
    .map((thread) => ({
      id: text(thread.id),
      from_agent: text(thread.from_agent),
      to_agent: text(thread.to_agent),
      topic: text(thread.topic),
      session_key: text(thread.session_key),
      status: text(thread.status),
      updated_at: typeof thread.updated_at === "number" && Number.isFinite(thread.updated_at) ? thread.updated_at : 0,
    }));
}

export function useMailbox(shown: boolean) {
  const [threads, setThreads] = useState<MailboxThread[]>([]);
  // Why the list could not be read (a mailbox answer too large to show): said, never shown as no threads.
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const alive = useRef(false);
  // Only the latest load counts: a slow one finishing after the poll's next
  // never puts the older list back.
  const latest = useRef(0);
  const reload = useCallback(async () => {
    const load = ++latest.current;
    setLoading(true);
    const next = await callBackend<unknown>("list_mailbox_threads").then(
      (value) => ({ threads: normaliseThreads(value), error: null }),
      (failure: unknown) => ({ threads: [], error: errorText(failure) }),
    );
    if (!alive.current || load !== latest.current) return;
    setThreads(next.threads);
    setError(next.error);
    setLoading(false);
  }, []);
  useEffect(() => {
    if (!shown) return;
    alive.current = true;
    void reload();
    const timer = setInterval(() => void reload(), MAILBOX_POLL_MS);
    return () => {
      alive.current = false;
      clearInterval(timer);
      setLoading(false);
    };
  }, [shown, reload]);
  return { threads, error, loading, reload };
}

export const inApplicationMode = (state: Pick<AppState, "appMode">) => state.appMode === "app";
