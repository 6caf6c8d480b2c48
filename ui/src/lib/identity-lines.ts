// The key lines of an agent's IDENTITY.md and USER.md ("**Name:** Kit"): one
// rule for every reader and writer of them, the same as the backend's.
// People and the agent itself write these documents by hand, so a key line
// is any of
//   **Name:** Kit     **Name**: Kit     Name: Kit
// with the key in any case, indented or as a list item ("- ", "* ", "+ ").
// A value that is empty or a placeholder "_(…)_" sets nothing, and a heading
// ("# Kit"), or a line inside a closed code fence, is never a key line.

/**
 * White space as Unicode counts it (not JavaScript's \s, which leaves out
 * U+0085), and a byte order mark: an editor that saves one puts it before
 * the first line's key. The backend's rule has the same set.
 */
const BLANKS = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const BLANK = new RegExp(`[${BLANKS}]`);

/**
 * The prefix (indent, list marker), a bold key with the colon inside or
 * after the bold, or a plain key, and the value with the blanks before it:
 * the rest of a line whose final carriage return is taken off first. The
 * value is one greedy run: blanks matched apart from it would be tried
 * against the rest of the line once each.
 */
const KEY_LINE = new RegExp(
  `^([${BLANKS}]*(?:-[ \\t]*|[*+][ \\t]+)?)(?:\\*\\*([A-Za-z_]+)(:\\*\\*|\\*\\*:)|([A-Za-z_]+)(:))([\\s\\S]*)$`,
);
const PLACEHOLDER = /^_\([\s\S]*\)_$/;
const HEADING = /^#{1,6}(?:\s|$)/;
const LIST_MARKER = /^(?:-[ \t]*|[*+][ \t]+)/;
const ITALIC = /^(?:_[^_].*_|\*[^*].*\*|_|\*)$/;

/** `text` without the blanks at either end; a loop, where a regex would go back over a long run of them. */
function trimBlanks(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && BLANK.test(text[start])) start += 1;
  while (end > start && BLANK.test(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

interface KeyLine {
  /** Indent, list marker and the "**" before a bold key. */
  head: string;
  /** The key as written ("name", "Name"). */
  key: string;
  /** ":**", "**:" or ":". */
  tail: string;
  /** The rest of the line, the blanks after the colon included. */
  value: string;
  cr: string;
}

function keyLine(line: string): KeyLine | null {
  const cr = line.endsWith("\r") ? "\r" : "";
  const m = KEY_LINE.exec(cr ? line.slice(0, -1) : line);
  if (!m) return null;
  const bold = m[2] !== undefined;
  return {
    head: bold ? `${m[1]}**` : m[1],
    key: bold ? m[2] : m[4],
    tail: bold ? m[3] : m[5],
    value: m[6],
    cr,
  };
}

/** A code fence: up to three spaces, then three or more backticks or tildes. */
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** The fence `line` can close, as its run of marks: one with nothing after the run but blanks. */
function closingFence(line: string): string | null {
  const found = FENCE.exec(line);
  return found && /^[ \t\r]*$/.test(line.slice(found[0].length)) ? found[1] : null;
}

/**
 * Each line with its key line, none inside a closed code fence (the fences
 * included): an example there ("Name: <yours>") is quoted, not the
 * document's own key line. A fence never closed is no fence: the key lines
 * after it stay the document's. One pass from the end notes the longest
 * closing run of each character still to come, so an opening fence that
 * nothing closes is known without a search.
 */
function keyLinesOf(lines: string[]): (KeyLine | null)[] {
  const found = lines.map(keyLine);
  const longestAfter: Record<string, number>[] = new Array(lines.length + 1);
  longestAfter[lines.length] = { "`": 0, "~": 0 };
  for (let at = lines.length - 1; at >= 0; at -= 1) {
    const next = { ...longestAfter[at + 1] };
    const close = closingFence(lines[at]);
    if (close) next[close[0]] = Math.max(next[close[0]], close.length);
    longestAfter[at] = next;
  }
  for (let at = 0; at < lines.length; at += 1) {
    const open = FENCE.exec(lines[at])?.[1];
    if (!open || longestAfter[at + 1][open[0]] < open.length) continue;
    let end = at + 1;
    for (;;) {
      const close = closingFence(lines[end]);
      if (close && close[0] === open[0] && close.length >= open.length) break;
      end += 1;
    }
    found.fill(null, at, end + 1);
    at = end;
  }
  return found;
}

/** A key line's value as it counts: trimmed; null when empty or a placeholder. */
function keyValue(raw: string): string | null {
  const value = trimBlanks(raw);
  return value === "" || PLACEHOLDER.test(value) ? null : value;
}

/** Each key (lower case) with its last value that counts. */
export function keyValues(text: string): Map<string, string> {
  const values = new Map<string, string>();
  for (const found of keyLinesOf(text.split("\n"))) {
    const value = found && keyValue(found.value);
    if (found && value !== null) values.set(found.key.toLowerCase(), value);
  }
  return values;
}

/**
 * Whether a document says anything beyond a template: a key line with a
 * value, or any line that is not blank, a heading, a key line left empty (or
 * a placeholder) or italic guidance.
 */
export function holdsOwnText(text: string): boolean {
  for (const line of text.split("\n")) {
    const trimmed = trimBlanks(line);
    if (trimmed === "" || HEADING.test(trimmed)) continue;
    const found = keyLine(line);
    if (found) {
      if (keyValue(found.value) !== null) return true;
      continue;
    }
    if (!ITALIC.test(trimmed.replace(LIST_MARKER, "").trim())) return true;
  }
  return false;
}

/**
 * `existing` with the key lines of `entries` set in place, in the form each
 * was written in (every line of a key, when it has several), the keys it
 * lacks added at its end as "**Key:** value", and every other line kept as
 * it is; the text ends with a line feed. Without a document (or a blank
 * one): "# {title}", a blank line and the keys.
 */
export function setKeyLines(existing: string | null | undefined, title: string, entries: [string, string][]): string {
  const fresh = ([key, value]: [string, string]) => `**${key}:** ${value}`;
  if (!existing || trimBlanks(existing) === "") return [`# ${title}`, "", ...entries.map(fresh)].join("\n") + "\n";
  const seen = new Set<number>();
  const existingLines = existing.replace(/\n$/, "").split("\n");
  const keyLines = keyLinesOf(existingLines);
  const lines = existingLines.map((text, line) => {
    const found = keyLines[line];
    const at = found ? entries.findIndex(([key]) => key.toLowerCase() === found.key.toLowerCase()) : -1;
    if (!found || at < 0) return text;
    seen.add(at);
    // The blanks before a value as they were; one where there was none.
    const blanks = /^[ \t]*/.exec(found.value)?.[0] ?? "";
    const gap = blanks !== "" && blanks.length < found.value.length ? blanks : " ";
    return `${found.head}${found.key}${found.tail}${gap}${entries[at][1]}${found.cr}`;
  });
  entries.forEach((entry, at) => {
    if (!seen.has(at)) lines.push(fresh(entry));
  });
  return lines.join("\n") + "\n";
}
