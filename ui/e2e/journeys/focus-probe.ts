// What the Tab walk runs inside the page: marks the controls a keyboard user
// should reach, and reads the focus indicator of the focused one with its
// contrast against what lies behind it.
//
// Each function here is sent to the page as its source text, so none may use
// anything outside this list but the page's own globals.

/** A stop as the page reports it. */
export interface ProbedStop {
  id: string;
  what: string;
  /** The best contrast the indicator reaches (null: none drawn). */
  contrast: number | null;
  /** Where a weak indicator was measured. */
  detail: string;
  /** Containers and list options take focus from scripts; Tab never stops there. */
  tabStop: boolean;
  /** Focus a click left behind shows no ring, rightly. */
  keyboard: boolean;
}

type Layer = { color: string; alpha?: number };
type Indicator = { color: string; at: number };

interface ProbeWindow {
  __walkNext?: number;
  __probeCanvas?: CanvasRenderingContext2D;
}

function describeControl(el: HTMLElement): string {
  const name = el.getAttribute("aria-label") ?? (el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
  const hint = name || el.getAttribute("placeholder") || el.getAttribute("title") || el.id || "";
  const role = el.getAttribute("role");
  return `${el.tagName.toLowerCase()}${role ? `[role=${role}]` : ""} "${hint}"`;
}

function walkId(el: HTMLElement): string {
  const w = window as unknown as ProbeWindow;
  w.__walkNext ??= 0;
  if (!el.dataset.walkId) el.dataset.walkId = String(w.__walkNext++);
  return el.dataset.walkId;
}

function shouldReach(el: HTMLElement): boolean {
  if (el.matches(":disabled") || el.closest("[inert]")) return false;
  if (el.hasAttribute("tabindex") && el.tabIndex < 0) return false;
  // Focus sentinels of a dialog hand focus on; they are no control.
  if (el.hasAttribute("data-radix-focus-guard")) return false;
  if (!el.checkVisibility({ visibilityProperty: true })) return false;
  const box = el.getBoundingClientRect();
  return box.width > 0 || box.height > 0;
}

/** Every control a keyboard user should reach: its walk id and description. */
function markControls(): { id: string; what: string }[] {
  const selector =
    'a[href], button, input:not([type="hidden"]), select, textarea, summary, [tabindex], [contenteditable="true"]';
  return [...document.querySelectorAll<HTMLElement>(selector)]
    .filter(shouldReach)
    .map((el) => ({ id: walkId(el), what: describeControl(el) }));
}

/** Paints colours over white, each over the last (any CSS colour syntax), and reads the pixel. */
function paint(layers: Layer[]): number[] {
  const w = window as unknown as ProbeWindow;
  if (!w.__probeCanvas) {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    w.__probeCanvas = canvas.getContext("2d", { willReadFrequently: true })!;
  }
  const ctx = w.__probeCanvas;
  ctx.globalAlpha = 1;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, 1, 1);
  for (const layer of layers) {
    ctx.globalAlpha = layer.alpha ?? 1;
    ctx.fillStyle = layer.color;
    ctx.fillRect(0, 0, 1, 1);
  }
  return Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3));
}

function contrastRatio(a: number[], b: number[]): number {
  const luminance = (rgb: number[]) => {
    const [r, g, b] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/** The backgrounds painted at a point under the owner's boxes (with its own when inside), bottom first. */
function backgroundsAt(x: number, y: number, owner: Element, withOwn: boolean): Layer[] {
  const stack = document.elementsFromPoint(x, y).filter((n) => !owner.contains(n) || (withOwn && n === owner));
  if (stack.length === 0) {
    // Outside the window: the ancestors' backgrounds.
    for (let n = withOwn ? owner : owner.parentElement; n; n = n.parentElement) stack.push(n);
  }
  return stack.reverse().map((n) => ({ color: getComputedStyle(n).backgroundColor }));
}

function effectiveOpacity(from: Element): number {
  let value = 1;
  for (let n: Element | null = from; n; n = n.parentElement) value *= Number(getComputedStyle(n).opacity);
  return value;
}

/** A box-shadow list split at its top-level commas. */
function shadowLayers(value: string): string[] {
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
}

/** Indicator colours of one box, and how far from its edge each is drawn (negative: inside). */
function indicatorsOf(style: CSSStyleDeclaration): Indicator[] {
  const found: Indicator[] = [];
  const width = parseFloat(style.outlineWidth);
  if (style.outlineStyle !== "none" && width > 0) {
    found.push({ color: style.outlineColor, at: parseFloat(style.outlineOffset) + width / 2 });
  }
  if (!style.boxShadow || style.boxShadow === "none") return found;
  for (const layer of shadowLayers(style.boxShadow)) {
    const color = /^(\w+\([^)]*\)|#[0-9a-f]+|[a-z]+)/i.exec(layer)?.[0] ?? "";
    const lengths = layer.slice(color.length).match(/-?[\d.]+px/g)?.map(parseFloat) ?? [];
    const spread = lengths[3] ?? 0;
    // A ring is a shadow that spreads; blurred drop shadows are no indicator.
    if (color !== "" && spread > 0 && (lengths[2] ?? 0) <= 1) {
      found.push({ color, at: layer.includes("inset") ? -spread / 2 : Math.max(0.5, spread - 1) });
    }
  }
  return found;
}

/** The best indicator a box draws: each measured on its worst side; weak sides go to details. */
function bestIndicator(owner: Element, box: DOMRect, style: CSSStyleDeclaration, details: string[]): number | null {
  let top: number | null = null;
  const alpha = effectiveOpacity(owner);
  const cx = box.left + box.width / 2;
  const cy = box.top + box.height / 2;
  for (const { color, at } of indicatorsOf(style)) {
    const sides: [number, number][] = [
      [box.left - at, cy],
      [box.right + at, cy],
      [cx, box.top - at],
      [cx, box.bottom + at],
    ];
    let worst = Infinity;
    for (const [x, y] of sides) {
      const behind = backgroundsAt(x, y, owner, at < 0);
      const ratio = contrastRatio(paint([...behind, { color, alpha }]), paint(behind));
      worst = Math.min(worst, ratio);
      if (ratio < 3) details.push(`${color} at ${Math.round(x)},${Math.round(y)} over ${paint(behind).join(",")}`);
    }
    if (top === null || worst > top) top = worst;
  }
  return top;
}

/** The element's own indicator, or one of its ::before and ::after boxes'. */
function ownIndicator(el: HTMLElement, details: string[]): number | null {
  let found = bestIndicator(el, el.getBoundingClientRect(), getComputedStyle(el), details);
  for (const pseudo of ["::before", "::after"]) {
    const style = getComputedStyle(el, pseudo);
    if (style.content === "none" || style.content === "normal") continue;
    // A positioned pseudo box fills its containing block (a stretched button's card).
    const holder = style.position === "absolute" ? (el.offsetParent ?? el) : el;
    const ratio = bestIndicator(el, holder.getBoundingClientRect(), style, details);
    if (ratio !== null && (found === null || ratio > found)) found = ratio;
  }
  return found;
}

/** A ring a near ancestor draws only while the element has focus (a text field in a framed box). */
function ancestorIndicator(el: HTMLElement, details: string[]): number | null {
  const ancestors: Element[] = [];
  for (let n = el.parentElement, i = 0; n && i < 3; n = n.parentElement, i++) ancestors.push(n);
  const read = () => ancestors.map((a) => bestIndicator(a, a.getBoundingClientRect(), getComputedStyle(a), details));
  const focused = read();
  el.blur();
  const unfocused = read();
  el.focus();
  let found: number | null = null;
  focused.forEach((ratio, i) => {
    if (ratio !== null && unfocused[i] !== ratio && (found === null || ratio > found)) found = ratio;
  });
  return found;
}

/** The focused element and its indicator's contrast, once transitions have settled. */
async function readFocus(): Promise<ProbedStop | null> {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body || el === document.documentElement) return null;
  const settled = document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => null));
  await Promise.race([Promise.all(settled), new Promise((resolve) => setTimeout(resolve, 1000))]);
  const details: string[] = [];
  const contrast = ownIndicator(el, details) ?? ancestorIndicator(el, details);
  return {
    id: walkId(el),
    what: describeControl(el),
    contrast,
    detail: details.slice(0, 2).join("; "),
    tabStop: el.tabIndex >= 0,
    keyboard: el.matches(":focus-visible"),
  };
}

const PROBE_PARTS = [
  describeControl,
  walkId,
  shouldReach,
  markControls,
  paint,
  contrastRatio,
  backgroundsAt,
  effectiveOpacity,
  shadowLayers,
  indicatorsOf,
  bestIndicator,
  ownIndicator,
  ancestorIndicator,
  readFocus,
];

/** The probe's source: installs window.__focusProbe with markControls and readFocus. */
export const FOCUS_PROBE = `(() => {\n${PROBE_PARTS.map(String).join("\n")}\nwindow.__focusProbe = { markControls, readFocus };\n})()`;

export interface FocusProbe {
  markControls(): { id: string; what: string }[];
  readFocus(): Promise<ProbedStop | null>;
}
