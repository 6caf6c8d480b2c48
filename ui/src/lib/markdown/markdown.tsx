// Markdown of untrusted text (assistant replies, profile documents):
// GitHub-flavoured, single line breaks kept, code highlighted, raw HTML shown
// as text and never as markup, links and images through our own components.

import { memo, useMemo, type ComponentProps } from "react";
import type { Components } from "hast-util-to-jsx-runtime";
import { cn } from "@/lib/utils";
import { CodeBlock } from "./code-block";
import { FileLink, NoteLink, WebLink } from "./links";
import { isNoteLink } from "./patterns";
import { prepareMarkdown } from "./prepare";
import { renderMarkdown } from "./render";
import { filePathOf, isLocalImage } from "./url";

function Link({ href, children }: ComponentProps<"a"> & { node?: unknown }) {
  const target = href ?? "";
  if (isNoteLink(target)) return <NoteLink link={target} />;
  if (target.startsWith("file://")) return <FileLink path={filePathOf(target)} />;
  return <WebLink href={target}>{children}</WebLink>;
}

/** Remote images would make the page fetch outside addresses: they show as links. */
function Image({ src, alt }: ComponentProps<"img"> & { node?: unknown }) {
  const url = typeof src === "string" ? src : "";
  if (isLocalImage(url)) return <img src={url} alt={alt ?? ""} loading="lazy" />;
  return <WebLink href={url}>{alt || url || "image"}</WebLink>;
}

const components: Partial<Components> = { a: Link, img: Image, pre: CodeBlock };

export interface MarkdownProps {
  text: string;
  className?: string;
}

export const Markdown = memo(function Markdown({ text, className }: MarkdownProps) {
  const rendered = useMemo(() => renderMarkdown(prepareMarkdown(text), components), [text]);
  return <div className={cn("markdown-body", className)}>{rendered}</div>;
});
