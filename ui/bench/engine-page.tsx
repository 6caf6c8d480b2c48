// The engine benchmark's page: the interface's own message parser and
// Markdown renderer, timed inside the page, on the inputs the bench writes
// beside it (inputs.json). Each figure is posted to the host as one line of
// JSON; "done" ends the run. The host is bench/window's engine page program,
// which runs the page with the window's engine setting.

import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { parseMessageText } from "@/app/chat/parse-message";
import { parseIdentity } from "@/app/profile/profile-documents";
import { parseReleaseNotes } from "@/app/update/release-notes";
import { Markdown } from "@/lib/markdown";
import { prepareMarkdown } from "@/lib/markdown/prepare";

interface Inputs {
  /** Texts built to make backtracking patterns scan again and again: each reader, each size. */
  hostile: { name: string; reader: string; texts: Record<string, string> }[];
  /** Markdown replies at 1x and 2x size, each in versions that share no block. */
  markdown: { name: string; texts: Record<string, string[]> }[];
}

declare global {
  interface Window {
    webkit?: { messageHandlers: { bench: { postMessage: (line: string) => void } } };
  }
}

const post = (line: unknown) => {
  const text = typeof line === "string" ? line : JSON.stringify(line);
  if (window.webkit) window.webkit.messageHandlers.bench.postMessage(text);
  else console.log(text);
};

const READERS: Record<string, (text: string) => unknown> = {
  message: parseMessageText,
  starred: prepareMarkdown,
  identity: parseIdentity,
  notes: parseReleaseNotes,
};

/**
 * The median of `runs` timings of `work`, in milliseconds. The page's clock
 * counts whole milliseconds: each timing repeats the work for at least 50 ms
 * and gives the mean.
 */
function timed(runs: number, work: () => void): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    let count = 0;
    const start = performance.now();
    let elapsed = 0;
    do {
      work();
      count += 1;
      elapsed = performance.now() - start;
    } while (elapsed < 50);
    times.push(elapsed / count);
  }
  return median(times);
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

const container = document.getElementById("root")!;

/** Drawing a reply as the chat does: parse, tree, elements, committed to the page and laid out. */
function draw(text: string): void {
  const root = createRoot(container);
  flushSync(() => root.render(<Markdown text={text} />));
  void container.offsetHeight;
  root.unmount();
}

async function run(): Promise<void> {
  const inputs = (await (await fetch("/inputs.json")).json()) as Inputs;
  for (const { name, reader, texts } of inputs.hostile) {
    for (const [size, text] of Object.entries(texts)) {
      post({ kind: "hostile", name, reader, size, ms: timed(5, () => READERS[reader](text)) });
      await frame();
    }
  }
  // Once first: the highlighting grammars load when a block first asks.
  draw("```ts\nconst warm = 1;\n```\n\n| a |\n|---|\n| 1 |");
  for (let i = 0; i < 20; i++) await frame();
  for (const { name, texts } of inputs.markdown) {
    for (const [size, versions] of Object.entries(texts)) {
      post({ kind: "parser", name, size, ms: median(versions.map((text) => timed(5, () => parseMessageText(text)))) });
      await frame();
      const drawn: number[] = [];
      for (const text of versions) {
        const start = performance.now();
        draw(text);
        drawn.push(performance.now() - start);
        await frame();
      }
      post({ kind: "renderer", name, size, ms: median(drawn) });
    }
  }
  post("done");
}

run().catch((error) => {
  post({ kind: "error", message: String(error) });
  post("done");
});
