// Markdown text split into prose and fenced code blocks, line by line: code
// is left alone by everything that rewrites or bounds prose.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;

export interface TextPart {
  code: boolean;
  text: string;
}

/** Splits text into prose and fenced code blocks (an unclosed fence runs to the end). */
export function splitFences(text: string): TextPart[] {
  const parts: TextPart[] = [];
  const lines = text.split("\n");
  let current: string[] = [];
  let fence: string | null = null;
  const flush = (code: boolean) => {
    if (current.length > 0) parts.push({ code, text: current.join("\n") });
    current = [];
  };
  for (const line of lines) {
    if (fence === null) {
      const open = FENCE_OPEN.exec(line);
      if (open) {
        flush(false);
        fence = open[1];
      }
      current.push(line);
    } else {
      current.push(line);
      const close = FENCE_OPEN.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1]) {
        flush(true);
        fence = null;
      }
    }
  }
  flush(fence !== null);
  return parts;
}

