export {
  Block,
  Cursor,
  LINE_STEP_MOST,
  Markdown,
  MARKDOWN_STEP_MOST,
  nextStreamStep,
  nextViewStep,
  OpenFence,
  PlainText,
  Runs,
  RunText,
  STREAM_STEP_CHARS,
} from "./markdown";
export type { MarkdownProps } from "./markdown";
export { FileLink, LinkErrorContext, NoteLink, openWith, useOpenPath, WebLink } from "./links";
export type { LinkErrorHandler } from "./links";
export { isFilePath, isNoteLink, lastSegment, splitTextLinks } from "./patterns";
export type { TextPiece } from "./patterns";
export { prepareMarkdown } from "./prepare";
export { MARKDOWN_LIMITS, piecesForParser } from "./bounds";
export { safeUrl } from "./url";
export { splitBlocks } from "./blocks";
export type { BlockSplit, MarkdownBlock } from "./blocks";
export { replyLayout } from "./reply-parts";
export type { ReplyLayout, ReplyPart } from "./reply-parts";
export { warmMarkdownFonts } from "./warm-fonts";
