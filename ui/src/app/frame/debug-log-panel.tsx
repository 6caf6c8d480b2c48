// Debug mode's bar of live gateway log lines at the bottom of the window.

import { useEffect, useRef, useState } from "react";
import { callBackend } from "@/lib/backend";
import { listenAll } from "../setup/listen-all";

export const DEBUG_LOG_LINES = 1_000;
export const SNAPSHOT_LINES = 200;

const keepLast = (lines: string[]) => (lines.length > DEBUG_LOG_LINES ? lines.slice(-DEBUG_LOG_LINES) : lines);
const ignore = () => undefined;

export function DebugLogPanel() {
  const [open, setOpen] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const area = useRef<HTMLPreElement>(null);

  useEffect(
    () =>
      listenAll({
        "gateway-log-line": (payload) => {
          if (typeof payload === "string") setLines((current) => keepLast([...current, payload]));
        },
      }),
    [],
  );

  useEffect(() => {
    if (!open) return;
    callBackend<unknown>("read_gateway_log_snapshot", { lines: SNAPSHOT_LINES })
      .then((snapshot) => {
        if (!Array.isArray(snapshot) || snapshot.length === 0) return;
        const text = snapshot.filter((line): line is string => typeof line === "string");
        // Lines that arrived live are newer than any snapshot.
        setLines((current) => (current.length === 0 ? keepLast(text) : current));
      })
      .catch(ignore);
    callBackend("tail_gateway_logs").catch(ignore);
    return () => {
      callBackend("stop_gateway_log_tail").catch(ignore);
    };
  }, [open]);

  useEffect(() => {
    if (open && area.current) area.current.scrollTop = area.current.scrollHeight;
  }, [open, lines]);

  return (
    <section aria-label="Gateway logs" className="shrink-0 bg-zinc-900 text-zinc-100">
      <div className="flex items-center gap-3 px-4 py-1.5 text-xs">
        <button type="button" onClick={() => setOpen(!open)} className="flex flex-1 items-center gap-2 text-left focus-visible:outline-zinc-100">
          <span className="font-bold text-amber-400">DEBUG</span>
          <span>Gateway Logs</span>
          {lines.length > 0 ? <span className="text-zinc-400">({lines.length})</span> : null}
          <span className="ml-auto">{open ? "\u25BC" : "\u25B2"}</span>
        </button>
        {open ? (
          <button type="button" onClick={() => setLines([])} className="rounded px-2 py-0.5 hover:bg-zinc-700 focus-visible:outline-zinc-100">
            Clear
          </button>
        ) : null}
      </div>
      {open ? (
        // A tab stop of its own: the keyboard scrolls back through the lines.
        <pre
          ref={area}
          tabIndex={0}
          aria-label="Gateway log lines"
          className="h-48 overflow-auto px-4 pb-2 font-mono text-[11px] whitespace-pre-wrap focus-visible:outline-zinc-100 focus-visible:-outline-offset-2"
        >
          {lines.length > 0 ? lines.join("\n") : "Waiting for gateway logs..."}
        </pre>
      ) : null}
    </section>
  );
}
