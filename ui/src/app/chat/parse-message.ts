// One message text taken apart: the wrappers the gateway and this interface
// put around what was typed (queue markers, system lines, metadata blocks,
// reply and quote blocks, channel envelopes, media markers, embedded files)
// are removed, and what they said is kept as labels and attachments.

import { MARKDOWN_LIMITS } from "@/lib/markdown/bounds";
import { channelOf } from "./channels";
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

export interface MediaFile {
  path: string;
  mime: string;
}

export interface FileAttachment {
  name: string;
  path?: string;
}

export interface ParsedMessageText {
  body: string;
  conversationLabel?: string;
  senderLabel?: string;
  channel?: string;
  mediaFiles?: MediaFile[];
  fileAttachments?: FileAttachment[];
}

const CURRENT_MESSAGE = "[Current message - respond to this]";
const EARLIER_MESSAGES = "[Chat messages since your last reply - for context]";
const CONTROL_UI_SENDER = "tidewell-control-ui";

const MEDIA_HINTS = [
  "To send an image back, prefer the message tool",
  "If you must inline, use MEDIA:",
  "Avoid absolute paths",
  "Keep caption in the text body.",
];

const MARKER_WITH_MIME = /^(.+)\s\((\w+\/[^\s()]+)\)\s*$/;
const IMAGE_PATH = /^(.+\.(png|jpg|jpeg|gif|webp|bmp|tif|tiff|heic|heif))\s*(?:\|[\s\S]*)?$/i;

/** The file named by one media marker, or null when it names none. */
export function mediaFileOf(content: string): MediaFile | null {
  const typed = MARKER_WITH_MIME.exec(content.trim());
  if (typed) return { path: typed[1].trim(), mime: typed[2] };
  const image = IMAGE_PATH.exec(content.trim());
  if (image) return { path: image[1].trim(), mime: `image/${image[2].toLowerCase()}` };
  return null;
}

function dropHintLines(text: string): string {
  let rest = text;
  for (;;) {
    const trimmed = rest.trimStart();
    const end = trimmed.indexOf("\n");
    const line = (end < 0 ? trimmed : trimmed.slice(0, end)).trim();
    if (line === "" || !MEDIA_HINTS.some((hint) => line.startsWith(hint))) return rest;
    rest = end < 0 ? "" : trimmed.slice(end + 1);
  }
}

/** Removes media markers (and the hint lines after each) from the start, collecting their files. */
function stripMedia(text: string, media: MediaFile[]): string {
  let rest = text.trimStart();
  for (let marker = mediaMarker(rest); marker; marker = mediaMarker(rest)) {
    const file = mediaFileOf(marker.content);
    if (file) media.push(file);
    rest = dropHintLines(rest.slice(marker.end)).trimStart();
  }
  return rest;
}

const textOf = (value: unknown) => (typeof value === "string" ? value : undefined);

function readMetadata(header: string, json: string, result: ParsedMessageText): void {
  let data: unknown;
  try {
    data = JSON.parse(json);
  } catch {
    return;
  }
  if (typeof data !== "object" || data === null || Array.isArray(data)) return;
  const record = data as Record<string, unknown>;
  if (header.startsWith("Conversation info")) {
    const label = textOf(record.conversation_label);
    const sender = textOf(record.sender);
    if (label !== undefined) result.conversationLabel = label;
    else if (result.conversationLabel === undefined && sender !== undefined && sender !== CONTROL_UI_SENDER) {
      result.conversationLabel = sender;
    }
    // A message typed in this interface carries no channel.
    if (sender === CONTROL_UI_SENDER) {
      delete result.channel;
      delete result.conversationLabel;
    }
  } else if (header.startsWith("Sender")) {
    const label = textOf(record.label);
    if (label !== undefined) result.senderLabel = label;
  }
}

function removeMetadataBlocks(text: string, result: ParsedMessageText): string {
  let rest = text;
  for (let block = metadataBlock(rest); block; block = metadataBlock(rest)) {
    readMetadata(block.header, block.json, result);
    rest = rest.slice(block.end);
  }
  return rest;
}

function readEnvelope(text: string, result: ParsedMessageText): string {
  const envelope = channelEnvelope(text);
  if (!envelope) return text;
  const channel = channelOf(envelope.word);
  if (channel) result.channel = channel;
  else delete result.channel;
  if (envelope.sender !== undefined && result.senderLabel === undefined) result.senderLabel = envelope.sender.trim();
  return text.slice(envelope.end);
}

/** File-attached markers whose fenced content is closed become names; unclosed ones stay as text. */
function removeAttachedFiles(text: string, names: FileAttachment[]): string {
  const markers = fileAttachedMarkers(text);
  let out = "";
  let last = 0;
  markers.forEach((marker, i) => {
    const stretchEnd = i + 1 < markers.length ? markers[i + 1].index : text.length;
    const close = text.slice(marker.contentStart, stretchEnd).lastIndexOf("\n```");
    if (close < 0 || marker.index < last) return;
    names.push({ name: marker.name });
    out += text.slice(last, marker.index);
    last = marker.contentStart + close + "\n```".length;
  });
  // Unchanged text is kept as it is: a copy of a long reply costs its length.
  return last === 0 ? text : out + text.slice(last);
}

/** The copy's file name without the identifier the backend adds: "stem---id.ext" gives "stem.ext". */
export function attachmentName(path: string): string {
  const segment = path.split("/").pop() ?? path;
  const cut = segment.lastIndexOf("---");
  if (cut < 0) return segment;
  const after = segment.slice(cut + 3);
  const dot = after.lastIndexOf(".");
  return segment.slice(0, cut) + (dot < 0 ? "" : after.slice(dot));
}

/**
 * The body: `rest`, what the parse left of the first `headLength` characters
 * of `text`, and the rest of `text` after them, trimmed. Mostly the parse
 * leaves the head as it is or cuts only its start; the body is then a slice
 * of `text` and shares its memory. Joined on, the engine copies the whole
 * text into a new string the first time it is read: a landed reply of many
 * megabytes was held twice for as long as it was shown.
 */
function trimmedBody(text: string, rest: string, headLength: number): string {
  if (headLength === text.length) return rest.trim();
  const start = rest.trimStart();
  if (start === "") return text.slice(headLength).trim();
  const from = headLength - start.length;
  if (from >= 0 && text.startsWith(start, from)) return text.slice(from).trimEnd();
  // White space alone after the head leaves the end of what the parse left.
  const end = text.slice(headLength).trimEnd();
  return end === "" ? start.trimEnd() : start + end;
}

/**
 * The text taken apart. Markers are looked for in the first `maxChars`
 * characters only (the bound under which a reply still renders as
 * Markdown); whatever follows stays in the body as it is.
 */
export function parseMessageText(text: string): ParsedMessageText {
  const result: ParsedMessageText = { body: "" };
  const media: MediaFile[] = [];
  const files: FileAttachment[] = [];
  const head = text.length > MARKDOWN_LIMITS.maxChars ? text.slice(0, MARKDOWN_LIMITS.maxChars) : text;

  let rest = replaceQueuedSeparators(head.slice(queuedHeadEnd(head)));
  rest = stripMedia(rest, media);

  const connected = channelConnected(rest);
  if (connected) {
    const channel = channelOf(connected.word);
    if (channel) result.channel = channel;
    if (connected.number) result.conversationLabel = connected.number;
  }

  rest = stripMedia(rest.slice(systemLinesEnd(rest)).trimStart(), media);
  rest = removeMetadataBlocks(rest, result);
  rest = stripMedia(rest, media);
  const tail = untrustedTailStart(rest);
  if (tail >= 0) rest = rest.slice(0, tail);

  const current = indexOfMarker(rest, CURRENT_MESSAGE);
  if (current >= 0 && indexOfMarker(rest, EARLIER_MESSAGES) >= 0) {
    rest = rest.slice(current + CURRENT_MESSAGE.length).trimStart();
  }

  rest = removeFirstBlock(rest, "[Replying to ", "[/Replying]");
  rest = removeFirstBlock(rest, "[Quoting ", "[/Quoting]");
  rest = rest.slice(forwardedHeadEnd(rest));
  rest = readEnvelope(rest, result);
  rest = stripMedia(rest, media).replaceAll("<media:image>", "");
  rest = removeAttachedFiles(rest, files);
  rest = removeEmbeddedFiles(rest);

  // Documents arrive as media markers too; they show as file chips, not thumbnails.
  const documents = media.filter((file) => !file.mime.startsWith("image/"));
  const images = media.filter((file) => file.mime.startsWith("image/"));
  files.unshift(...documents.map((file) => ({ name: attachmentName(file.path), path: file.path })));

  result.body = trimmedBody(text, rest, head.length);
  if (images.length > 0) result.mediaFiles = images;
  if (files.length > 0) result.fileAttachments = files;
  return result;
}
