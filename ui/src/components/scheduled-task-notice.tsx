import { Clock, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";

export interface ScheduledJob {
  id: string;
  name?: string | null;
}

export interface ScheduledTaskNoticeProps {
  job: ScheduledJob | null;
  onDismiss: () => void;
  onClick: () => void;
}

/** Timings of the notice; one place so tests and the card agree. */
export const NOTICE_TIMING = { visibleMs: 8_000, slideMs: 300, clickDelayMs: 150 } as const;

/**
 * "New scheduled task": slides in at the top right, hides itself after a
 * while unless the pointer rests on it.
 */
export function ScheduledTaskNotice({ job, onDismiss, onClick }: ScheduledTaskNoticeProps) {
  const [shown, setShown] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const afterSlide = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The handlers may change on every render of the host; the timers call the latest.
  const handlers = useRef({ onDismiss, onClick });
  // Once a click or the timer has ended the notice, the pointer leaving the hidden
  // card must not start it again.
  const ended = useRef(false);
  handlers.current = { onDismiss, onClick };

  const stopTimer = () => {
    clearTimeout(hideTimer.current);
    hideTimer.current = undefined;
  };
  const slideOut = (then: () => void, delayMs: number) => {
    ended.current = true;
    stopTimer();
    setShown(false);
    clearTimeout(afterSlide.current);
    afterSlide.current = setTimeout(then, delayMs);
  };
  const startTimer = () => {
    stopTimer();
    if (ended.current) return;
    hideTimer.current = setTimeout(() => slideOut(() => handlers.current.onDismiss(), NOTICE_TIMING.slideMs), NOTICE_TIMING.visibleMs);
  };

  const jobKey = job ? job.id : null;
  useEffect(() => {
    setShown(false);
    ended.current = false;
    if (jobKey === null) return;
    // Start hidden for one frame so the card slides in.
    const frame = requestAnimationFrame(() => setShown(true));
    startTimer();
    return () => {
      cancelAnimationFrame(frame);
      stopTimer();
      clearTimeout(afterSlide.current);
    };
  }, [jobKey]);

  if (!job) return null;
  return (
    <div
      role="status"
      onMouseEnter={stopTimer}
      onMouseLeave={startTimer}
      onClick={() => slideOut(() => handlers.current.onClick(), NOTICE_TIMING.clickDelayMs)}
      style={{
        transform: shown ? "translateX(0)" : "translateX(120%)",
        opacity: shown ? 1 : 0,
        transition: `transform ${NOTICE_TIMING.slideMs}ms ease-out, opacity ${NOTICE_TIMING.slideMs}ms ease-out`,
      }}
      className="fixed top-4 right-4 z-[100] flex w-full max-w-80 cursor-pointer items-start gap-3 rounded-xl border border-line bg-white p-3 shadow-lg"
    >
      <Clock className="mt-0.5 h-5 w-5 shrink-0 text-accent" aria-hidden />
      {/* The card's click reaches the keyboard through this button (its click bubbles up). */}
      <button type="button" className="min-w-0 flex-1 text-left">
        <span className="block text-sm font-semibold text-ink">New scheduled task</span>
        <span className="block truncate text-sm text-ink">{job.name || job.id}</span>
        <span className="block text-xs text-ink-secondary">Click to view details</span>
      </button>
      <button
        type="button"
        aria-label="Dismiss"
        className="rounded-sm text-ink-tertiary hover:text-ink"
        onClick={(event) => {
          event.stopPropagation();
          slideOut(() => handlers.current.onDismiss(), NOTICE_TIMING.slideMs);
        }}
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}
