// Scheduled-task data for the cron tab, kept fresh in the background, and the
// notice of a job that appeared while the tab was not shown.
//
// The tab's load and the background fetch write different fields: only the
// tab's load touches runs and the error text.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "@/lib/backend";
import type { CronData } from "@/lib/gateway";
import type { CronJob, CronRunEntry } from "./calendar/cron-types";
import { useLatest } from "./use-dashboard-data";

export const CRON_BACKGROUND_POLL_MS = 15_000;
export const CRON_NOT_CONNECTED = "Connect to Tidewell to load scheduled tasks.";

export interface ScheduledTasksInputs {
  inApp: boolean;
  cronShown: boolean;
  fetchCron: (() => Promise<CronData>) | undefined;
  cronEventCounter: number;
  activeAgentId: string;
}

const idOf = (job: CronJob) => (typeof job?.id === "string" ? job.id : "");

/** The first job, in list order, whose id the previous list did not have. */
export function firstNewJob(previous: CronJob[], next: CronJob[]): CronJob | null {
  const known = new Set(previous.map(idOf));
  return next.find((job) => idOf(job) !== "" && !known.has(idOf(job))) ?? null;
}

/** The active agent's jobs (no agent means "main") and the runs of those jobs. */
export function jobsOfAgent(jobs: CronJob[], runs: CronRunEntry[], agentId: string) {
  const mine = jobs.filter((job) => (typeof job.agentId === "string" && job.agentId !== "" ? job.agentId : "main") === agentId);
  const ids = new Set(mine.map(idOf));
  return { jobs: mine, runs: runs.filter((run) => typeof run.jobId === "string" && ids.has(run.jobId)) };
}

export function useScheduledTasks({ inApp, cronShown, fetchCron, cronEventCounter, activeAgentId }: ScheduledTasksInputs) {
  const [status, setStatus] = useState<Record<string, unknown> | null>(null);
  const [jobs, setJobs] = useState<CronJob[] | null>(null);
  const [runs, setRuns] = useState<CronRunEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [noticeJob, setNoticeJob] = useState<CronJob | null>(null);
  const [highlightJobId, setHighlightJobId] = useState<string | null>(null);
  const fetchRef = useLatest(fetchCron);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const loadForTab = useCallback(async () => {
    setLoading(true);
    setError(null);
    const fetch = fetchRef.current;
    if (!fetch) {
      setStatus(null);
      setJobs([]);
      setRuns([]);
      setError(CRON_NOT_CONNECTED);
      setLoading(false);
      return;
    }
    try {
      const data = await fetch();
      if (!mounted.current) return;
      setStatus(data.status ?? null);
      setJobs((data.jobs ?? []) as CronJob[]);
      setRuns((data.runs ?? []) as CronRunEntry[]);
    } catch (failure) {
      if (!mounted.current) return;
      setStatus(null);
      setJobs([]);
      setRuns([]);
      setError(`Couldn't load scheduled tasks: ${errorText(failure)}`);
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [fetchRef]);

  useEffect(() => {
    if (!inApp || !cronShown) return;
    void loadForTab();
    const onFocus = () => void loadForTab();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [inApp, cronShown, loadForTab]);

  // The background fetch belongs to "in the app with a connection"; answers
  // from an earlier connection are dropped.
  const connected = inApp && fetchCron !== undefined;
  const generation = useRef(0);
  const fetchInBackground = useCallback(() => {
    const fetch = fetchRef.current;
    if (!fetch) return;
    const mine = generation.current;
    fetch().then(
      (data) => {
        if (!mounted.current || generation.current !== mine) return;
        setJobs((data.jobs ?? []) as CronJob[]);
        setStatus(data.status ?? null);
      },
      () => undefined,
    );
  }, [fetchRef]);
  const jobsKnown = jobs !== null;
  useEffect(() => {
    if (!connected) return;
    if (!jobsKnown) fetchInBackground();
    return () => {
      generation.current += 1;
    };
  }, [connected]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!connected || cronShown) return;
    const timer = setInterval(fetchInBackground, CRON_BACKGROUND_POLL_MS);
    return () => clearInterval(timer);
  }, [connected, cronShown, fetchInBackground]);
  const firstCounter = useRef(true);
  useEffect(() => {
    if (firstCounter.current) {
      firstCounter.current = false;
      return;
    }
    if (connected) fetchInBackground();
  }, [cronEventCounter]); // eslint-disable-line react-hooks/exhaustive-deps

  const previousJobs = useRef<CronJob[] | null>(null);
  const cronShownRef = useLatest(cronShown);
  useEffect(() => {
    if (jobs === null) return;
    const previous = previousJobs.current;
    previousJobs.current = jobs;
    if (previous === null || cronShownRef.current) return;
    const added = firstNewJob(previous, jobs);
    if (added) setNoticeJob(added);
  }, [jobs, cronShownRef]);

  const filtered = useMemo(() => jobsOfAgent(jobs ?? [], runs, activeAgentId), [jobs, runs, activeAgentId]);

  return {
    status,
    jobs: filtered.jobs,
    runs: filtered.runs,
    loading,
    error,
    reload: loadForTab,
    noticeJob,
    dismissNotice: () => setNoticeJob(null),
    highlightJobId,
    highlight: (jobId: string) => setHighlightJobId(jobId),
    clearHighlight: () => setHighlightJobId(null),
  };
}
