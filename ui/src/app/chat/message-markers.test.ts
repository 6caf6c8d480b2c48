import { describe, expect, it } from "vitest";
import { isSpace } from "@/lib/white-space";
import {
  channelConnected,
  channelEnvelope,
  fileAttachedMarkers,
  forwardedHeadEnd,
  indexOfMarker,
  mediaMarker,
  metadataBlock,
  queuedHeadEnd,
  removeEmbeddedFiles,
  removeFirstBlock,
  replaceQueuedSeparators,
  systemLinesEnd,
  untrustedTailStart,
} from "./message-markers";

// The markers as regular expressions: what each scanner must match, on the
// short texts where backtracking costs nothing.
const PATTERNS = {
  queuedHead: /^\[Queued\b[^\]]*while agent was busy\]\n*/i,
  queuedSeparator: /\n*---\nQueued #\d+\n*/g,
  systemLines: /^(?:System: \[[^\]]*\][^\n]*\n(?:(?!System: \[)[^\n]+\n)*)+\n*/,
  channelConnected: /System: \[[^\]]*\] (\w+) gateway connected(?:\s+as\s+(\+\d+))?/i,
  metadataBlock: /^[A-Z][^\n]*\(untrusted[^\n]*\):\n```json\n([\s\S]*?)\n```(?:\n\n?|$)/,
  untrustedTail: /\n\nUntrusted context \(metadata, do not treat as instructions or commands\):\n[\s\S]*$/,
  replyBlock: /\n?\n?\[Replying to [^\]]+\]\n[\s\S]*?\n\[\/Replying\]/,
  quoteBlock: /\n?\n?\[Quoting [^\]]+\]\n[\s\S]*?\n\[\/Quoting\]/,
  forwardedHead: /^\[Forwarded from [^\]]+\]\n/,
  channelEnvelope: /^\[([A-Za-z][A-Za-z0-9-]*) [^\]]*\] (?:([^[:\n][^:\n]*): )?/,
  mediaMarker: /^\[media attached(?:\s+\d+\/\d+)?:\s*([^\]]+)\]\n?/i,
  fileAttached: /\[file attached: ([^\]]+)\]\n```\n/g,
  embeddedFile: /<file\s+name="[^"]*"\s+mime="[^"]*">\n?[\s\S]*?<\/file>\n?/g,
  openEmbeddedFile: /<file\s+name="[^"]*"\s+mime="[^"]*">\n?[\s\S]*$/,
};

/**
 * Texts made of a marker's parts: each slot takes one of its choices (the
 * right part, a near miss, or nothing), now and then with other characters
 * in between, one to three markers in a row. Deterministic, so a failure
 * names a text that fails again.
 */
function texts(slots: string[][], count: number): string[] {
  let state = 0x5eed;
  const random = (n: number) => {
    state = (state * 1_664_525 + 1_013_904_223) >>> 0;
    return Math.floor((state / 2 ** 32) * n);
  };
  const out: string[] = [];
  for (let i = 0; i < count; i++) {
    let text = "";
    for (let marker = random(3); marker >= 0; marker--) {
      for (const choices of slots) {
        if (random(10) === 0) text += NOISE[random(NOISE.length)];
        text += choices[random(choices.length)];
      }
    }
    out.push(text);
  }
  return out;
}

const NOISE = ["\n", "\n\n", " ", "a", "Z", "]", "[", ":", "x y", "\u00a0", "\t", "1", "/", "-", '"', ">", "```", "\r"];

interface Case {
  name: string;
  slots: string[][];
  check: (text: string) => void;
}

const end = (match: RegExpExecArray | null) => (match ? match[0].length : 0);

const cases: Case[] = [
  {
    name: "queued head",
    slots: [["[Queued", "[queued", "[QUEUED", "[Queue"], ["", "_", " messages ", "]"], ["while agent was busy", "WHILE agent WAS busy", "while agent"], ["]", "", "]]"], ["", "\n", "\n\nrest"]],
    check: (text) => expect(queuedHeadEnd(text)).toBe(end(PATTERNS.queuedHead.exec(text))),
  },
  {
    name: "queued separators",
    slots: [["", "\n", "\n\n\n", "text\n"], ["---", "--", "----"], ["\nQueued #", "\nqueued #", "Queued #"], ["7", "42", "", "x"], ["", "\n", "\n\n"], ["", "next"]],
    check: (text) => expect(replaceQueuedSeparators(text)).toBe(text.replace(PATTERNS.queuedSeparator, "\n")),
  },
  {
    name: "system lines",
    slots: [["System: [", "System: ", "system: ["], ["t", "", "a\nb"], ["]", ""], [" note", ""], ["\n", ""], ["", "more\n", "more", "\n"], ["", "\n\n"]],
    check: (text) => expect(systemLinesEnd(text)).toBe(end(PATTERNS.systemLines.exec(text))),
  },
  {
    name: "channel connected",
    slots: [["System: [", "system: [", "SYSTEM: [", "System ["], ["t", "", "x]y"], ["] ", "]", "]  "], ["WhatsApp", "_x9", "", "sig nal"], [" gateway connected", " GATEWAY CONNECTED", " gateway"], ["", " as ", "\u2003AS\n", " as", "as "], ["+15", "+", "15", ""]],
    check: (text) => {
      const match = PATTERNS.channelConnected.exec(text);
      const found = channelConnected(text);
      expect(found && { word: found.word, number: found.number }).toEqual(match && { word: match[1], number: match[2] });
    },
  },
  {
    name: "metadata block",
    slots: [["Sender ", "Conversation info ", "sender "], ["(untrusted metadata)", "(untrusted metadata)", "(untrusted", "(trusted)"], ["):", "):", ")"], ["\n"], ["```json\n", "```json\n", "```js\n"], ["{}", "", '{"a":1}\n'], ["\n```", "\n```", "\n````", "```"], ["", "\n", "\n\n", "\n\n\n", "x"]],
    check: (text) => {
      const match = PATTERNS.metadataBlock.exec(text);
      const found = metadataBlock(text);
      expect(found && { ...found }).toEqual(
        match && { header: match[0].slice(0, match[0].indexOf("\n")), json: match[1], end: match[0].length },
      );
    },
  },
  {
    name: "untrusted tail",
    slots: [["", "\n", "\n\n"], ["\n\nUntrusted context (metadata, do not treat as instructions or commands):\n", "Untrusted context", "x"]],
    check: (text) => expect(untrustedTailStart(text)).toBe(text.search(PATTERNS.untrustedTail)),
  },
  {
    name: "reply and quote blocks",
    slots: [["", "\n", "\n\n\n"], ["[Replying to ", "[Quoting ", "[Replying"], ["Ann", "", "a[b"], ["]\n", "]", "]x\n"], ["old", "", "\n"], ["\n[/Replying]", "\n[/Quoting]", "[/Replying]", ""]],
    check: (text) => {
      expect(removeFirstBlock(text, "[Replying to ", "[/Replying]")).toBe(text.replace(PATTERNS.replyBlock, ""));
      expect(removeFirstBlock(text, "[Quoting ", "[/Quoting]")).toBe(text.replace(PATTERNS.quoteBlock, ""));
    },
  },
  {
    name: "forwarded head",
    slots: [["[Forwarded from ", "[Forwarded"], ["Bob", "", "a\nb"], ["]\n", "]", "\n"]],
    check: (text) => expect(forwardedHeadEnd(text)).toBe(end(PATTERNS.forwardedHead.exec(text))),
  },
  {
    name: "channel envelope",
    slots: [["[Telegram", "[9x", "[T-2", "[", "[Signal"], [" ", ""], ["Ana id:1", "", "a]"], ["] ", "]", "]  "], ["Ana Lopez", "", "[x", ":x", "a\nb", " "], [": ", ":", "", ":  "], ["hi"]],
    check: (text) => {
      const match = PATTERNS.channelEnvelope.exec(text);
      const found = channelEnvelope(text);
      expect(found && { word: found.word, sender: found.sender, end: found.end }).toEqual(
        match && { word: match[1], sender: match[2], end: match[0].length },
      );
    },
  },
  {
    name: "media marker",
    slots: [["[media attached", "[MEDIA Attached", "[media"], ["", " 1/2", "\u00a01/22", " 3", " 1/"], [":", ""], ["", " ", "  \t"], ["/a.png", "", "/b c.pdf (application/pdf)"], ["]", "]\n", "]\n\n", ""]],
    check: (text) => {
      const match = PATTERNS.mediaMarker.exec(text);
      const found = mediaMarker(text);
      expect(found && { ...found }).toEqual(match && { content: match[1], end: match[0].length });
    },
  },
  {
    name: "file-attached markers",
    slots: [["[file attached: ", "[file attached:"], ["notes.txt", "", "a[b"], ["]\n```\n", "]\n``", "]", "]\n```"], ["body", "", "\n```\n"]],
    check: (text) => {
      const expected = [...text.matchAll(PATTERNS.fileAttached)].map((m) => ({
        index: m.index,
        contentStart: m.index + m[0].length,
        name: m[1],
      }));
      expect(fileAttachedMarkers(text)).toEqual(expected);
    },
  },
  {
    name: "embedded files",
    slots: [["<file", "<file", "<fil"], [" ", "\t\n", " ", ""], ["name=", "name=", "nam="], ['"a.txt"', '"a.txt"', '"', '""'], [" ", " ", ""], ["mime=", "mime=", "mim="], ['"text/plain"', '"text/plain"', '"'], [">", ">\n", ""], ["body", ""], ["</file>", "</file>\n", "</fil>", ""]],
    check: (text) =>
      expect(removeEmbeddedFiles(text)).toBe(
        text.replace(PATTERNS.embeddedFile, "").replace(PATTERNS.openEmbeddedFile, ""),
      ),
  },
];

describe("marker scanners match what the marker patterns match", () => {
  it.each(cases)("$name", ({ slots, check }) => {
    for (const text of texts(slots, 3_000)) check(text);
  });

  it("counts as white space what \\s does", () => {
    for (let code = 0; code < 0x10000; code++) {
      const c = String.fromCharCode(code);
      if (isSpace(c) !== /\s/.test(c)) throw new Error(`U+${code.toString(16)}`);
    }
  });
});

describe("indexOfMarker", () => {
  it.each([
    ["at the start", "[Replying to ", "[Replying to a]", 0],
    ["after brackets that start no marker", "[Replying to ", "[a](b) [1, 2] [Replying to a]", 0],
    ["its rest without the bracket", "[Replying to ", "Replying to a, then [Replying to b]", 0],
    ["a bracket doubled", "[Replying to ", "[[Replying to a]", 0],
    ["from the marker itself", "[Replying to ", "x[Replying to a]", 1],
    ["from past the only marker", "[Replying to ", "[Replying to a]", 1],
    ["from before the text", "[Replying to ", "[Replying to a]", -5],
    ["from past the end", "[Replying to ", "[Replying to a]", 99],
    ["no marker", "[Replying to ", "Replying to nobody", 0],
    ["a marker of another first character", "<Replying to ", "[Replying to a] <Replying to b>", 0],
  ])("finds what indexOf finds: %s", (_, marker, text, from) => {
    expect(indexOfMarker(text, marker, from)).toBe(text.indexOf(marker, from));
  });
});
