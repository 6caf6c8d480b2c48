import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { removeFakeBridge } from "./fake-bridge";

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
