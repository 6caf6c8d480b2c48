// The engine loads a font the first time a text needs its family, size and
// weight, and that load is slow: the first heading, code span or table of a
// reply would hold the page in the middle of its stream. Laying out one small
// sample of every kind of text a reply can hold, once the chat shows, loads
// them all before any reply needs them.

/** Tag, text, children: what a reply's Markdown turns into. */
type Sample = [tag: string, text: string, children?: Sample[]];

const SAMPLE: Sample[] = [
  ["h1", "Aa"],
  ["h2", "Aa"],
  ["h3", "Aa"],
  ["h4", "Aa"],
  ["p", "Aa", [["strong", "Aa"], ["em", "Aa"], ["strong", "", [["em", "Aa"]]], ["del", "Aa"], ["code", "Aa"], ["a", "Aa"]]],
  ["pre", "", [["code", "Aa"]]],
  ["blockquote", "", [["p", "Aa"]]],
  ["table", "", [["thead", "", [["tr", "", [["th", "Aa"]]]]], ["tbody", "", [["tr", "", [["td", "Aa"]]]]]]],
  ["ul", "", [["li", "Aa"]]],
  ["ol", "", [["li", "Aa"]]],
];

function build(doc: Document, [tag, text, children = []]: Sample): HTMLElement {
  const element = doc.createElement(tag);
  element.append(text, ...children.map((child) => build(doc, child)));
  return element;
}

let warmed = false;

/** Lays out the sample once per page, out of sight, and takes it away again. */
export function warmMarkdownFonts(doc: Document = document): void {
  if (warmed) return;
  warmed = true;
  const sample = doc.createElement("div");
  sample.className = "markdown-body";
  sample.setAttribute("aria-hidden", "true");
  sample.style.cssText = "position:fixed;left:0;top:0;width:40em;visibility:hidden;pointer-events:none";
  sample.append(...SAMPLE.map((part) => build(doc, part)));
  doc.body.append(sample);
  // Reading a size lays the sample out now, which is what loads the fonts.
  void sample.offsetHeight;
  sample.remove();
}
