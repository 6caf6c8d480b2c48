// Markdown of untrusted text (assistant replies, profile documents):
// GitHub-flavoured, single line breaks kept, code highlighted, raw HTML never
// rendered, links and images through our own components.

import { memo, type ComponentProps } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkBreaks from "remark-breaks";
import remarkGfm from "remark-gfm";
import { cn } from "@/lib/utils";
import { CodeBlock } from "./code-block";
import { FileLink, NoteLink, WebLink } from "./links";
import { isNoteLink } from "./patterns";
import { prepareMarkdown } from "./prepare";
import { filePathOf, isLocalImage, safeUrl } from "./url";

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

const components: Components = { a: Link, img: Image, pre: CodeBlock };
const remarkPlugins = [remarkGfm, remarkBreaks];
const rehypePlugins = [[rehypeHighlight, { detect: false }]] as ComponentProps<typeof ReactMarkdown>["rehypePlugins"];

export interface MarkdownProps {
  text: string;
  className?: string;
}

export const Markdown = memo(function Markdown({ text, className }: MarkdownProps) {
  return (
    <div className={cn("markdown-body", className)}>
      <ReactMarkdown
        remarkPlugins={remarkPlugins}
        rehypePlugins={rehypePlugins}
        components={components}
        urlTransform={safeUrl}
        skipHtml
      >
        {prepareMarkdown(text)}
      </ReactMarkdown>
    </div>
  );
});
