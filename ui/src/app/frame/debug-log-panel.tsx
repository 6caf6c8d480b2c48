// Debug mode's bar of live gateway log lines at the bottom of the window.

import { useEffect, useRef, useState } from "react";
import { callBackend } from "@/lib/backend";
import { listenAll } from "../setup/listen-all";

export const DEBUG_LOG_LINES = 1_000;
/** The most text kept besides: a line may be 64 KiB, and 1,000 of them would be drawn whole at every change. */
export const DEBUG_LOG_CHARS = 1 << 20;
export const SNAPSHOT_LINES = 200;
/** Lines that arrive together are drawn together, at most this often. */
export const DEBUG_LOG_BATCH_MS = 50;

/** The newest lines, at most DEBUG_LOG_LINES of them and DEBUG_LOG_CHARS together (the newest always). */
function keepLast(lines: string[]): string[] {
  let start = Math.max(0, lines.length - DEBUG_LOG_LINES);
  let size = 0;
  for (let i = lines.length - 1; i >= start; i--) {
    size += lines[i].length + 1;
    if (size > DEBUG_LOG_CHARS && i < lines.length - 1) {
      start = i + 1;
      break;
    }
  }
  return start === 0 ? lines : lines.slice(start);
}
const ignore = () => undefined;

export function DebugLogPanel() {
  const [open, setOpen] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const area = useRef<HTMLPreElement>(null);
  // A flood of lines (a gateway that logs in a loop) is drawn a batch at a
  // time, not once per line: the page stays usable.
  const arrived = useRef<string[]>([]);
  const flush = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const unlisten = listenAll({
      "gateway-log-line": (payload) => {
        if (typeof payload !== "string") return;
        arrived.current.push(payload);
        if (arrived.current.length > 2 * DEBUG_LOG_LINES) arrived.current = keepLast(arrived.current);
        if (flush.current !== null) return;
        flush.current = setTimeout(() => {
          flush.current = null;
          const batch = arrived.current;
          arrived.current = [];
          setLines((current) => keepLast(current.concat(batch)));
        }, DEBUG_LOG_BATCH_MS);
      },
    });
    return () => {
      unlisten();
      if (flush.current !== null) clearTimeout(flush.current);
      flush.current = null;
    };
  }, []);

  useEffect(() => {
    if (!open) return;
    callBackend<unknown>("read_gateway_log_snapshot", { lines: SNAPSHOT_LINES })
      .then((snapshot) => {
        if (!Array.isArray(snapshot) || snapshot.length === 0) return;
        const text = snapshot.filter((line): line is string => typeof line === "string");
        // Lines that arrived live (drawn or about to be) are newer than any snapshot.
        setLines((current) => (current.length === 0 && arrived.current.length === 0 ? keepLast(text) : current));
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
          <button
            type="button"
            onClick={() => {
              arrived.current = [];
              setLines([]);
            }}
            className="rounded px-2 py-0.5 hover:bg-zinc-700 focus-visible:outline-zinc-100">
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
