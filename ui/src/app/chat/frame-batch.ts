// Streamed text arrives in many small pieces; the page shows what arrived
// since the last frame in one update instead of painting once per piece.
// Every other action first lets the waiting pieces through, so the store sees
// all actions in the order they were dispatched.
//
// The chat view draws streamed text in the background. A new piece while it
// draws would start that drawing over, and pieces coming faster than the
// view draws would keep it from ever finishing; so the next pieces wait until
// the view has drawn the last ones (or, with no view drawing them, a moment).

import type { AppAction } from "@/state";

type Schedule = (flush: () => void) => void;

/** How long pieces wait for a view to draw the last ones before they go through anyway. */
export const DRAW_WAIT_MS = 250;

const pace = { drawing: false, resume: null as (() => void) | null, timer: null as ReturnType<typeof setTimeout> | null };

/** Runs `flush` once the view has drawn the pieces it was last given. */
function whenDrawn(flush: () => void): void {
  if (!pace.drawing) return flush();
  pace.resume = flush;
  pace.timer ??= setTimeout(streamDrawn, DRAW_WAIT_MS);
}

/** The view has drawn the streamed text the store holds: the next pieces may go. */
export function streamDrawn(): void {
  pace.drawing = false;
  if (pace.timer !== null) clearTimeout(pace.timer);
  pace.timer = null;
  const resume = pace.resume;
  pace.resume = null;
  resume?.();
}

const nextFrame: Schedule = (flush) => {
  // A hidden window gets no frames; its pieces still go through soon.
  if (typeof requestAnimationFrame === "function" && !document.hidden) requestAnimationFrame(flush);
  else setTimeout(flush, 50);
};

export function frameBatched(dispatch: (action: AppAction) => void, schedule: Schedule = nextFrame) {
  let pending = new Map<string, string>();
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    const ready = pending;
    pending = new Map();
    if (ready.size > 0) pace.drawing = true;
    for (const [chatId, delta] of ready) dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta });
  };
  return (action: AppAction) => {
    if (action.type === "APPEND_STREAMING_DELTA") {
      pending.set(action.chatId, (pending.get(action.chatId) ?? "") + action.delta);
      if (!scheduled) {
        scheduled = true;
        schedule(() => whenDrawn(flush));
      }
      return;
    }
    if (pending.size > 0) flush();
    dispatch(action);
  };
}
