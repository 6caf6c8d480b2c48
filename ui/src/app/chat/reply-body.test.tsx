import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Block, LINE_STEP_MOST, MARKDOWN_STEP_MOST, nextStreamStep, Runs, STREAM_STEP_CHARS, type MarkdownBlock } from "@/lib/markdown";
import { NO_DEFINITIONS } from "@/lib/markdown/definitions";
import { markdownTree } from "@/lib/markdown/render";
import { appendPiece, NO_PIECES, TextView } from "@/lib/text-pieces";
import { RUN_CHARS } from "@/lib/text-runs";
import { FILL_LATER_CHARS, ReplyBody } from "./reply-body";

// The parser, counted: a streaming reply parses its last block, not what it drew before.
vi.mock("@/lib/markdown/render", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/lib/markdown/render")>();
  return { ...real, markdownTree: vi.fn(real.markdownTree) };
});

// A part's plain text, counted: a part drawn again draws its runs again.
vi.mock("@/lib/markdown", async (importOriginal) => {
  const real = await importOriginal<typeof import("@/lib/markdown")>();
  return { ...real, Runs: vi.fn(real.Runs) };
});

const fence = "```";
const parses = () => vi.mocked(markdownTree).mock.calls.map(([text]) => text);

const streaming = (text: string) => <ReplyBody text={text} eager streamed live cursor />;
const landed = (text: string) => <ReplyBody text={text} eager streamed live={false} cursor={false} />;
const fromHistory = (text: string) => <ReplyBody text={text} eager streamed={false} live={false} cursor={false} />;

/** The text parsed whole, as one block, by the same renderer. */
function wholeBlock(text: string): MarkdownBlock {
  return {
    text,
    start: 0,
    pieces: [{ kind: "markdown", text }],
    defined: [""],
    openFence: false,
    key: `whole:${text}`,
    proseAfter: 0,
    definitions: NO_DEFINITIONS,
  };
}

/** What a drawing shows: tags, attributes and texts; the parts a reply is drawn in left out. */
function drawing(container: Element): string {
  const copy = container.cloneNode(true) as Element;
  for (const part of copy.querySelectorAll("[data-reply-part]")) part.replaceWith(...part.childNodes);
  copy.normalize();
  const shape = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent!.trim() === "" ? "" : JSON.stringify(node.textContent);
    if (node.nodeType !== Node.ELEMENT_NODE) return "";
    const element = node as Element;
    const attributes = [...element.attributes]
      .filter((a) => a.name !== "style")
      .map((a) => ` ${a.name}="${a.value}"`)
      .sort()
      .join("");
    const inner = [...element.childNodes].map(shape).join("");
    return `<${element.tagName.toLowerCase()}${attributes}>${inner}</${element.tagName.toLowerCase()}>`;
  };
  return [...copy.querySelector(".markdown-body")!.childNodes].map(shape).join("");
}

/** The text streamed in pieces of `step` characters, then landed. */
function streamed(text: string, step = 3) {
  const view = render(streaming(text.slice(0, step)));
  for (let end = 2 * step; end < text.length + step; end += step) view.rerender(streaming(text.slice(0, end)));
  view.rerender(landed(text));
  return view;
}

describe("a reply, drawn whole, block by block as the history draws it, and streamed", () => {
  // Markdown nobody here wrote: fence-like lines, definitions where a cut could lose them, a fence left open.
  it.each([
    ["a backtick fence whose info string holds a backtick", "```foo`\nnot code\n\nafter it", "p"],
    ["a line of two fences", "``` ```\nnot code", "p"],
    ["a fence named in prose", "```js``` is how a fence starts.\n\nText after it.", "p"],
    ["a fence named in prose before a real fence", "```js``` is how a fence starts.\n\n```js\nconst a = 1;\n\n# not a heading\n```\n\nText after the code.", "pre code.language-js"],
    ["a definition in a quote", "[foo] is used here.\n\n> [foo]: /url", 'a[href="/url"]'],
    ["a definition in a list item", "See [foo].\n\n- [foo]: /url \"the title\"", 'a[href="/url"]'],
    ["a label holding an escaped bracket", "Read [foo\\]].\n\n[foo\\]]: /url", 'a[href="/url"]'],
    ["a label over two lines", "Read [foo\nbar] now.\n\n[foo\nbar]: /url", 'a[href="/url"]'],
    ["a definition before its use, in another block", "[Foo Bar]: https://e.com/a&b \"it's <here>\"\n\n# Title\n\nUse [foo   bar] and ![pic][foo bar].", 'a[href^="https://e.com/a"]'],
    ["a footnote defined in a quote", "Text with a note[^1].\n\nMore text.\n\n> [^1]: The note.", "section.footnotes li"],
    ["a real fence left open at the end", "Intro.\n\n```js\nconst a = 1;", "pre code.language-js .hljs-keyword"],
    ["a log line in a fence", "Log:\n\n```\n[INFO]: started\n[foo]: /not-a-definition\n```\n\nSee [foo].", "pre code"],
  ])("%s", async (_, text, shows) => {
    const whole = render(
      <div className="markdown-body">
        <Block block={wholeBlock(text)} />
      </div>,
    );
    const history = render(fromHistory(text));
    const stream = streamed(text);
    await waitFor(() => {
      expect(whole.container.querySelector(shows)).not.toBeNull();
      expect(drawing(history.container)).toBe(drawing(whole.container));
      expect(drawing(stream.container)).toBe(drawing(whole.container));
    });
  });

  it("a log line that looks like a definition, in a fence, leaves the reply in blocks", () => {
    const text = "Log:\n\n```\n[INFO]: started\n```\n\nAfter.\n\n# Done";
    const { container } = render(fromHistory(text));
    expect(parses().filter((parsed) => parsed.includes("[INFO]") && parsed.includes("# Done"))).toEqual([]);
    expect(container.querySelector("h1")?.textContent).toBe("Done");
  });
});

describe("a streaming reply", () => {
  it("draws each finished block once and keeps it as drawn while the last one grows", () => {
    const intro = "Streaming **intro** one";
    const list = "- streaming item a\n- streaming item b";
    const view = render(streaming(intro));
    const introNode = view.container.querySelector("p")!;
    let text = `${intro}\n\n${list}`;
    view.rerender(streaming(text));
    const listNode = view.container.querySelector("ul")!;
    const before = parses().length;
    for (const more of ["\n\nA", "nd the", " rest of it", "\n\n| a |\n|---|\n| 1 |"]) {
      text += more;
      view.rerender(streaming(text));
    }
    expect(view.container.querySelector("p")).toBe(introNode);
    expect(view.container.querySelector("ul")).toBe(listNode);
    // Each step parsed its last block alone.
    expect(parses().slice(before)).toEqual(["A", "And the", "And the rest of it", "| a |\n|---|\n| 1 |"]);
    expect(view.container.querySelector("td")?.textContent).toBe("1");
  });

  it("shows a fence still open as plain code while it comes, and highlights it once it closes", async () => {
    const head = "Here it comes:\n\n";
    const view = render(streaming(`${head}${fence}js\nconst open = 1;`));
    const code = view.container.querySelector("pre code")!;
    expect(code.textContent).toBe("const open = 1;");
    expect(code.querySelector(".hljs-keyword")).toBeNull();
    expect(parses().some((text) => text.includes("const open"))).toBe(false);
    view.rerender(streaming(`${head}${fence}js\nconst open = 1;\n${fence}`));
    await waitFor(() => expect(view.container.querySelector("pre code .hljs-keyword")?.textContent).toBe("const"));
  });

  it("draws again only the blocks that use a definition when it comes in", async () => {
    const section = (i: number) => `## Part ${i}\n\nText of part ${i}${i % 10 === 0 ? " with [the guide]" : ""}.`;
    const body = Array.from({ length: 60 }, (_, i) => section(i)).join("\n\n");
    const view = render(streaming(body));
    await waitFor(() => expect(view.container.textContent).toContain("Text of part 59."));
    expect(view.container.querySelectorAll("a")).toHaveLength(0);
    const before = parses().length;
    view.rerender(streaming(`${body}\n\n[the guide]: https://e.com/guide`));
    const again = parses().slice(before);
    // The six paragraphs that use it, and the block of the definition itself.
    expect(again).toHaveLength(7);
    expect(again.filter((text) => text.includes("with [the guide]"))).toHaveLength(6);
    expect(view.container.querySelectorAll('a[href="https://e.com/guide"]')).toHaveLength(6);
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
    ["a long line of code", `${fence}\n${"let x = 1;\n".repeat(800)}let end`, "SPAN"],
    // A line longer than a run grows only at its end: the cursor is drawn under it, in a block of its own.
    ["a long paragraph shown as text", `${"word ".repeat(2_500)}end`, "SPAN", true],
    ["a long line in an open fence", `${fence}\n${"let x = 1; ".repeat(800)}end`, "SPAN", true],
  ])("ends in %s", async (_, text, holder, under = false) => {
    const { container } = render(streaming(text));
    await waitFor(() => expect(container.textContent).toContain("end"));
    const cursors = container.querySelectorAll(".streaming-cursor");
    expect(cursors).toHaveLength(1);
    expect(cursors[0].parentElement!.tagName).toBe(holder);
    const before = under ? cursors[0].parentElement!.previousSibling : cursors[0].previousSibling;
    expect(before!.textContent!.trimEnd()).toMatch(/end$/);
    expect(under ? cursors[0].previousSibling : cursors[0].nextSibling).toBeNull();
  });

  it("is laid out only in view from its first drawing: growing past one part leaves its first part as it was", async () => {
    const sections = (n: number) =>
      Array.from({ length: n }, (_, i) => `## Section ${i}\n\n| a | b |\n|---|---|\n| ${i} | **cell** |`).join("\n\n");
    const short = sections(20);
    expect(short.length).toBeLessThan(RUN_CHARS);
    const view = render(streaming(short));
    await waitFor(() => expect(view.container.textContent).toContain("Section 19"));
    const first = view.container.querySelector<HTMLElement>("[data-reply-part]")!;
    expect(first.style.contentVisibility).toBe("auto");
    // Turned on only once a second part came, it laid the first one out again whole.
    view.rerender(streaming(sections(200)));
    await waitFor(() => expect(view.container.textContent).toContain("Section 199"), { timeout: 30_000 });
    expect(view.container.querySelectorAll("[data-reply-part]").length).toBeGreaterThan(1);
    expect(view.container.querySelector("[data-reply-part]")).toBe(first);
    expect(first.style.contentVisibility).toBe("auto");
    // From the history, a reply of one part is laid out whole, as any message is.
    const history = render(fromHistory(short));
    expect(history.container.querySelector<HTMLElement>("[data-reply-part]")!.style.contentVisibility).toBe("");
  });

  it("shows no cursor once the text stops coming", () => {
    const { container } = render(landed("- one\n- two"));
    expect(container.querySelector(".streaming-cursor")).toBeNull();
  });

  it("that comes faster than it is drawn is drawn in steps, to its last character", async () => {
    const words = Array.from({ length: 400 }, (_, i) => `word${i}`).join(" ");
    const text = `${words} end`;
    const { container } = render(streaming(text));
    // The first drawing goes one step into the text, not to its end.
    expect(container.textContent!.length).toBeLessThan(text.length / 2);
    expect(container.textContent).toMatch(/^word0 word1/);
    await waitFor(() => expect(container.textContent).toBe(text));
    expect(container.querySelectorAll(".streaming-cursor")).toHaveLength(1);
  });
});

describe("a long reply streaming in", () => {
  // Ten deltas, each the reply so far, each ending with the words of its last line.
  const markdown = Array.from({ length: 10 }, (_, d) =>
    Array.from({ length: 40 }, (_, i) => `## Section ${d}.${i}\n\nLine **${i}** of the reply, and [a link](https://e.com/${i}); words ${d}.${i} end it.`).join("\n\n"),
  );
  // Past the first delta, too long for Markdown.
  const lines = Array.from({ length: 10 }, (_, d) =>
    Array.from({ length: d === 0 ? 4_000 : 400 }, (_, i) => `log line ${d}.${i} of the output`).join("\n"),
  );
  const lastWords = (delta: string) => delta.slice(delta.lastIndexOf("\n") + 1).replace(/^.*?(words|line)/, "$1");
  it.each([
    ["Markdown", markdown],
    ["too long for Markdown", lines],
  ])("%s: keeps every part it drew, lays out parts only in view, and ends drawn as the history draws it", { timeout: 120_000 }, async (_, pieces) => {
    const text = pieces.join("\n\n");
    const prefix = (i: number) => pieces.slice(0, i).join("\n\n");
    const shown = async (i: number) =>
      waitFor(() => expect(view.container.textContent).toContain(lastWords(pieces[i - 1])), { timeout: 30_000 });
    const view = render(streaming(prefix(1)));
    await shown(1);
    const firstPart = view.container.querySelector("[data-reply-part]")!;
    const firstChild = firstPart.firstChild;
    for (let i = 2; i <= pieces.length; i += 1) {
      view.rerender(streaming(prefix(i)));
      await shown(i);
      expect(view.container.querySelector("[data-reply-part]")).toBe(firstPart);
      expect(firstPart.firstChild).toBe(firstChild);
    }
    view.rerender(landed(text));
    await waitFor(() => expect(view.container.querySelector(".streaming-cursor")).toBeNull());
    const parts = [...view.container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    expect(parts.length).toBeGreaterThan(5);
    expect(parts.every((part) => part.style.contentVisibility === "auto")).toBe(true);
    const history = render(fromHistory(text));
    await waitFor(() => expect(drawing(view.container)).toBe(drawing(history.container)), { timeout: 30_000 });
    if (pieces === lines) expect(view.container.textContent).toBe(text);
  });

  it("too long for Markdown, draws again only its last part when it lands", async () => {
    const text = lines.join("\n\n");
    const view = render(streaming(text));
    await waitFor(() => expect(view.container.textContent).toContain(lastWords(lines[9])), { timeout: 30_000 });
    expect(view.container.querySelectorAll("[data-reply-part]").length).toBeGreaterThan(5);
    vi.mocked(Runs).mockClear();
    view.rerender(landed(text));
    await waitFor(() => expect(view.container.querySelector(".streaming-cursor")).toBeNull());
    // The last part loses its cursor; the others stay as drawn.
    expect(vi.mocked(Runs).mock.calls.length).toBe(1);
  });

  it("too long for Markdown, is drawn plain from its first step, as it ends, not as Markdown up to the bound", async () => {
    const text = "**output** line of the job\n\n".repeat(8_000);
    const view = render(streaming(text));
    expect(view.container.querySelector("strong")).toBeNull();
    expect(view.container.textContent!.length).toBeGreaterThan(1_000);
    expect(text).toContain(view.container.textContent!);
    await waitFor(() => expect(view.container.textContent).toBe(text), { timeout: 30_000 });
    expect(view.container.querySelector("strong")).toBeNull();
  });

  const log = Array.from({ length: 6_000 }, (_, i) => `line ${i} of the job's output, as a long log has them\n`).join("");

  it("too long for Markdown, draws a step's last two parts at once and the parts above them in later tasks", async () => {
    const view = render(streaming(log));
    const parts = [...view.container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    expect(parts.length).toBeGreaterThan(3);
    // The list follows the end, where the last two parts show; the ones above keep their room meanwhile.
    const end = parts.slice(-2).map((part) => part.textContent).join("");
    expect(parts.at(-2)!.textContent).not.toBe("");
    expect(log).toContain(end);
    for (const part of parts.slice(0, -2)) {
      expect(part.textContent).toBe("");
      expect(parseInt(part.style.height)).toBeGreaterThan(0);
    }
    await waitFor(() => expect(view.container.textContent).toBe(log), { timeout: 30_000 });
    expect(parts.every((part) => part.isConnected)).toBe(true);
  });

  /** A body that has drawn all of `log`, read through its pieces as a long reply streaming in is. */
  async function streamedThroughPieces() {
    const pieces = log.match(/[^]{1,50000}/g)!.reduce<readonly string[]>((all, delta) => appendPiece(all, delta), NO_PIECES);
    const view = render(<ReplyBody text="" view={new TextView(pieces)} eager streamed live cursor />);
    await waitFor(() => expect(view.container.textContent).toBe(log), { timeout: 30_000 });
    return view;
  }

  it("too long for Markdown and read through its pieces, draws nothing new when its final lands, then its end in one step", async () => {
    const view = await streamedThroughPieces();
    const final = log + Array.from({ length: 4_000 }, (_, i) => `line ${i} that its final brought\n`).join("");
    act(() => view.rerender(landed(final)));
    expect(view.container.textContent).toBe(log);
    expect(view.container.querySelector(".streaming-cursor")).toBeNull();
    // Not a quarter of the rest at a time: each such step lays out the last parts again.
    await waitFor(() => expect(view.container.textContent).not.toBe(log));
    const parts = view.container.querySelectorAll("[data-reply-part]");
    expect(parts[parts.length - 1].textContent).toContain("line 3999 that its final brought");
    await waitFor(() => expect(view.container.textContent).toBe(final), { timeout: 30_000 });
  });

  const otherReply = "Short reply of another chat";
  it.each([
    ["another reply streaming in", streaming(otherReply), otherReply],
    ["another reply landed", landed(otherReply), otherReply],
    ["a final shorter than what was drawn", landed(log.slice(0, 150_000)), log.slice(0, 150_000)],
  ])("read through its pieces, then given %s, never shows text that is not in it", async (_, next, nextText) => {
    const view = await streamedThroughPieces();
    act(() => view.rerender(next));
    for (const part of view.container.querySelectorAll("[data-reply-part]")) expect(nextText).toContain(part.textContent!);
    await waitFor(() => expect(view.container.textContent).toBe(nextText), { timeout: 30_000 });
  });

  it("lands a step at a time after its final, never drawn as a fence still coming", async () => {
    const text = `Intro.\n\n${fence}ts\n${"const a = 1;\n".repeat(40)}`;
    const view = render(streaming(text.slice(0, 30)));
    act(() => view.rerender(landed(text)));
    await waitFor(() => expect(view.container.querySelector("pre code.language-ts .hljs-keyword")).not.toBeNull());
    expect(drawing(view.container)).toBe(drawing(render(fromHistory(text)).container));
  });
});

/** The room a long reply's parts hold before they are laid out: their boxes, and the box kept for parts not boxed yet. */
const heldRoom = (container: HTMLElement) =>
  [...container.querySelectorAll<HTMLElement>("[data-reply-part], [data-reply-room]")].reduce(
    (sum, box) => sum + (parseInt(box.style.height) || parseInt(box.style.containIntrinsicSize.split(" ")[1])),
    0,
  );

describe("a very long reply first drawn whole", () => {
  const text = Array.from({ length: 40_000 }, (_, i) => `output line ${i} of the job`).join("\n");

  it("draws its end at once and the parts above it in later tasks, each part keeping its room", async () => {
    expect(text.length).toBeGreaterThan(FILL_LATER_CHARS);
    vi.mocked(Runs).mockClear();
    const view = render(fromHistory(text));
    const first = [...view.container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    const room = heldRoom(view.container);
    expect(text.endsWith(view.container.textContent!)).toBe(true);
    expect(view.container.textContent).toContain("output line 39999 of the job");
    await waitFor(() => expect(view.container.textContent).toBe(text), { timeout: 30_000 });
    const parts = [...view.container.querySelectorAll<HTMLElement>("[data-reply-part]")];
    // Drawn in one go, every part of the reply (and even every part's empty box) held the page.
    expect(first.length).toBeLessThan(parts.length / 4);
    expect(vi.mocked(Runs).mock.calls.length).toBeGreaterThan(parts.length / 2);
    expect(view.container.querySelector("[data-reply-room]")).toBeNull();
    // The parts drawn at first are still the same, and nothing above them moved them.
    expect(first.every((part) => part.isConnected)).toBe(true);
    expect(heldRoom(view.container)).toBe(room);
    expect(parts.every((part) => part.style.height === "")).toBe(true);
  });

  // A list may show another message in the same bubble (older messages loaded above).
  const other = Array.from({ length: 40_000 }, (_, i) => `another line ${i} of another job`).join("\n");
  it.each([
    ["another long reply", other, false],
    ["a short reply", "Short **reply**.\n\n- one\n- two", true],
  ])("given %s, draws it as if first drawn", async (_, next, atOnce) => {
    const view = render(fromHistory(text));
    await waitFor(() => expect(view.container.textContent).toBe(text), { timeout: 30_000 });
    vi.mocked(Runs).mockClear();
    view.rerender(fromHistory(next));
    const parts = view.container.querySelectorAll("[data-reply-part]");
    if (atOnce) expect(drawing(view.container)).toBe(drawing(render(fromHistory(next)).container));
    else {
      expect(vi.mocked(Runs).mock.calls.length).toBeLessThanOrEqual(parts.length);
      expect(view.container.querySelector("[data-reply-room]")).not.toBeNull();
    }
    await waitFor(() => expect(view.container.textContent).toBe(render(fromHistory(next)).container.textContent), { timeout: 30_000 });
  });
});

describe("a very long reply drawn whole, given another text while its parts are still being boxed", () => {
  const long = Array.from({ length: 40_000 }, (_, i) => `output line ${i} of the job`).join("\n");
  /** Runs every waiting task (boxes, fills) until none is left. */
  const runAll = () => {
    for (let i = 0; i < 10_000 && vi.getTimerCount() > 0; i += 1) act(() => vi.runOnlyPendingTimers());
    expect(vi.getTimerCount()).toBe(0);
  };
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("holds the same room after every task that adds boxes", () => {
    const view = render(fromHistory(long));
    const room = heldRoom(view.container);
    const rooms: number[] = [];
    for (let i = 0; i < 10_000 && vi.getTimerCount() > 0; i += 1) {
      act(() => vi.advanceTimersToNextTimer());
      rooms.push(heldRoom(view.container));
    }
    expect(rooms.filter((r) => r !== room)).toEqual([]);
    expect(view.container.textContent).toBe(long);
  });

  it.each([
    ["the same reply grown", long + "\nmore output\n".repeat(5_000)],
    ["the same reply cut to its first tenth", long.slice(0, 110_000)],
    ["the start of its first part", "output line 0 of the job"],
    ["an empty text", ""],
    ["another reply of the same length, cut into the same parts", "O" + long.slice(1)],
    ["a short reply", "Short reply."],
  ])("given %s, ends showing exactly that text", (_, next) => {
    const view = render(fromHistory(long));
    act(() => vi.advanceTimersToNextTimer());
    expect(view.container.querySelector("[data-reply-room]")).not.toBeNull();
    view.rerender(fromHistory(next));
    runAll();
    // Lengths first: a failure prints two numbers, not two long texts.
    expect(view.container.textContent!.length).toBe(next.length);
    expect(view.container.textContent).toBe(next);
    expect(view.container.querySelector("[data-reply-room]")).toBeNull();
  });

  it("given another reply with as many parts before its first task, boxes every part of it", () => {
    const other = "O" + long.slice(1);
    const view = render(fromHistory(long));
    view.rerender(fromHistory(other));
    runAll();
    expect(view.container.textContent!.length).toBe(other.length);
    expect(view.container.textContent).toBe(other);
  });

  it("leaves no task behind when closed while boxing", () => {
    const view = render(fromHistory(long));
    act(() => vi.advanceTimersToNextTimer());
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("the next step of a streaming reply", () => {
  const step = STREAM_STEP_CHARS;
  const lines = (count: number) => `${"a".repeat(99)}\n`.repeat(count);
  const long = "a".repeat(3 * step);
  it.each([
    ["a text within a step of what was drawn is shown whole", "abc", "a", "abc"],
    ["a longer text goes one step past what was drawn", long, "a".repeat(10), "a".repeat(10 + step)],
    ["a first drawing goes one step in", long, "", "a".repeat(step)],
    ["a text far ahead of what was drawn goes a quarter of the way", "a".repeat(12 * step), "", "a".repeat(3 * step)],
    ["a text that replaced the drawn one goes one step past what they share", "ab" + long, "ax", "a" + "b" + "a".repeat(step - 1)],
    // A reply whose final brought the rest at once: one step lays out what one drawing can, not a quarter of it.
    ["a Markdown text far ahead of what was drawn goes as far as one drawing of Markdown", "a".repeat(60_000), "", "a".repeat(MARKDOWN_STEP_MOST)],
    ["a text too long for Markdown goes a quarter of the way", lines(10_000), lines(2_000), lines(4_000)],
    // A line is laid out whole, and a drawing measures all it adds to it.
    ["a text too long for Markdown goes no further into one line than a drawing can measure", "a".repeat(1_000_000), "a".repeat(200_000), "a".repeat(200_000 + LINE_STEP_MOST)],
    ["nor into a line that ends within the step", `${lines(3_000)}${"b".repeat(600_000)}\nend`, lines(3_000), lines(3_000) + "b".repeat(LINE_STEP_MOST)],
    ["a step never ends between the halves of a character", "a".repeat(step - 1) + "\u{1F600}" + long, "", "a".repeat(step - 1) + "\u{1F600}"],
    // Landed, a reply is shown whole at once, but for a long line.
    ["a text too long for Markdown that has landed is shown whole", lines(10_000), lines(2_000), lines(10_000), false],
    ["a text too long for Markdown that has landed goes no further into one line than a drawing can measure", `go\n${"a".repeat(1_000_000)}`, "go\na", `go\n${"a".repeat(1 + LINE_STEP_MOST)}`, false],
  ])("%s", (_, text, drawn, shown, live = true) => {
    const next = nextStreamStep(text, drawn, live);
    // Lengths first: a failure prints two numbers, not two long texts.
    expect(next.length).toBe(shown.length);
    expect(next).toBe(shown);
  });
});
