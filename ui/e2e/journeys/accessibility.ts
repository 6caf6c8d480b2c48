// Accessibility checks of what a page shows: the axe-core scan (every rule of
// WCAG 2.0 and 2.1 A and AA and the best practices, none left out) and a Tab
// walk that checks every visible, enabled control is reached and draws a focus
// indicator with at least 3:1 contrast against what lies behind it.

import AxeBuilder from "@axe-core/playwright";
import type { Page } from "playwright-core";
import { FOCUS_PROBE, type FocusProbe } from "./focus-probe";

export const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"];
/** What a focus indicator needs against the colours next to it. */
export const MIN_RING_CONTRAST = 3;

/** Serious and critical findings of the scan, one line each per distinct finding. */
export async function axeFindings(page: Page, within?: string): Promise<string[]> {
  const builder = new AxeBuilder({ page }).withTags(AXE_TAGS);
  const results = await (within ? builder.include(within) : builder).analyze();
  const bad = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  return bad.map((v) => {
    // The same colours on many chips are one finding.
    const seen = new Map<string, string>();
    for (const n of v.nodes) {
      const why = (n.failureSummary ?? "").split("\n").slice(1).join(" ").trim();
      if (!seen.has(why)) seen.set(why, `${n.target.join(" ")}: ${why}`);
    }
    return `${v.id} (${v.impact}): ${v.help}\n    ${[...seen.values()].slice(0, 10).join("\n    ")}`;
  });
}

/** One stop of the Tab walk: the control and the best contrast its focus indicator reaches (null: none drawn). */
export interface FocusStop {
  id: string;
  what: string;
  contrast: number | null;
  /** Where a weak indicator was measured. */
  detail: string;
}

export interface FocusWalk {
  /** Visible, enabled controls that Tab never reached. */
  unreached: string[];
  stops: FocusStop[];
}

// The page's probe; these run in the page, so each names it in full.
type Probed = Window & { __focusProbe?: FocusProbe };
const installProbe = (page: Page) => page.evaluate(FOCUS_PROBE);
const markControls = (page: Page) => page.evaluate(() => (window as Probed).__focusProbe!.markControls());
const readFocus = (page: Page) => page.evaluate(() => (window as Probed).__focusProbe!.readFocus());

/**
 * Presses Tab from where focus is until it comes round again, and reports
 * which controls it never reached and what indicator each stop drew.
 */
export async function walkFocus(page: Page): Promise<FocusWalk> {
  await installProbe(page);
  const controls = await markControls(page);
  const stops: FocusStop[] = [];
  const seen = new Set<string>();
  const keep = ({ id, what, contrast, detail }: FocusStop) => stops.push({ id, what, contrast, detail });
  // The walk starts where focus is (a field being edited, a dialog's first
  // field): moving it elsewhere first could end what the screen shows. Focus
  // a click left behind shows no ring, rightly; Tab comes round to it later.
  const start = await readFocus(page);
  if (start !== null && start.tabStop && start.keyboard) {
    seen.add(start.id);
    keep(start);
  }
  let idle = 0;
  for (let press = 0; press < controls.length * 2 + 10; press++) {
    await page.keyboard.press("Tab");
    const stop = await readFocus(page);
    if (stop === null || !stop.tabStop) {
      // Past the end of the page, or kept in a list that owns the keys: twice ends the walk.
      if (++idle > 1) break;
      continue;
    }
    if (seen.has(stop.id)) break;
    seen.add(stop.id);
    keep(stop);
    idle = 0;
  }
  const unreached = controls.filter((c) => !seen.has(c.id)).map((c) => c.what);
  return { unreached, stops };
}

/** The walk's problems as lines: unreached controls and weak or missing indicators. */
export function focusProblems(walk: FocusWalk): string[] {
  const weak = walk.stops
    .filter((s) => s.contrast === null || s.contrast < MIN_RING_CONTRAST)
    .map((s) => `${s.what}: ${s.contrast === null ? "no focus indicator" : `indicator contrast ${s.contrast.toFixed(2)}:1 (${s.detail})`}`);
  return [...walk.unreached.map((what) => `${what}: never reached with Tab`), ...weak];
}
