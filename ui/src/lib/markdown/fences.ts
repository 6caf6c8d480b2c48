// Fenced code and HTML blocks as the renderer reads them, line by line, and
// Markdown text split into prose and fenced code: code is left alone by
// everything that rewrites or bounds prose.
//
// A fence missed or seen where there is none turns every later fence line
// around: its closing line opens code, its opening line closes it. Where the
// reading cannot tell what the renderer does without following containers
// (a fence or HTML block indented into what may be a list item meets a line
// less indented; a tag alone on a line after text, which may go on the text
// or start an HTML block), it says it is in doubt, and its callers take the
// rest of the text the way they can afford to be wrong.

/** Three or more backticks or tildes after at most three spaces, and the info string after them. */
const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const CLOSING = /^( *)(`{3,}|~{3,})[ \t]*$/;
const BLANK = /^[ \t]*$/;
const ATX_HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;

export interface Fence {
  marker: string;
  /** The spaces before the opening marker. */
  indent: number;
  /** Opened in a list item, on the line of its marker. */
  inItem: boolean;
}

/** A fence opened on the line of a list item's marker (or of several, nested), and the item's indent. */
const ITEM_FENCE = /^((?: {0,3}(?:[-+*]|\d{1,9}[.)]) {1,4})+)(`{3,}|~{3,})(.*)$/;

/** The fence `line` opens, or null: a backtick fence's info string holds no backtick. */
export function fenceOpener(line: string): Fence | null {
  const plain = FENCE.exec(line);
  const open = plain ?? ITEM_FENCE.exec(line);
  if (!open || (open[2][0] === "`" && open[3].includes("`"))) return null;
  return { marker: open[2], indent: open[1].length, inItem: plain === null };
}

/** HTML blocks that end at a marker of their own, not at a blank line, and that marker. */
const HTML_TO_MARKER: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
/** An HTML block of a block-level tag, which may break a paragraph and runs to a blank line. */
const HTML_BLOCK_TAG = new RegExp(
  "^ {0,3}</?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|" +
    "fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|" +
    "nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \\t>]|/>|$)",
  "i",
);
/** A whole opening or closing tag alone on its line: an HTML block that cannot break a paragraph. */
const HTML_LONE_TAG = new RegExp(
  "^ {0,3}(?:<[A-Za-z][A-Za-z0-9-]*(?:[ \\t]+[A-Za-z_:][\\w.:-]*(?:[ \\t]*=[ \\t]*(?:[^ \\t\"'=<>`]+|'[^']*'|\"[^\"]*\"))?)*[ \\t]*/?>" +
    "|</[A-Za-z][A-Za-z0-9-]*[ \\t]*>)[ \\t]*$",
);

interface HtmlStart {
  /** The marker that ends the block, or "blank" for one that runs to a blank line. */
  ends: RegExp | "blank";
  /** The block ends on the line it starts on. */
  endsThere: boolean;
  /** A lone tag: it cannot break a paragraph. */
  lone: boolean;
}

function htmlStart(line: string): HtmlStart | null {
  for (const [opens, ends] of HTML_TO_MARKER) {
    const open = opens.exec(line);
    if (open) return { ends, endsThere: ends.test(line.slice(open[0].length)), lone: false };
  }
  if (HTML_BLOCK_TAG.test(line)) return { ends: "blank", endsThere: false, lone: false };
  if (HTML_LONE_TAG.test(line)) return { ends: "blank", endsThere: false, lone: true };
  return null;
}

/** The columns of white space a line starts with (a tab to the next multiple of four). */
function indentOf(line: string): number {
  let columns = 0;
  for (const c of line) {
    if (c === " ") columns += 1;
    else if (c === "\t") columns += 4 - (columns % 4);
    else break;
  }
  return columns;
}

/** What a line is: outside code and HTML ("line", "blank"), code ("code", the fence's own lines too), or in an HTML block. */
export type LineKind = "line" | "blank" | "code" | "html";

/** Reads Markdown line by line as the renderer reads its block structure, as far as fences and HTML blocks go. */
export class LineReader {
  private fence: Fence | null = null;
  private html: { ends: RegExp | "blank"; indent: number } | null = null;
  /** No paragraph stands open: a tag alone on the next line starts an HTML block. */
  private tagMayStart = true;
  /** After a lone tag that may go on a paragraph, up to the next blank line. */
  region = false;
  /** From the line read last on, the reading may differ from the renderer's. */
  doubt = false;
  /** The line read last opened a fence. */
  opened: Fence | null = null;
  /** The line read last closed the fence. */
  closed = false;

  /** A fence is open after the line read last. */
  get inFence(): boolean {
    return this.fence !== null;
  }

  read(line: string): LineKind {
    this.opened = null;
    this.closed = false;
    if (this.fence) {
      const kind = this.fenceLine(line);
      if (kind) return kind;
    }
    if (this.html) {
      const kind = this.htmlLine(line);
      if (kind) return kind;
    }
    if (BLANK.test(line)) {
      this.region = false;
      this.tagMayStart = true;
      return "blank";
    }
    const open = fenceOpener(line);
    if (open) {
      // Code to the renderer if the lone tag went on a paragraph, HTML if it started a block.
      if (this.region) {
        this.doubt = true;
        return "line";
      }
      this.fence = this.opened = open;
      return "code";
    }
    const html = htmlStart(line);
    // A lone tag after text goes on the text, or starts a block where the text was no paragraph.
    if (html?.lone && !this.tagMayStart) this.region = true;
    // After such a tag, a block that ends at its own marker ends elsewhere than the tag's block would.
    else if (html && this.region && html.ends !== "blank") this.doubt = true;
    else if (html && !html.endsThere) this.html = { ends: html.ends, indent: indentOf(line) };
    this.tagMayStart = ATX_HEADING.test(line);
    return "line";
  }

  private fenceLine(line: string): LineKind | null {
    const fence = this.fence!;
    // A fence indented into a list item ends with the item, at a line less indented.
    if (fence.indent > 0 && !BLANK.test(line) && indentOf(line) < fence.indent) {
      this.doubt = true;
      this.fence = null;
      return null;
    }
    const close = CLOSING.exec(line);
    if (close && close[2][0] === fence.marker[0] && close[2].length >= fence.marker.length) {
      const spaces = close[1].length;
      if (spaces <= 3) {
        this.fence = null;
        this.closed = true;
        this.tagMayStart = true;
      } else if (spaces <= fence.indent + 3) {
        // Closes a fence in a list item, not one at the top.
        this.doubt = true;
      }
    }
    return "code";
  }

  private htmlLine(line: string): LineKind | null {
    const html = this.html!;
    if (html.indent > 0 && !BLANK.test(line) && indentOf(line) < html.indent) {
      this.doubt = true;
      this.html = null;
      return null;
    }
    if (html.ends === "blank") {
      if (!BLANK.test(line)) return "html";
      this.html = null;
      return null;
    }
    if (html.ends.test(line)) {
      this.html = null;
      this.tagMayStart = true;
    }
    return "html";
  }
}

export interface TextPart {
  code: boolean;
  text: string;
}

/**
 * How the rest of a text is taken once its reading is in doubt: as prose
 * where taking prose for code costs more (the bounds, which skip code), as
 * code where taking code for prose does (rewriting that must not touch code).
 */
export type FenceDoubt = "prose" | "code";

/** Splits text into prose and fenced code blocks (an unclosed fence runs to the end). */
export function splitFences(text: string, doubt: FenceDoubt): TextPart[] {
  const parts: TextPart[] = [];
  let current: string[] = [];
  const flush = (code: boolean) => {
    if (current.length > 0) parts.push({ code, text: current.join("\n") });
    current = [];
  };
  const reader = new LineReader();
  const lines = text.split("\n");
  let inCode = false;
  for (let i = 0; i < lines.length; i += 1) {
    const kind = reader.read(lines[i]);
    if (reader.doubt) {
      flush(inCode);
      current = lines.slice(i);
      flush(doubt === "code");
      return parts;
    }
    if (reader.opened) flush(false);
    current.push(lines[i]);
    inCode = kind === "code" && !reader.closed;
    if (reader.closed) flush(true);
  }
  flush(inCode);
  return parts;
}
