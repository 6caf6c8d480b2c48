export { Markdown, PlainText } from "./markdown";
export type { MarkdownProps } from "./markdown";
export { FileLink, LinkErrorContext, NoteLink, openWith, useOpenPath, WebLink } from "./links";
export type { LinkErrorHandler } from "./links";
export { isFilePath, isNoteLink, lastSegment, splitTextLinks } from "./patterns";
export type { TextPiece } from "./patterns";
export { prepareMarkdown } from "./prepare";
export { MARKDOWN_LIMITS, piecesForParser } from "./bounds";
export { safeUrl } from "./url";
