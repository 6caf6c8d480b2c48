// Streamed text arrives in many small pieces; the page shows what arrived
// since the last frame in one update instead of painting once per piece.
// Every other action first lets the waiting pieces through, so the store sees
// all actions in the order they were dispatched.

import type { AppAction } from "@/state";

type Schedule = (flush: () => void) => void;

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
    for (const [chatId, delta] of ready) dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta });
  };
  return (action: AppAction) => {
    if (action.type === "APPEND_STREAMING_DELTA") {
      pending.set(action.chatId, (pending.get(action.chatId) ?? "") + action.delta);
      if (!scheduled) {
        scheduled = true;
        schedule(flush);
      }
      return;
    }
    if (pending.size > 0) flush();
    dispatch(action);
  };
}
