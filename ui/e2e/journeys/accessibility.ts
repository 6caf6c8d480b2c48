// Accessibility checks of what a page shows: the axe-core scan (every rule of
// WCAG 2.0 and 2.1 A and AA and the best practices, none left out) and a Tab
// walk that checks every visible, enabled control is reached and draws a focus
// indicator with at least 3:1 contrast against what lies behind it.

import AxeBuilder from "@axe-core/playwright";
import type { Page } from "playwright-core";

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

// Runs in the page: marks every control a keyboard user should reach with an
// id of the walk and answers their ids and descriptions.
function markControls(): { id: string; what: string }[] {
  const selector =
    'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex], [contenteditable="true"]';
  const describe = (el: HTMLElement) => {
    const name =
      el.getAttribute("aria-label") ??
      (el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40) ??
      "";
    const hint = name || el.getAttribute("placeholder") || el.getAttribute("title") || el.id || "";
    return `${el.tagName.toLowerCase()}${el.getAttribute("role") ? `[role=${el.getAttribute("role")}]` : ""} "${hint}"`;
  };
  const w = window as unknown as { __walkNext?: number; __walkDescribe?: typeof describe };
  w.__walkNext ??= 0;
  w.__walkDescribe = describe;
  const found: { id: string; what: string }[] = [];
  for (const el of document.querySelectorAll<HTMLElement>(selector)) {
    if (el.matches(":disabled") || el.closest("[inert]")) continue;
    if (el.hasAttribute("tabindex") && el.tabIndex < 0) continue;
    // Focus sentinels of a dialog hand focus on; they are no control.
    if (el.hasAttribute("data-radix-focus-guard")) continue;
    if (!el.checkVisibility({ visibilityProperty: true })) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (!el.dataset.walkId) el.dataset.walkId = String(w.__walkNext++);
    found.push({ id: el.dataset.walkId, what: describe(el) });
  }
  return found;
}

// Runs in the page, once transitions have settled: the focused element and
// the contrast of the focus indicator it draws, its outline or box-shadow ring
// (or one of its ::before and ::after boxes'), or, when it draws none, one that
// a near ancestor draws only while it has focus (a text field inside a framed
// box). The contrast is the ring's colour over what lies under it just outside
// (or inside) the box, against that alone, on the worst of the four sides.
async function readFocus(): Promise<(FocusStop & { tabStop: boolean; keyboard: boolean }) | null> {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body || el === document.documentElement) return null;
  const w = window as unknown as { __walkNext: number; __walkDescribe: (el: HTMLElement) => string };
  if (!el.dataset.walkId) el.dataset.walkId = String(w.__walkNext++);
  const settled = document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => null));
  await Promise.race([Promise.all(settled), new Promise((resolve) => setTimeout(resolve, 1000))]);

  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true })!;
  // Paints colours over each other (any CSS colour syntax) and reads the pixel.
  const paint = (layers: { color: string; alpha?: number }[]) => {
    ctx.globalAlpha = 1;
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, 1, 1);
    for (const layer of layers) {
      ctx.globalAlpha = layer.alpha ?? 1;
      ctx.fillStyle = layer.color;
      ctx.fillRect(0, 0, 1, 1);
    }
    return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
  };
  const luminance = (rgb: number[]) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: number[], b: number[]) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // What is painted at a point under the owner's own boxes: the backgrounds
  // of everything stacked there, bottom first.
  const under = (x: number, y: number, owner: Element, withOwn: boolean) => {
    const stack = document.elementsFromPoint(x, y).filter((n) => (withOwn ? !owner.contains(n) || n === owner : !owner.contains(n)));
    if (stack.length === 0) {
      // Outside the window: the ancestors' backgrounds.
      for (let n = withOwn ? owner : owner.parentElement; n; n = n.parentElement) stack.push(n);
    }
    return stack.reverse().map((n) => ({ color: getComputedStyle(n).backgroundColor }));
  };
  const opacity = (from: Element) => {
    let value = 1;
    for (let n: Element | null = from; n; n = n.parentElement) value *= Number(getComputedStyle(n).opacity);
    return value;
  };
  // Splits a box-shadow list at its top-level commas.
  const shadowLayers = (value: string) => {
    const layers: string[] = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < value.length; i++) {
      if (value[i] === "(") depth++;
      else if (value[i] === ")") depth--;
      else if (value[i] === "," && depth === 0) {
        layers.push(value.slice(start, i).trim());
        start = i + 1;
      }
    }
    layers.push(value.slice(start).trim());
    return layers;
  };
  /** Indicator colours of one box, and how far from its edge each is drawn (negative: inside). */
  const indicators = (style: CSSStyleDeclaration) => {
    const found: { color: string; at: number }[] = [];
    const width = parseFloat(style.outlineWidth);
    if (style.outlineStyle !== "none" && width > 0) {
      found.push({ color: style.outlineColor, at: parseFloat(style.outlineOffset) + width / 2 });
    }
    if (style.boxShadow && style.boxShadow !== "none") {
      for (const layer of shadowLayers(style.boxShadow)) {
        const color = /^(\w+\([^)]*\)|#[0-9a-f]+|[a-z]+)/i.exec(layer)?.[0] ?? "";
        const lengths = layer.slice(color.length).match(/-?[\d.]+px/g)?.map(parseFloat) ?? [];
        const spread = lengths[3] ?? 0;
        // A ring is a shadow that spreads; blurred drop shadows are no indicator.
        if (color !== "" && spread > 0 && (lengths[2] ?? 0) <= 1) {
          found.push({ color, at: layer.includes("inset") ? -spread / 2 : Math.max(0.5, spread - 1) });
        }
      }
    }
    return found;
  };
  const details: string[] = [];
  /** The best indicator of a box: the worst side of each, the best of them. */
  const best = (owner: Element, box: DOMRect, style: CSSStyleDeclaration) => {
    let top: number | null = null;
    const alpha = opacity(owner);
    for (const { color, at } of indicators(style)) {
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      const sides: [number, number][] = [
        [box.left - at, cy],
        [box.right + at, cy],
        [cx, box.top - at],
        [cx, box.bottom + at],
      ];
      let worst = Infinity;
      for (const [x, y] of sides) {
        const behind = under(x, y, owner, at < 0);
        const ratio = contrast(paint([...behind, { color, alpha }]), paint(behind));
        if (ratio < worst) worst = ratio;
        if (ratio < 3) details.push(`${color} at ${Math.round(x)},${Math.round(y)} over ${paint(behind).join(",")}`);
      }
      if (top === null || worst > top) top = worst;
    }
    return top;
  };
  let found = best(el, el.getBoundingClientRect(), getComputedStyle(el));
  for (const pseudo of ["::before", "::after"]) {
    const style = getComputedStyle(el, pseudo);
    if (style.content === "none" || style.content === "normal") continue;
    // A positioned pseudo box fills its containing block (a stretched button's card).
    const holder = style.position === "absolute" ? (el.offsetParent ?? el) : el;
    const ratio = best(el, holder.getBoundingClientRect(), style);
    if (ratio !== null && (found === null || ratio > found)) found = ratio;
  }
  if (found === null) {
    const ancestors: Element[] = [];
    for (let n = el.parentElement, i = 0; n && i < 3; n = n.parentElement, i++) ancestors.push(n);
    const read = () => ancestors.map((a) => best(a, a.getBoundingClientRect(), getComputedStyle(a)));
    const focused = read();
    el.blur();
    const unfocused = read();
    el.focus();
    focused.forEach((ratio, i) => {
      if (ratio !== null && unfocused[i] !== ratio && (found === null || ratio > found)) found = ratio;
    });
  }
  return {
    id: el.dataset.walkId,
    what: w.__walkDescribe(el),
    contrast: found,
    detail: details.slice(0, 2).join("; "),
    // Containers and list options take focus from scripts; Tab never stops there.
    tabStop: el.tabIndex >= 0,
    keyboard: el.matches(":focus-visible"),
  };
}

/**
 * Presses Tab from where focus is until it comes round again, and reports
 * which controls it never reached and what indicator each stop drew.
 */
export async function walkFocus(page: Page): Promise<FocusWalk> {
  const controls = await page.evaluate(markControls);
  const stops: FocusStop[] = [];
  const seen = new Set<string>();
  const keep = ({ id, what, contrast, detail }: FocusStop) => stops.push({ id, what, contrast, detail });
  // The walk starts where focus is (a field being edited, a dialog's first
  // field): moving it elsewhere first could end what the screen shows. Focus
  // a click left behind shows no ring, rightly; Tab comes round to it later.
  const start = await page.evaluate(readFocus);
  if (start !== null && start.tabStop && start.keyboard) {
    seen.add(start.id);
    keep(start);
  }
  let idle = 0;
  for (let press = 0; press < controls.length * 2 + 10; press++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(readFocus);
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
