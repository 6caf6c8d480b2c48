// Messages far from the visible part of a long chat show their text plainly
// and turn into rendered Markdown as they come near: a chat of a thousand
// messages paints about as fast as its plain text. One observer serves the
// whole list.

import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

type Watch = (element: Element, onNear: () => void) => () => void;

interface NearView {
  watch: Watch;
  list: RefObject<HTMLElement | null>;
  /** The list follows its bottom: growth above needs no correction, the bottom is kept anyway. */
  pinned: () => boolean;
}

export const NearViewContext = createContext<NearView | null>(null);

/** How far outside the visible area a message already renders fully. */
const MARGIN = "1200px 0px";

export function useNearViewWatcher(list: RefObject<HTMLElement | null>, pinned: () => boolean): NearView {
  const observer = useRef<IntersectionObserver | null>(null);
  const callbacks = useRef(new Map<Element, () => void>());
  useEffect(() => () => observer.current?.disconnect(), []);
  return useMemo(() => {
    const watch: Watch = (element, onNear) => {
      if (typeof IntersectionObserver === "undefined" || !list.current) {
        onNear();
        return () => {};
      }
      observer.current ??= new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            if (!entry.isIntersecting) continue;
            observer.current?.unobserve(entry.target);
            const callback = callbacks.current.get(entry.target);
            callbacks.current.delete(entry.target);
            callback?.();
          }
        },
        { root: list.current, rootMargin: MARGIN, threshold: 0 },
      );
      callbacks.current.set(element, onNear);
      observer.current.observe(element);
      return () => {
        callbacks.current.delete(element);
        observer.current?.unobserve(element);
      };
    };
    return { watch, list, pinned };
  }, [list, pinned]);
}

/**
 * Whether the element is (or has been) near the visible area. When it grows
 * on turning near while it starts above the visible area, the list scrolls by
 * the same amount so that what the user reads stays where it is.
 */
export function useNearView(element: RefObject<HTMLElement | null>, eager: boolean): boolean {
  const context = useContext(NearViewContext);
  const [near, setNear] = useState(eager || context === null);
  const plainHeight = useRef(0);
  useEffect(() => {
    if (near || !context || !element.current) return;
    plainHeight.current = element.current.offsetHeight;
    return context.watch(element.current, () => setNear(true));
  }, [near, context, element]);
  useLayoutEffect(() => {
    const el = element.current;
    const list = context?.list.current;
    if (!near || !el || !list || !context || plainHeight.current === 0) return;
    const growth = el.offsetHeight - plainHeight.current;
    plainHeight.current = 0;
    if (growth === 0 || context.pinned()) return;
    if (el.getBoundingClientRect().top < list.getBoundingClientRect().top) list.scrollTop += growth;
  }, [near]); // eslint-disable-line react-hooks/exhaustive-deps
  return near;
}
