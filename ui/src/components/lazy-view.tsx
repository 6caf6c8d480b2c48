// A screen the window does not show at start, loaded the first time it is
// drawn: its code stays out of the page (and out of its memory) until then.
// Nothing shows in its place for the moment the chunk takes to arrive.

import { lazy, Suspense, type ComponentProps, type ComponentType, type JSX } from "react";

export function lazyView<C extends ComponentType<any>>(load: () => Promise<C>): (props: ComponentProps<C>) => JSX.Element {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function LazyView(props: ComponentProps<C>) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
