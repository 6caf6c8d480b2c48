// Messages far from the visible part of a long chat show their text plainly
// and turn into rendered Markdown as they come near: a chat of a thousand
// messages paints about as fast as its plain text. One observer serves the
// whole list, and one more tells the parts of a long reply when they have
// gone far from view again (see useFarGeneration).

import { createContext, startTransition, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";

type Watch = (element: Element, onNear: () => void) => () => void;
type WatchFar = (element: Element, onFar: () => void, near: boolean) => () => void;

interface NearView {
  watch: Watch;
  /**
   * Calls `onFar` each time the element, having been near the visible area,
   * goes far from it; `near`: it may have been near already (drawn at once).
   */
  watchFar: WatchFar;
  list: RefObject<HTMLElement | null>;
  /** The list follows its bottom: growth above needs no correction, the bottom is kept anyway. */
  pinned: () => boolean;
}

export const NearViewContext = createContext<NearView | null>(null);

/** How far outside the visible area a message already renders fully. */
const MARGIN = "1200px 0px";
/** How far outside the visible area a part of a long reply keeps what the engine laid out for it. */
const FAR_MARGIN = "3600px 0px";

export function useNearViewWatcher(list: RefObject<HTMLElement | null>, pinned: () => boolean): NearView {
  const observer = useRef<IntersectionObserver | null>(null);
  const callbacks = useRef(new Map<Element, () => void>());
  const farObserver = useRef<IntersectionObserver | null>(null);
  /** The elements watched for going far, and whether each is near now. */
  const farCallbacks = useRef(new Map<Element, { onFar: () => void; near: boolean }>());
  useEffect(
    () => () => {
      observer.current?.disconnect();
      farObserver.current?.disconnect();
    },
    [],
  );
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
    const watchFar: WatchFar = (element, onFar, near) => {
      if (typeof IntersectionObserver === "undefined" || !list.current) return () => {};
      farObserver.current ??= new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const watched = farCallbacks.current.get(entry.target);
            if (!watched) continue;
            const wasNear = watched.near;
            watched.near = entry.isIntersecting;
            if (wasNear && !entry.isIntersecting) watched.onFar();
          }
        },
        { root: list.current, rootMargin: FAR_MARGIN, threshold: 0 },
      );
      farCallbacks.current.set(element, { onFar, near });
      farObserver.current.observe(element);
      return () => {
        farCallbacks.current.delete(element);
        farObserver.current?.unobserve(element);
      };
    };
    return { watch, watchFar, list, pinned };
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

/**
 * A number that goes up each time the element, having been near the visible
 * area, goes far from it again (while `enabled`). Keyed on it, the element's
 * content is made anew there. The engine keeps all it laid out for an element
 * laid out only in view, once it was in view, for as long as the content
 * lives: 7 MB of plain text in parts, each in view once, kept about 145 MB so,
 * where the same parts never laid out kept 7 MB. The element itself stays,
 * with the size it was last laid out at, and content made anew while it is
 * far is not laid out until it comes near again. Content the user's selection
 * is in stays as it is. An element drawn at once (a reply streaming in)
 * counts as near from the start: it may have been laid out before it was
 * first seen far.
 */
export function useFarGeneration(element: RefObject<HTMLElement | null>, enabled: boolean, drawnAtOnce: boolean): number {
  const context = useContext(NearViewContext);
  const [generation, setGeneration] = useState(0);
  const atOnce = useRef(drawnAtOnce);
  atOnce.current = drawnAtOnce;
  useEffect(() => {
    const el = element.current;
    if (!enabled || !context || !el) return;
    const far = () => {
      // A selection in the content would lose its ends with the nodes they are in.
      const selection = document.getSelection();
      for (let i = 0; selection && i < selection.rangeCount; i += 1) {
        if (selection.getRangeAt(i).intersectsNode(el)) return;
      }
      // Nothing on screen changes: the work yields to what the user sees.
      startTransition(() => setGeneration((n) => n + 1));
    };
    return context.watchFar(el, far, atOnce.current);
  }, [enabled, context, element]);
  return generation;
}
