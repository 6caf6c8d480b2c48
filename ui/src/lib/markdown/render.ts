// Markdown text to React elements through one processor built once for the
// page: GitHub-flavoured Markdown, single line breaks kept, code highlighted,
// every URL through the safe filter, and raw HTML shown as the text it is,
// never as markup. Building the processor per message would cost far more
// than parsing the message.

import type { Element, ElementContent, Root, RootContent, Text } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { urlAttributes } from "html-url-attributes";
import type { ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import remarkRehype from "remark-rehype";
import { unified } from "unified";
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

function highlight(pre: Element, waiting: Promise<void>[]): void {
  const code = pre.children.find((child): child is Element => child.type === "element" && child.tagName === "code");
  if (!code) return;
  const language = languageOf(code);
  if (!language) return;
  if (!lowlight.registered(language)) {
    // Shown plain for now; the caller draws it again once the grammar is in.
    const pending = requestGrammar(language);
    if (pending) waiting.push(pending);
    return;
  }
  const source = code.children.map(textOf).join("");
  // Highlighting costs more per character than parsing: long code stays plain.
  if (source.length > MARKDOWN_LIMITS.maxHighlightChars) return;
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

/**
 * `waiting` receives a promise for each highlighting grammar the text needs
 * that is still loading: render again when they settle.
 */
export function renderMarkdown(text: string, components: Partial<Components>, waiting: Promise<void>[] = []): ReactNode {
  const parsed = processor.parse(text);
  boundTreeDepth(parsed, text);
  const tree = processor.runSync(parsed) as Root;
  clean(tree, waiting);
  return toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true });
}
