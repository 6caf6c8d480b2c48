import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { removeFakeBridge } from "./fake-bridge";

// findBy* and waitFor end as soon as what they wait for shows; a longer limit
// only matters on a loaded machine, where one second is not always enough.
configure({ asyncUtilTimeout: 5_000 });

afterEach(() => {
  cleanup();
  removeFakeBridge();
});

// jsdom has no layout; the primitives only need the observer to exist.
if (typeof globalThis.ResizeObserver === "undefined") {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
