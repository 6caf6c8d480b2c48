// The window's own operations the page may use (title, focus); in a plain
// browser they do nothing.

import { shellBridge } from "./bridge";

export async function setWindowTitle(title: string): Promise<void> {
  try {
    await shellBridge()?.window?.setTitle?.(title);
  } catch {
    // A title is cosmetic.
  }
}

/** Brings the application window to the front; nothing happens without the shell. */
export async function focusWindow(): Promise<void> {
  await shellBridge()?.window?.setFocus?.();
}
