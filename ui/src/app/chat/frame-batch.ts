// Streamed text arrives in many small pieces; the page shows what arrived
// since the last frame in one update instead of painting once per piece.
// Every other action first lets the waiting pieces through, so the store sees
// all actions in the order they were dispatched; while pieces wait, an action
// that would change nothing once they are through is left out instead (the
// store ends the same). Each piece of a reply comes with its phase, mostly the
// one the chat has already: letting the pieces through for it would draw once
// a piece again, and each drawing costs a render of all that reads the store.
// The pieces go in as a transition: their drawing yields to the page between
// components instead of holding it for the whole reply, and a later
// transition waits for the one being drawn instead of starting it over.

import { startTransition } from "react";
import { flatten } from "@/lib/text-pieces";
import { appReducer, type AppAction, type AppState, type SenderPieces } from "@/state";

type Schedule = (flush: () => void) => void;

/**
 * The longest pieces wait for a frame. A display that is slow to show frames
 * (a window drawn without a graphics card) would otherwise hand the page
 * large batches at long intervals, each a long drawing that holds the page.
 */
export const PIECE_WAIT_MS = 40;

/**
 * The shortest time between two drawings of streamed pieces. Each drawing
 * costs the engine a layout and a paint of the growing reply whatever it
 * adds; drawn every frame at full speed, those leave the page no time
 * between them. Twenty drawings a second still read as a steady stream.
 */
export const DRAW_INTERVAL_MS = 50;

/**
 * Past 2.5 MB, the time between two drawings grows with the streamed text:
 * one millisecond for every so many characters (400 ms at 20 MB). Each
 * drawing of a long reply costs the engine a visit of every part of it drawn
 * so far (see inViewRunSize); at a fixed pace a fast reply of many megabytes
 * would spend the page's time on those visits alone.
 */
export const DRAW_CHARS_PER_MS = 50_000;

/** The shortest time between two drawings of a streamed text of `chars` characters. */
export const drawInterval = (chars: number) => Math.max(DRAW_INTERVAL_MS, chars / DRAW_CHARS_PER_MS);

/** The longest streamed text of any chat: what the next drawing reads. */
function longestStream(state: AppState): number {
  let most = 0;
  for (const chat of Object.values(state.chats)) most = Math.max(most, chat.streamingText.length);
  return most;
}

/** The deltas of a chat waiting for the next drawing, and their sender's pieces while they all go on from each other. */
interface Waiting {
  delta: string;
  pieces?: SenderPieces;
}

/** `waiting` and then the next delta: its sender's pieces hold them all only while each delta's pieces go on from the last one's. */
function joined(waiting: Waiting | undefined, delta: string, pieces: SenderPieces | undefined): Waiting {
  if (waiting === undefined) return { delta, pieces };
  const chained = waiting.pieces && pieces?.from === waiting.pieces.to ? { from: waiting.pieces.from, to: pieces.to } : undefined;
  return { delta: waiting.delta + delta, pieces: chained };
}

function pacedFrames(streamed: () => number): Schedule {
  let drawnAt = -Infinity;
  return (flush) => {
    let done = false;
    const once = () => {
      if (done) return;
      done = true;
      drawnAt = performance.now();
      flush();
    };
    const frame = () => {
      // A hidden window gets no frames; its pieces still go through soon.
      if (typeof requestAnimationFrame === "function" && !document.hidden) requestAnimationFrame(once);
      setTimeout(once, PIECE_WAIT_MS);
    };
    const wait = drawnAt + drawInterval(streamed()) - performance.now();
    if (wait > 0) setTimeout(frame, wait);
    else frame();
  };
}

export function frameBatched(
  dispatch: (action: AppAction) => void,
  getState: () => AppState,
  schedule: Schedule = pacedFrames(() => longestStream(getState())),
) {
  let pending = new Map<string, Waiting>();
  let scheduled = false;
  const flush = () => {
    scheduled = false;
    const ready = pending;
    pending = new Map();
    startTransition(() => {
      // Each delta goes in as one string, not as the many pieces it was made of.
      for (const [chatId, { delta, pieces }] of ready) {
        dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta: flatten(delta), pieces });
      }
    });
  };
  /** The store as it will be once the waiting pieces are through. */
  const withPending = () => {
    let state = getState();
    for (const [chatId, { delta, pieces }] of pending) {
      state = appReducer(state, { type: "APPEND_STREAMING_DELTA", chatId, delta, pieces });
    }
    return state;
  };
  return (action: AppAction) => {
    if (action.type === "APPEND_STREAMING_DELTA") {
      pending.set(action.chatId, joined(pending.get(action.chatId), action.delta, action.pieces));
      if (!scheduled) {
        scheduled = true;
        schedule(flush);
      }
      return;
    }
    if (pending.size > 0) {
      const state = withPending();
      if (action.type !== "CREATE_CHAT" && appReducer(state, action) === state) return;
      flush();
    }
    dispatch(action);
  };
}
