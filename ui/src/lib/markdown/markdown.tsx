// Markdown of untrusted text (assistant replies, profile documents):
// GitHub-flavoured, single line breaks kept, code highlighted, raw HTML shown
// as text and never as markup, links and images through our own components.
// What lies beyond the parser's bounds, and a text that fails to render,
// shows as the plain text it is.

import { Fragment, memo, useEffect, useMemo, useState, type ComponentProps } from "react";
import type { Components } from "hast-util-to-jsx-runtime";
import { ErrorBoundary } from "@/components/error-boundary";
import { cn } from "@/lib/utils";
import { piecesForParser } from "./bounds";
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

/** The text as written, line breaks kept, in the same place and type as rendered Markdown. */
export function PlainText({ text, className }: MarkdownProps) {
  return <div className={cn("markdown-body whitespace-pre-wrap", className)}>{text}</div>;
}

function Rendered({ text, className }: MarkdownProps) {
  // Bumped when the highlighting grammars this text waited for are in.
  const [grammarsIn, setGrammarsIn] = useState(0);
  const { rendered, waiting } = useMemo(() => {
    const waiting: Promise<void>[] = [];
    const rendered = piecesForParser(text).map((piece, i) =>
      piece.kind === "plain" ? (
        <p key={i} className="whitespace-pre-wrap">
          {piece.text}
        </p>
      ) : (
        <Fragment key={i}>{renderMarkdown(prepareMarkdown(piece.text), components, waiting)}</Fragment>
      ),
    );
    return { rendered, waiting };
    // grammarsIn only asks for the same text to be drawn again.
  }, [text, grammarsIn]);
  useEffect(() => {
    if (waiting.length === 0) return;
    let shown = true;
    void Promise.all(waiting).then(() => shown && setGrammarsIn((n) => n + 1));
    return () => {
      shown = false;
    };
  }, [waiting]);
  return <div className={cn("markdown-body", className)}>{rendered}</div>;
}

export const Markdown = memo(function Markdown({ text, className }: MarkdownProps) {
  return (
    <ErrorBoundary resetKey={text} fallback={() => <PlainText text={text} className={className} />}>
      <Rendered text={text} className={className} />
    </ErrorBoundary>
  );
});
