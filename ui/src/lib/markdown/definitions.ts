// Link reference definitions reach across blocks: "[docs]" in one block is a
// link when "[docs]: https://..." stands anywhere in the text, in a quote or
// a list item too. Each block is parsed with the definitions it may use
// written before it, so it draws as it does in the whole text and only the
// blocks that use a definition are drawn again when it comes in. Footnotes
// are numbered across the whole text: a text that defines one is not cut.

import type { Nodes, Root } from "mdast";
import { BoundedCache } from "@/lib/bounded-cache";
import { ownString } from "@/lib/text-pieces";
import { splitFences } from "./fences";

export interface LinkDefinition {
  /** The label as the renderer matches it: case folded, white space collapsed. */
  identifier: string;
  /** The definition written out again, on a line of its own. */
  source: string;
  /** The label squeezed (below), to look for in the texts that may use it. */
  squeezed: string;
}

export interface Definitions {
  links: LinkDefinition[];
  /** A footnote is defined. */
  footnotes: boolean;
}

export const NO_DEFINITIONS: Definitions = { links: [], footnotes: false };

// Markdown parsed only to find its definitions; a streaming block is looked
// at again at every step while it holds a "]:".
const found = new BoundedCache<Definitions>(256, 1_000_000);

/**
 * Every definition needs "]:" (the label's end and its colon, nothing between).
 * Fenced code holds none; where a fence is in doubt the text is parsed.
 */
const mayDefine = (markdown: string) =>
  markdown.includes("]:") && splitFences(markdown, "prose").some((part) => !part.code && part.text.includes("]:"));

/** ASCII punctuation, each written escaped: a backslash makes it stand for itself. */
const escaped = (text: string) => text.replace(/[!-/:-@[-`{-~]/g, "\\$&");

function written(identifier: string, url: string, title: string | null | undefined): string {
  // The identifier is the label's own source, case folded: its brackets are escaped already.
  const titled = title ? ` "${escaped(title)}"` : "";
  return `[${identifier}]: <${escaped(url)}>${titled}`;
}

// A label as the renderer compares labels, and with the blanks and quote
// marks a label may run over taken out: a text whose squeezed form does not
// hold a label's squeezed form does not use it.
const squeezed = (text: string) => text.replace(/[\s>]+/g, "").toLowerCase().toUpperCase().toLowerCase();

/** The definitions of `markdown` (one piece of a text, within the parser's bounds), in order. */
export function definitionsIn(markdown: string, parse: (markdown: string) => Root): Definitions {
  if (!mayDefine(markdown)) return NO_DEFINITIONS;
  const known = found.get(markdown);
  if (known) return known;
  // A piece cut from a reply shares the whole reply's memory, and so would
  // the key and every label read from it: kept in the cache, a line of a
  // few dozen characters held a reply of 100,000.
  const own = ownString(markdown);
  const links: LinkDefinition[] = [];
  let footnotes = false;
  const stack: Nodes[] = [parse(own)];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type === "definition") {
      const { identifier, url, title } = node;
      links.push({ identifier, source: written(identifier, url, title), squeezed: squeezed(identifier) });
    }
    else if (node.type === "footnoteDefinition") footnotes = true;
    if ("children" in node) for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i]);
  }
  const result = links.length === 0 && !footnotes ? NO_DEFINITIONS : { links, footnotes };
  found.set(own, result, own.length);
  return result;
}

/** The first definition of each label, in the order of the text. */
export function firstDefinitions(all: Definitions[]): LinkDefinition[] {
  const seen = new Set<string>();
  const first: LinkDefinition[] = [];
  for (const { links } of all) {
    for (const link of links) {
      if (seen.has(link.identifier)) continue;
      seen.add(link.identifier);
      first.push(link);
    }
  }
  return first;
}

/**
 * The definitions `markdown` may use, written out before it with a blank
 * line after them: parsed with them, it draws as it does in the whole text.
 * Empty when it uses none.
 */
export function definitionsFor(markdown: string, links: LinkDefinition[]): string {
  if (links.length === 0 || !markdown.includes("[")) return "";
  const text = squeezed(markdown);
  const used = links.filter((link) => text.includes(link.squeezed));
  return used.length === 0 ? "" : `${used.map((link) => link.source).join("\n")}\n\n`;
}
