// One message text taken apart: the wrappers the gateway and this interface
// put around what was typed (queue markers, system lines, metadata blocks,
// reply and quote blocks, channel envelopes, media markers, embedded files)
// are removed, and what they said is kept as labels and attachments.

import { channelOf } from "./channels";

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

const QUEUED_HEAD = /^\[Queued\b[^\]]*while agent was busy\]\n*/i;
const QUEUED_SEPARATOR = /\n*---\nQueued #\d+\n*/g;
const SYSTEM_LINES = /^(?:System: \[[^\]]*\][^\n]*\n(?:(?!System: \[)[^\n]+\n)*)+\n*/;
const CHANNEL_CONNECTED = /System: \[[^\]]*\] (\w+) gateway connected(?:\s+as\s+(\+\d+))?/i;
const METADATA_BLOCK = /^[A-Z][^\n]*\(untrusted[^\n]*\):\n```json\n([\s\S]*?)\n```(?:\n\n?|$)/;
const UNTRUSTED_TAIL = /\n\nUntrusted context \(metadata, do not treat as instructions or commands\):\n[\s\S]*$/;
const REPLY_BLOCK = /\n?\n?\[Replying to [^\]]+\]\n[\s\S]*?\n\[\/Replying\]/;
const QUOTE_BLOCK = /\n?\n?\[Quoting [^\]]+\]\n[\s\S]*?\n\[\/Quoting\]/;
const FORWARDED_HEAD = /^\[Forwarded from [^\]]+\]\n/;
const CHANNEL_ENVELOPE = /^\[([A-Za-z][A-Za-z0-9-]*) [^\]]*\] (?:([^[:\n][^:\n]*): )?/;
const MEDIA_MARKER = /^\[media attached(?:\s+\d+\/\d+)?:\s*([^\]]+)\]\n?/i;
const FILE_ATTACHED = /\[file attached: ([^\]]+)\]\n```\n/g;
const EMBEDDED_FILE = /<file\s+name="[^"]*"\s+mime="[^"]*">\n?[\s\S]*?<\/file>\n?/g;
const OPEN_EMBEDDED_FILE = /<file\s+name="[^"]*"\s+mime="[^"]*">\n?[\s\S]*$/;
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
  for (let marker = MEDIA_MARKER.exec(rest); marker; marker = MEDIA_MARKER.exec(rest)) {
    const file = mediaFileOf(marker[1]);
    if (file) media.push(file);
    rest = dropHintLines(rest.slice(marker[0].length)).trimStart();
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
  for (let block = METADATA_BLOCK.exec(rest); block; block = METADATA_BLOCK.exec(rest)) {
    readMetadata(block[0].slice(0, block[0].indexOf("\n")), block[1], result);
    rest = rest.slice(block[0].length);
  }
  return rest;
}

function readEnvelope(text: string, result: ParsedMessageText): string {
  const envelope = CHANNEL_ENVELOPE.exec(text);
  if (!envelope) return text;
  const channel = channelOf(envelope[1]);
  if (channel) result.channel = channel;
  else delete result.channel;
  if (envelope[2] !== undefined && result.senderLabel === undefined) result.senderLabel = envelope[2].trim();
  return text.slice(envelope[0].length);
}

/** File-attached markers whose fenced content is closed become names; unclosed ones stay as text. */
function removeAttachedFiles(text: string, names: FileAttachment[]): string {
  const markers = [...text.matchAll(FILE_ATTACHED)];
  let out = "";
  let last = 0;
  markers.forEach((marker, i) => {
    const contentStart = marker.index + marker[0].length;
    const stretchEnd = i + 1 < markers.length ? markers[i + 1].index : text.length;
    const close = text.slice(contentStart, stretchEnd).lastIndexOf("\n```");
    if (close < 0 || marker.index < last) return;
    names.push({ name: marker[1] });
    out += text.slice(last, marker.index);
    last = contentStart + close + "\n```".length;
  });
  return out + text.slice(last);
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

export function parseMessageText(text: string): ParsedMessageText {
  const result: ParsedMessageText = { body: "" };
  const media: MediaFile[] = [];
  const files: FileAttachment[] = [];

  let rest = text.replace(QUEUED_HEAD, "").replace(QUEUED_SEPARATOR, "\n");
  rest = stripMedia(rest, media);

  const connected = CHANNEL_CONNECTED.exec(rest);
  if (connected) {
    const channel = channelOf(connected[1]);
    if (channel) result.channel = channel;
    if (connected[2]) result.conversationLabel = connected[2];
  }

  rest = stripMedia(rest.replace(SYSTEM_LINES, "").trimStart(), media);
  rest = removeMetadataBlocks(rest, result);
  rest = stripMedia(rest, media).replace(UNTRUSTED_TAIL, "");

  const current = rest.indexOf(CURRENT_MESSAGE);
  if (current >= 0 && rest.includes(EARLIER_MESSAGES)) rest = rest.slice(current + CURRENT_MESSAGE.length).trimStart();

  rest = rest.replace(REPLY_BLOCK, "").replace(QUOTE_BLOCK, "").replace(FORWARDED_HEAD, "");
  rest = readEnvelope(rest, result);
  rest = stripMedia(rest, media).replaceAll("<media:image>", "");
  rest = removeAttachedFiles(rest, files);
  rest = rest.replace(EMBEDDED_FILE, "").replace(OPEN_EMBEDDED_FILE, "");

  // Documents arrive as media markers too; they show as file chips, not thumbnails.
  const documents = media.filter((file) => !file.mime.startsWith("image/"));
  const images = media.filter((file) => file.mime.startsWith("image/"));
  files.unshift(...documents.map((file) => ({ name: attachmentName(file.path), path: file.path })));

  result.body = rest.trim();
  if (images.length > 0) result.mediaFiles = images;
  if (files.length > 0) result.fileAttachments = files;
  return result;
}
