import { render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { nextStreamStep, STREAM_STEP_CHARS, StreamingMarkdown } from "./markdown";
import { markdownTree } from "./render";

// The parser, counted: a streaming reply parses its last block, not what it drew before.
vi.mock("./render", async (importOriginal) => {
  const real = await importOriginal<typeof import("./render")>();
  return { ...real, markdownTree: vi.fn(real.markdownTree) };
});

const fence = "```";
const parses = () => vi.mocked(markdownTree).mock.calls.map(([text]) => text);

describe("a streaming reply", () => {
  it("draws each finished block once and keeps it as drawn while the last one grows", () => {
    const intro = "Streaming **intro** one";
    const list = "- streaming item a\n- streaming item b";
    const view = render(<StreamingMarkdown text={intro} cursor />);
    const introNode = view.container.querySelector("p")!;
    let text = `${intro}\n\n${list}`;
    view.rerender(<StreamingMarkdown text={text} cursor />);
    const listNode = view.container.querySelector("ul")!;
    const before = parses().length;
    for (const more of ["\n\nA", "nd the", " rest of it", "\n\n| a |\n|---|\n| 1 |"]) {
      text += more;
      view.rerender(<StreamingMarkdown text={text} cursor />);
    }
    expect(view.container.querySelector("p")).toBe(introNode);
    expect(view.container.querySelector("ul")).toBe(listNode);
    // Each step parsed its last block alone.
    expect(parses().slice(before)).toEqual(["A", "And the", "And the rest of it", "| a |\n|---|\n| 1 |"]);
    expect(view.container.querySelector("td")?.textContent).toBe("1");
  });

  it("shows a fence still open as plain code, and highlights it once it closes", async () => {
    const head = "Here it comes:\n\n";
    const view = render(<StreamingMarkdown text={`${head}${fence}js\nconst open = 1;`} cursor />);
    const code = view.container.querySelector("pre code")!;
    expect(code.textContent).toBe("const open = 1;");
    expect(code.querySelector(".hljs-keyword")).toBeNull();
    expect(parses().some((text) => text.includes("const open"))).toBe(false);
    view.rerender(<StreamingMarkdown text={`${head}${fence}js\nconst open = 1;\n${fence}`} cursor />);
    await waitFor(() => expect(view.container.querySelector("pre code .hljs-keyword")?.textContent).toBe("const"));
  });

  // Where the cursor goes, by how the reply ends: once, after the last character, inside what holds it.
  it.each([
    ["a paragraph", "One.\n\nTwo **bold** end", "P"],
    ["a list", "Intro\n\n- one\n- two end", "LI"],
    ["a nested list", "- one\n  - two\n    - three end", "LI"],
    ["a quote", "Intro\n\n> quoted\n> end", "P"],
    ["a list in a quote", "> - one\n> - end", "LI"],
    ["a table", "| a | b |\n|---|---|\n| 1 | end |", "TD"],
    ["an open fence", `${fence}\nlet end`, "CODE"],
    ["a link", "see [the end](https://e.com)", "P"],
    ["a paragraph past the bounds", `${"> ".repeat(40)}end`, "P"],
  ])("ends in %s", (_, text, holder) => {
    const { container } = render(<StreamingMarkdown text={text} cursor />);
    const cursors = container.querySelectorAll(".streaming-cursor");
    expect(cursors).toHaveLength(1);
    expect(cursors[0].parentElement!.tagName).toBe(holder);
    expect(cursors[0].previousSibling!.textContent!.trimEnd()).toMatch(/end$/);
    expect(cursors[0].nextSibling).toBeNull();
  });

  it("shows no cursor once the text stops coming", () => {
    const { container } = render(<StreamingMarkdown text={"- one\n- two"} cursor={false} />);
    expect(container.querySelector(".streaming-cursor")).toBeNull();
  });

  it("that comes faster than it is drawn is drawn in steps, to its last character", async () => {
    const words = Array.from({ length: 400 }, (_, i) => `word${i}`).join(" ");
    const text = `${words} end`;
    const { container } = render(<StreamingMarkdown text={text} cursor />);
    // The first drawing goes one step into the text, not to its end.
    expect(container.textContent!.length).toBeLessThan(text.length / 2);
    expect(container.textContent).toMatch(/^word0 word1/);
    await waitFor(() => expect(container.textContent).toBe(text));
    expect(container.querySelectorAll(".streaming-cursor")).toHaveLength(1);
  });
});

describe("the next step of a streaming reply", () => {
  const step = STREAM_STEP_CHARS;
  const long = "a".repeat(3 * step);
  it.each([
    ["a text within a step of what was drawn is shown whole", "abc", "a", "abc"],
    ["a longer text goes one step past what was drawn", long, "a".repeat(10), "a".repeat(10 + step)],
    ["a first drawing goes one step in", long, "", "a".repeat(step)],
    ["a text far ahead of what was drawn goes a quarter of the way", "a".repeat(12 * step), "", "a".repeat(3 * step)],
    ["a text that replaced the drawn one goes one step past what they share", "ab" + long, "ax", "a" + "b" + "a".repeat(step - 1)],
    ["a step never ends between the halves of a character", "a".repeat(step - 1) + "\u{1F600}" + long, "", "a".repeat(step - 1) + "\u{1F600}"],
  ])("%s", (_, text, drawn, shown) => {
    expect(nextStreamStep(text, drawn)).toBe(shown);
  });
});
