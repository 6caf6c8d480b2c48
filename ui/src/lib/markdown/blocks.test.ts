import type { Element, Root, RootContent } from "hast";
import { describe, expect, it } from "vitest";
import { splitBlocks } from "./blocks";
import { markdownTree } from "./render";

/** A tree as text: tags, properties and texts, without the line breaks between blocks. */
function shape(nodes: RootContent[]): string {
  return nodes
    .filter((node) => !(node.type === "text" && node.value.trim() === ""))
    .map((node) => {
      if (node.type === "text") return JSON.stringify(node.value);
      if (node.type !== "element") return node.type;
      const element = node as Element;
      return `<${element.tagName} ${JSON.stringify(element.properties)}>${shape(element.children)}</${element.tagName}>`;
    })
    .join("");
}

const drawnWhole = (text: string) => shape((markdownTree(text) as Root).children);
// Each block parsed alone, with the definitions it was given.
const drawnByBlocks = (text: string) =>
  splitBlocks(text)
    .blocks.map((block) => shape(markdownTree(block.defined[0] + block.text).children))
    .join("");

// What replies are made of, and what lies close to a cut.
const PARTS = [
  "Words with *emphasis*, **strong** and `code`.",
  "A line\nand the next line",
  "- one\n- two",
  "- loose one\n\n- loose two",
  "1. first\n2. second",
  "3) third\n\n   more of the third\n4) fourth",
  "+ plus\n  - nested\n\n    nested paragraph",
  "- [ ] to do\n- [x] done",
  "```js\nconst a = 1;\n\n# not a heading\n```",
  "~~~\ntilde code\n~~~",
  "```\nnever closed",
  "  ```\n  indented fence\n\n  ```",
  "    indented code\n\n    more code",
  "  two-space paragraph",
  "# Heading",
  "## Heading\nright after it",
  "### Heading\n---",
  "> quoted\n> more",
  "> quoted\n# heading after",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "---",
  "* * *",
  "- - -",
  "Setext\n===",
  "Setext two\n---",
  "<!-- a comment\n\n# still the comment -->",
  "<div>\n# inside the div\n</div>",
  "<pre>\n\n# pre\n\n</pre>",
  "*emphasis at the margin*",
  "10. ten",
  // Lines that only look like fences, and fences in containers.
  "```foo`\nnot code",
  "``` ```",
  "```js``` is how a fence starts.",
  "~~~ `ticks` are fine after tildes\ncode",
  "```   \ncode after a fence with blanks",
  "- item\n  ```\n  listed code\n  ```",
  "> ```\n> quoted code",
  "- ```\n  item fence\n  ```",
  "1. ```js\n   numbered fence",
  "<span>\n```\n\ninside?",
  // Definitions and what uses them, anywhere.
  "[foo] and [Bar baz][]",
  "[foo]: /url",
  "> [foo]: /quoted \"title\"",
  "- [bar baz]: /listed",
  "[Bar\nBaz]: /two-lines",
  "[esc\\]] here",
  "[esc\\]]: /escaped",
  "```\n[INFO]: in a log\n```",
  "text[^1]",
  "> [^1]: a footnote in a quote",
];
const JOINS = ["\n", "\n\n", "\n\n\n", "\n \n"];

function texts(count: number): string[] {
  let state = 0x5eed;
  const random = (n: number) => {
    state = (state * 1_664_525 + 1_013_904_223) >>> 0;
    return Math.floor((state / 2 ** 32) * n);
  };
  return Array.from({ length: count }, () => {
    let text = PARTS[random(PARTS.length)];
    for (let i = random(5); i > 0; i--) text += JOINS[random(JOINS.length)] + PARTS[random(PARTS.length)];
    return text;
  });
}

describe("Markdown blocks", () => {
  it.each([
    ["paragraphs, a list going on after a blank line, a fence", "a\n\n- b\n\n- c\n\n```\nx\n\ny\n```\nd", ["a", "- b\n\n- c", "```\nx\n\ny\n```", "d"]],
    ["a heading cuts before and after it", "a\n# h\nb", ["a", "# h", "b"]],
    ["indented lines go on the block above", "- a\n\n  b\n\n    c", ["- a\n\n  b\n\n    c"]],
    ["an HTML block runs to its blank line, a comment to its end", "<div>\n# x\n\n<!--\n\n# y -->\nz", ["<div>\n# x", "<!--\n\n# y -->\nz"]],
    ["a link definition is a block like any other", "see [a]\n\n[a]: https://e.com", ["see [a]", "[a]: https://e.com"]],
    ["a footnote keeps the text whole", "see [^a]\n\n> [^a]: note", ["see [^a]\n\n> [^a]: note"]],
    ["a line that only looks like a fence is prose", "```js``` is how\n\n# h\n\n```js\nx\n\ny\n```\nz", ["```js``` is how", "# h", "```js\nx\n\ny\n```", "z"]],
    ["a lone tag after a blank line starts an HTML block", "<span>\n```\n\n# h", ["<span>\n```", "# h"]],
    // To the renderer the tag goes on the paragraph and the fence opens, or an HTML block holds both.
    ["a fence after a lone tag that may go on the text: no cut from there on", "a\n<span>\n```\n\n# h\n```\nz", ["a\n<span>\n```\n\n# h\n```\nz"]],
    ["a fence indented into what may be a list item, met by a line less indented: no cut from there on", "- a\n  ```\nb\n\n# h", ["- a\n  ```\nb\n\n# h"]],
  ])("%s", (_, text, expected) => {
    expect(splitBlocks(text).blocks.map((block) => block.text)).toEqual(expected);
  });

  it.each([
    ["a fence at the margin still open", "```\na\n```\n\npara\n```js\nb", [false, false, true]],
    ["a fence closed", "para\n\n```js\nb\n```", [false, false]],
    ["a fence in a list item still open", "- a\n\n  ```\n  b", [false]],
    ["what only looks like a fence", "para\n\n```js```", [false, false]],
  ])("only the last block can end in a fence still open: %s", (_, text, open) => {
    expect(splitBlocks(text).blocks.map((block) => block.openFence)).toEqual(open);
  });

  it("draw as the whole text draws", () => {
    for (const text of texts(300)) expect([text, drawnByBlocks(text)]).toEqual([text, drawnWhole(text)]);
  });

  it("split from an earlier split as from scratch, however the text grows", () => {
    for (const text of texts(150)) {
      let split = splitBlocks("");
      for (let end = 1; end <= text.length; end += 1 + (end % 3)) {
        split = splitBlocks(text.slice(0, end), split);
        const fresh = splitBlocks(text.slice(0, end));
        expect([text.slice(0, end), split.blocks.map((b) => b.key)]).toEqual([text.slice(0, end), fresh.blocks.map((b) => b.key)]);
      }
    }
  });

  it("keep the bounds of the whole text: prose past the budget shows as text, a long text or a paragraph of many lines shows plain", () => {
    const paragraph = `${"word ".repeat(1_999)}x`;
    const text = Array.from({ length: 4 }, () => paragraph).join("\n\n");
    expect(splitBlocks(text).blocks.map((block) => block.pieces[0].kind)).toEqual(["markdown", "markdown", "markdown", "plain"]);
    const long = `**a**\n\n${"b".repeat(100_000)}`;
    expect(splitBlocks(long).blocks.map((block) => block.pieces[0].kind)).toEqual(["plain", "plain"]);
    const lines = `**a**\n\n${"line\n".repeat(301)}\n**b**`;
    expect(splitBlocks(lines).blocks.map((block) => block.pieces[0].kind)).toEqual(["markdown", "plain", "markdown"]);
    expect(drawnByBlocks(lines)).toEqual(drawnWhole(lines));
  });
});
