// A long chat draws only its newest messages at first; older ones join in
// steps as the user scrolls up to them, and what the user reads stays where
// it is. A few messages arriving at once (a send, a reply) join the drawn
// ones; a whole history arriving at once stays above until scrolled to.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** Messages drawn at first, and added with each step up. */
export const WINDOW_STEP = 50;
/** How far above the visible area the next step is already drawn. */
const MARGIN = "1200px 0px 0px 0px";

/** Where an element shows, from the top of the list's visible part. */
const offsetIn = (list: HTMLElement, element: Element) =>
  element.getBoundingClientRect().top - list.getBoundingClientRect().top;

/**
 * The first drawn message and where it shows, taken before messages are put
 * above it. Messages below it may grow in the same update, so the whole
 * list's height would mislead.
 */
export interface ScrollAnchor {
  element: Element;
  offset: number;
}

export function takeAnchor(list: HTMLElement, messages: HTMLElement | null): ScrollAnchor | null {
  const first = messages?.firstElementChild;
  return first ? { element: first, offset: offsetIn(list, first) } : null;
}

/** Scrolls the list so that the anchor's message shows where it did. */
export function restoreAnchor(list: HTMLElement, anchor: ScrollAnchor): void {
  if (anchor.element.isConnected) list.scrollTop += offsetIn(list, anchor.element) - anchor.offset;
}

interface Shown {
  chatKey: string;
  count: number;
  /** How many of the newest messages are drawn. */
  newest: number;
}

/**
 * The index of the first message to draw, and the marker that draws more
 * when it comes near the visible part of `list`. `messages` holds the drawn
 * messages, first to last.
 */
export function useMessageWindow(
  chatKey: string,
  count: number,
  list: RefObject<HTMLElement | null>,
  messages: RefObject<HTMLElement | null>,
) {
  const [shown, setShown] = useState<Shown>({ chatKey, count, newest: WINDOW_STEP });
  let current = shown;
  if (shown.chatKey !== chatKey) {
    current = { chatKey, count, newest: WINDOW_STEP };
  } else if (shown.count !== count) {
    const added = count - shown.count;
    current = { chatKey, count, newest: added > 0 && added <= WINDOW_STEP ? shown.newest + added : shown.newest };
  }
  if (current !== shown) setShown(current);
  const start = Math.max(0, count - current.newest);

  const marker = useRef<HTMLDivElement | null>(null);
  const anchor = useRef<ScrollAnchor | null>(null);
  useEffect(() => {
    const root = list.current;
    const target = marker.current;
    if (!root || !target || start === 0 || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        observer.disconnect();
        anchor.current = takeAnchor(root, messages.current);
        setShown((s) => ({ ...s, newest: s.newest + WINDOW_STEP }));
      },
      { root, rootMargin: MARGIN, threshold: 0 },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [list, messages, start]);

  // Messages drawn above keep the ones below where they were on screen.
  useLayoutEffect(() => {
    const el = list.current;
    const taken = anchor.current;
    anchor.current = null;
    if (el && taken) restoreAnchor(el, taken);
  }, [list, start]);

  return { start, marker };
}
