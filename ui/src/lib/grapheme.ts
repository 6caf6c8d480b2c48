/**
 * The last user-perceived character of a text, so a flag or a family emoji
 * stays whole. Without a segmenter, the last code point.
 */
export function lastGrapheme(text: string): string {
  if (text === "") return "";
  if (typeof Intl !== "undefined" && typeof Intl.Segmenter === "function") {
    let last = "";
    for (const { segment } of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)) last = segment;
    return last;
  }
  const points = Array.from(text);
  return points[points.length - 1];
}
