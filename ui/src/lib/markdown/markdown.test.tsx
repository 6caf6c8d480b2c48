import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { liveHeap } from "@/testing/heap";
import { splitBlocks } from "./blocks";
import { LinkErrorContext } from "./links";
import { Markdown, OpenFence } from "./markdown";
import { splitTextLinks } from "./patterns";
import { linkStarredPaths, prepareMarkdown } from "./prepare";

const fence = "```";

describe("prepareMarkdown", () => {
  it.each([
    ["a path after a blank", "see /tmp/a.txt now", "see [/tmp/a.txt](file:///tmp/a.txt) now"],
    ["a home path at the start", "~/notes/x.md", "[~/notes/x.md](file://~/notes/x.md)"],
    ["a starred path", "file *~/out/x.log* here", "file [~/out/x.log](file://~/out/x.log) here"],
    ["a URL stays", "go to https://e.com/a.html", "go to https://e.com/a.html"],
    ["a path-only code span becomes a link", "open `/etc/hosts.conf`", "open [/etc/hosts.conf](file:///etc/hosts.conf)"],
    ["a command code span stays", "run `ls /tmp/a.txt`", "run `ls /tmp/a.txt`"],
    ["a double-backtick span stays", "``/a/b.txt``", "``/a/b.txt``"],
    ["fenced code stays", `${fence}\ncat /a/b.txt\n${fence}\n/c/d.txt`, `${fence}\ncat /a/b.txt\n${fence}\n[/c/d.txt](file:///c/d.txt)`],
    ["a notes link", "x applenotes://note/abc-1 y", "x [applenotes://note/abc-1](applenotes://note/abc-1) y"],
    ["a line that only looks like a fence is prose", "```js``` see /c/d.txt", "```js``` see [/c/d.txt](file:///c/d.txt)"],
    ["a fence after a lone tag may be code: the rest stays", `a\n<span>\n${fence}\n/c/d.txt\n${fence}\n/e/f.txt`, `a\n<span>\n${fence}\n/c/d.txt\n${fence}\n/e/f.txt`],
  ])("%s", (_, input, expected) => {
    expect(prepareMarkdown(input)).toBe(expected);
  });
});

describe("splitTextLinks", () => {
  it("links notes and paths after blanks, not URLs or paths inside words", () => {
    expect(splitTextLinks("a /x/y.png b x-coredata://p1/Note c http://h/z.txt d//e/f.txt")).toEqual([
      { kind: "text", text: "a " },
      { kind: "file", path: "/x/y.png" },
      { kind: "text", text: " b " },
      { kind: "note", link: "x-coredata://p1/Note" },
      { kind: "text", text: " c http://h/z.txt d//e/f.txt" },
    ]);
  });
});

describe("Markdown", () => {
  it("renders GFM and no raw HTML", () => {
    const { container } = render(
      <Markdown text={"| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ <b>bold</b><script>alert(1)</script>\n- [x] done"} />,
    );
    expect(container.querySelector("table")).not.toBeNull();
    expect(container.querySelector("del")?.textContent).toBe("gone");
    expect(container.querySelector('input[type="checkbox"]')).not.toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("script")).toBeNull();
  });

  it("draws a link whose target the safe filter empties as its text, and keeps every click from navigating but '#' ones", () => {
    const fake = withFakeBridge({ answers: { open_external_url: { value: { command: "", output: "", exit_code: 0 } } } });
    const { container } = render(
      <Markdown
        text={"[bad](javascript:alert(1)) [odd](vbscript:x) ![pic](javascript:alert(2)) [none]() [mail](mailto:a@b.c) [web](HTTPS://example.com/x) [top](#top)"}
      />,
    );
    for (const name of ["bad", "odd", "pic", "none"]) {
      expect(screen.getByText(name).closest("a")).toBeNull();
      expect(fireEvent.click(screen.getByText(name))).toBe(true);
    }
    const link = (name: string) => screen.getByText(name).closest("a")!;
    const clicks = ["mail", "web", "top"].map((name) => fireEvent.click(link(name)));
    // fireEvent answers false when the default was prevented.
    expect(clicks).toEqual([false, false, true]);
    expect(fake.callsOf("open_external_url")).toEqual([{ url: "HTTPS://example.com/x" }]);
    expect(container.querySelectorAll("a")).toHaveLength(3);
  });

  it("shows remote images as links and inline images as images", () => {
    const { container } = render(<Markdown text={"![tracker](https://x.example/p.png) ![dot](data:image/png;base64,AAAA)"} />);
    const images = container.querySelectorAll("img");
    expect(images).toHaveLength(1);
    expect(images[0].getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect(screen.getByText("tracker").closest("a")?.getAttribute("href")).toBe("https://x.example/p.png");
  });

  it("opens a file link through open_path and reports a refusal", async () => {
    const fake = withFakeBridge({
      answers: { open_path: { value: { command: "open_path", output: "Refusing to open an executable", exit_code: 1 } } },
    });
    const onError = vi.fn();
    render(
      <LinkErrorContext.Provider value={onError}>
        <Markdown text={"Look at `/home/u/run me.sh` and /home/u/report.pdf"} />
      </LinkErrorContext.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "report.pdf" }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith("Refusing to open an executable"));
    expect(fake.callsOf("open_path")).toEqual([{ path: "/home/u/report.pdf" }]);
    expect(screen.getByText("/home/u/run me.sh").tagName).toBe("CODE");
  });

  it("highlights fenced code and offers to copy it", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { container } = render(<Markdown text={`${fence}js\nconst a = 1;\n${fence}`} />);
    await waitFor(() => expect(container.querySelector("code.hljs .hljs-keyword")?.textContent).toBe("const"));
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await screen.findByRole("button", { name: "Copied" });
    expect(writeText).toHaveBeenCalled();
  });

  // Long code is drawn in runs of lines; the button copies the code as written, whatever is drawn.
  const jsonLine = JSON.stringify(Array.from({ length: 800 }, (_, i) => ({ id: i, name: `item ${i}`, ok: true })));
  const manyLines = Array.from({ length: 400 }, (_, i) => `line ${i} of the output`).join("\n");
  it.each([
    ["a short block, highlighted", (code: string) => <Markdown text={`${fence}js\n${code}\n${fence}`} />, "const a = 1;\nconst b = 2;"],
    ["a line of 26 KB of JSON, too long to highlight", (code: string) => <Markdown text={`${fence}json\n${code}\n${fence}`} />, jsonLine],
    ["a line of 52 KB in a block of no language", (code: string) => <Markdown text={`Data:\n\n${fence}\n${code}\n${fence}`} />, "b".repeat(52_000)],
    ["lines longer together than a run", (code: string) => <Markdown text={`${fence}\n${code}\n${fence}`} />, manyLines],
    ["a block still coming in", (code: string) => <OpenFence block={splitBlocks(`${fence}\n${code}`).blocks[0]} cursor />, `${jsonLine}\n${manyLines}`],
  ])("copies %s as written", async (_, draw, code) => {
    expect(jsonLine.length).toBeGreaterThan(26_000);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(draw(code));
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await screen.findByRole("button", { name: "Copied" });
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(writeText.mock.calls[0][0] === code).toBe(true);
  });
});

describe("highlighting grammars", () => {
  // Each grammar loads when a fence first names it, then the block is drawn again.
  it.each([
    ["a language by its name", "python", "def f(): pass", "def"],
    ["a language by another of its names", "ts", "interface X {}", "interface"],
    ["markup with a script inside", "html", "<script>let x = 1;</script>", "let"],
  ])("%s", async (_, language, code, keyword) => {
    // A page that has loaded no grammar yet.
    vi.resetModules();
    const { Markdown: Fresh } = await import("./markdown");
    const { container } = render(<Fresh text={`${fence}${language}\n${code}\n${fence}`} />);
    await waitFor(() => expect(container.querySelector("code.hljs .hljs-keyword")?.textContent).toBe(keyword));
  });

  it.each([["an unknown language", "nosuchlang"], ["a name of the object prototype", "constructor"]])(
    "%s stays plain",
    async (_, language) => {
      const { container } = render(<Markdown text={`${fence}${language}\nlet x\n${fence}`} />);
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(container.querySelector("code")?.textContent).toBe("let x\n");
      expect(container.querySelector("code.hljs")).toBeNull();
    },
  );
});

/** How deep the element tree under `root` goes. */
function depthOf(root: Element): number {
  let deepest = 0;
  const stack: [Element, number][] = [[root, 0]];
  while (stack.length > 0) {
    const [element, depth] = stack.pop()!;
    deepest = Math.max(deepest, depth);
    for (const child of element.children) stack.push([child, depth + 1]);
  }
  return deepest;
}

describe("Markdown of hostile text", () => {
  const deepEmphasis = (n: number) => "**a ".repeat(n) + "a** ".repeat(n);
  it.each([
    ["3,000 nested quotes on one line", "> ".repeat(3_000)],
    ["10,000 nested strong marks", deepEmphasis(5_000)],
    ["3,000 nested list items on one line", "- ".repeat(3_000) + "x"],
    ["8,000 links in one paragraph", "[a](b)".repeat(8_000)],
    ["20,000 escapes", "\\*".repeat(20_000)],
    ["a 40 KB table", "| a | b |\n|---|---|\n" + "| x | y |\n".repeat(4_000)],
  ])("%s shows as text, shallow", (_, text) => {
    const { container } = render(<Markdown text={text} />);
    expect(container.textContent?.replace(/\s+/g, "")).toBe(text.replace(/\s+/g, ""));
    expect(depthOf(container)).toBeLessThan(40);
  });

  // What the renderer reads as prose keeps the bounds of prose, however it looks to a reader of fences.
  const links = "[a](b)".repeat(8_000);
  it.each([
    ["a backtick fence whose info string holds a backtick", `${fence}js${fence} is how a fence starts.\n${links}`],
    ["a fence indented into a list item that ends", `- a\n  ${fence}\n  x\n${links}`],
    ["a fence opened on a list item's line and closed in the item", `- ${fence}\n  x\n  ${fence}\n  ${links}`],
    ["a fence after a lone tag that may go on the text", `a\n<span>\n${fence}\n\n${links}\n${fence}\n${links}`],
    ["a fence in an HTML comment", `<!--\n${fence}\n-->\n${links}`],
  ])("a paragraph after %s keeps the bounds", (_, text) => {
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelectorAll("a")).toHaveLength(0);
    expect(container.textContent).toContain(links);
  });

  it("keeps the Markdown around a paragraph beyond the bounds", () => {
    const { container } = render(<Markdown text={`**before**\n\n${"> ".repeat(40)}deep\n\n- after`} />);
    expect(container.querySelector("strong")?.textContent).toBe("before");
    expect(container.querySelector("li")?.textContent).toBe("after");
    expect(container.querySelector("blockquote")).toBeNull();
    expect(container.textContent).toContain(`${"> ".repeat(40)}deep`);
  });

  // Each line costs the parser about as much as thirty characters of prose.
  it.each([
    [300, 300],
    [301, 0],
  ])("a paragraph of %i short lines shows %i links", (lines, links) => {
    const paragraph = "see www.example.com\n".repeat(lines);
    const { container } = render(<Markdown text={`**before**\n\n${paragraph}\n**after**`} />);
    expect(container.querySelectorAll("a")).toHaveLength(links);
    expect(container.querySelectorAll("strong")).toHaveLength(2);
    expect(container.textContent?.replace(/\s+/g, "")).toContain(paragraph.replace(/\s+/g, ""));
  });

  it("cuts nesting within the bounds at a fixed depth, keeping the deeper part as its source text", () => {
    const { container } = render(<Markdown text={deepEmphasis(60)} />);
    expect(container.querySelectorAll("strong").length).toBeGreaterThan(20);
    expect(depthOf(container)).toBeLessThan(40);
    expect(container.textContent).toContain("**a **a");
  });
});

describe("starred paths", () => {
  // What the starred-path pattern matches, on short texts.
  const PATTERN = /\*((?:~\/|\/)[^\s)<>,"'\x60]*\.[A-Za-z0-9]{1,10}(?![A-Za-z0-9]))\*/g;
  const reference = (text: string) =>
    text.replace(PATTERN, (whole, path: string) => (path.includes("://") ? whole : `[${path}](file://${path})`));

  it.each([
    ["one path", "see *~/out/x.log* here", "see [~/out/x.log](file://~/out/x.log) here"],
    ["the path runs to the last closing star of its run", "*/a.md*/b.md* x", "[/a.md*/b.md](file:///a.md*/b.md) x"],
    ["a URL stays", "*/http://a/b.md*", "*/http://a/b.md*"],
    ["an extension of eleven characters is none", "*/a.abcdefghijk*", "*/a.abcdefghijk*"],
    ["stars and slashes without an extension", "*/".repeat(50_000), "*/".repeat(50_000)],
  ])("%s", (_, text, expected) => {
    expect(linkStarredPaths(text)).toBe(expected);
  });

  it("links what the pattern links", () => {
    const pieces = ["*", "/", "~/", "*/", "*~/", ".", ".md", ".abcdefghijk", "a", "9", " ", "\u00a0", ")", "://", "x*y", "\n"];
    let state = 7;
    const random = (n: number) => {
      state = (state * 1_664_525 + 1_013_904_223) >>> 0;
      return Math.floor((state / 2 ** 32) * n);
    };
    for (let round = 0; round < 5_000; round++) {
      let text = "";
      for (let i = random(16); i >= 0; i--) text += pieces[random(pieces.length)];
      expect(linkStarredPaths(text)).toBe(reference(text));
    }
  });
});

describe("what the caches keep of a long reply", () => {
  // Replies near the Markdown bound whose Markdown is one short line: the
  // caches keep a few dozen characters of each, never the reply they were
  // cut from (a piece cut from a text shares the whole text's memory).
  const log = "a line of a long log\n".repeat(4_700);
  it.each([
    { cache: "the definitions found", use: (i: number) => splitBlocks(`[docs${i}]: https://example.com/page/${i}\n\n${log}`) },
    { cache: "the trees drawn", use: (i: number) => renderToString(<Markdown text={`Reply ${i}, a short first line.\n\n${log}`} />) },
  ])("$cache", ({ use }) => {
    use(-1);
    const before = liveHeap();
    // 100 replies of about 99,000 characters each.
    for (let i = 0; i < 100; i++) use(i);
    expect((liveHeap() - before) / 1e6).toBeLessThan(3);
  });
});
