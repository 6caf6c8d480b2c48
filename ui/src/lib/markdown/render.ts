// Markdown text to React elements through one processor built once for the
// page: GitHub-flavoured Markdown, single line breaks kept, code highlighted,
// every URL through the safe filter, and raw HTML shown as the text it is,
// never as markup. Building the processor per message would cost far more
// than parsing the message.

import type { Element, ElementContent, Root, RootContent, Text } from "hast";
import type { Root as SyntaxTree } from "mdast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
import { drawnEnd, linePieces, RUN_CHARS, runInLine, textRuns } from "@/lib/text-runs";
import { boundTreeDepth, MARKDOWN_LIMITS } from "./bounds";
import { lowlight, requestGrammar } from "./grammars";
import { safeUrl } from "./url";

const processor = unified()
  .use(remarkParse)
  .use(remarkGfm)
  .use(remarkBreaks)
  .use(remarkRehype, { allowDangerousHtml: true })
  .freeze();

type Parent = Root | Element;

function textOf(node: ElementContent): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function languageOf(code: Element): string | null {
  const classes = code.properties.className;
  const list = Array.isArray(classes) ? classes : [];
  for (const name of list) {
    const text = String(name);
    if (text.startsWith("language-")) return text.slice("language-".length);
  }
  return null;
}

declare module "hast" {
  interface ElementData {
    /** A code block's code as written between its fences: what its copy button copies. */
    code?: string;
  }
}

/** Code as runs of lines back to back, each laid out on its own. */
export function codeRuns(source: string): ElementContent[] {
  const runs = textRuns(source);
  return runs.map((run, i) => {
    // Drawn as RunText draws a run.
    const end = drawnEnd(run);
    const children: ElementContent[] = linePieces(run.slice(0, end)).map((value) => ({ type: "text", value }));
    if (end < run.length) children.push({ type: "element", tagName: "span", properties: { hidden: true }, children: [{ type: "text", value: run.slice(end) }] });
    return { type: "element", tagName: "span", properties: { className: runInLine(runs, i) ? ["line-run", "in-line"] : ["line-run"] }, children };
  });
}

function highlight(pre: Element, waiting: Promise<void>[]): void {
  const code = pre.children.find((child): child is Element => child.type === "element" && child.tagName === "code");
  if (!code) return;
  const source = code.children.map(textOf).join("");
  // The renderer ends the code with a line end of its own.
  pre.data = { ...pre.data, code: source.endsWith("\n") ? source.slice(0, -1) : source };
  const language = languageOf(code);
  const known = language !== null && lowlight.registered(language);
  // Shown plain for now; the caller draws it again once the grammar is in.
  const pending = language !== null && !known ? requestGrammar(language) : undefined;
  if (pending) waiting.push(pending);
  // Highlighting costs more per character than parsing: long code stays plain.
  if (!known || source.length > MARKDOWN_LIMITS.maxHighlightChars) {
    if (source.length > RUN_CHARS) code.children = codeRuns(source);
    return;
  }
  const tree = lowlight.highlight(language, source);
  code.children = tree.children as ElementContent[];
  const classes = Array.isArray(code.properties.className) ? code.properties.className : [];
  code.properties.className = [...classes, "hljs"];
}

function filterUrls(element: Element): void {
  for (const [key, tags] of Object.entries(urlAttributes)) {
    if (!Object.hasOwn(element.properties, key)) continue;
    if (tags !== null && !tags.includes(element.tagName)) continue;
    element.properties[key] = safeUrl(String(element.properties[key] ?? ""), key);
  }
}

/** Raw HTML becomes its own text; URLs are filtered; code blocks are highlighted. */
function clean(parent: Parent, waiting: Promise<void>[]): void {
  parent.children = parent.children.map((child: RootContent): RootContent => {
    if (child.type === "raw") return { type: "text", value: child.value } satisfies Text;
    if (child.type === "element") {
      filterUrls(child);
      if (child.tagName === "pre") highlight(child, waiting);
      clean(child, waiting);
    }
    return child;
  }) as typeof parent.children;
}

/** The syntax tree of a Markdown text, as the renderer reads it. */
export function markdownSyntax(text: string): SyntaxTree {
  return processor.parse(text);
}

/**
 * The element tree of a Markdown text, cleaned and highlighted. `waiting`
 * receives a promise for each highlighting grammar the text needs that is
 * still loading: make the tree again when they settle.
 */
export function markdownTree(text: string, waiting: Promise<void>[] = []): Root {
  const parsed = processor.parse(text);
  boundTreeDepth(parsed, text);
  const tree = processor.runSync(parsed) as Root;
  clean(tree, waiting);
  return tree;
}

/** The streaming cursor: an element of its own, so it stands after the last character wherever that is. */
export const CURSOR: Element = {
  type: "element",
  tagName: "span",
  properties: { className: ["streaming-cursor"], ariaHidden: "true" },
  children: [],
};

/** Elements the cursor stands after rather than inside: links draw their own content. */
const CURSOR_AFTER = new Set(["a", "br", "img", "input", "hr"]);

/** Where a cursor goes in the tree: after the last text, inside the element that holds it. */
function withCursor(tree: Root): Root {
  const copy = (parent: Root | Element): Root | Element => {
    const children = [...parent.children];
    let last = children.length - 1;
    while (last >= 0 && children[last].type === "text" && (children[last] as Text).value.trim() === "") last -= 1;
    const child = children[last];
    if (child?.type === "element" && child.children.length > 0 && !CURSOR_AFTER.has(child.tagName)) {
      children[last] = copy(child) as Element;
    } else {
      children.splice(last + 1, 0, CURSOR);
    }
    return { ...parent, children } as Root | Element;
  };
  return copy(tree) as Root;
}

/** The tree as React elements, with the streaming cursor after its last text when asked. */
export function treeToReact(tree: Root, components: Partial<Components>, cursor = false): ReactNode {
  return toJsxRuntime(cursor ? withCursor(tree) : tree, {
    Fragment,
    jsx,
    jsxs,
    components,
    ignoreInvalidStyle: true,
    passKeys: true,
    passNode: true,
  });
}

/**
 * `waiting` receives a promise for each highlighting grammar the text needs
 * that is still loading: render again when they settle.
 */
export function renderMarkdown(text: string, components: Partial<Components>, waiting: Promise<void>[] = []): ReactNode {
  return treeToReact(markdownTree(text, waiting), components);
}
