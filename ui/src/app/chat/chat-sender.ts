// The sending side of the chat: what the user typed and attached becomes one
// message, shown at once and delivered by the first road that works — the
// gateway's WebSocket, the backend's streamed HTTP relay, the gateway's
// command line. While the chat is busy, new messages wait in the queue and
// later go out together as one turn.

import { callBackend, createLogger, errorText, type CommandResult } from "@/lib/backend";
import { rememberRead } from "@/lib/gateway";
import { NEW_CHAT_ID, newChatId, sessionKeyFor } from "@/lib/session-keys";
import { isFields, textOf } from "@/lib/shape";
import { appendPiece, flatten, NO_PIECES } from "@/lib/text-pieces";
import { markLongText, TextHash, type AppAction, type AppState, type ChatAttachment, type QueuedMessage } from "@/state";
import { UnconfirmedSendError, type RunTarget } from "./run-tracker";

const log = createLogger("chat", "use-chat");

export const NOTE_CLEAR_MS = 4_000;
export const NO_HTTP_REPLY = "No response from Tidewell.";
export const NO_CLI_REPLY = "No response received from Tidewell.";

/**
 * How the backend's HTTP relay fails once the message has gone to the
 * gateway: its reply broke off, or no answer came to it. The gateway may run
 * it, so no other road takes it. (A reply the gateway ended with its own
 * failure has come as "tidewell-error" before the call fails.)
 */
export const HTTP_SENT_FAILURES = ["error decoding response body", "The message went to Tidewell, but no answer came"];

const httpMayHaveTaken = (error: string) => HTTP_SENT_FAILURES.some((start) => error.startsWith(start));

export interface ChatSenderHost {
  getState(): AppState;
  dispatch(action: AppAction): void;
  /** The gateway road, given only while the gateway is connected. */
  gatewaySend(): ((message: string, attachments: undefined, target?: RunTarget) => Promise<void>) | null;
  /** Reloads the background-runs list (just before and just after every send). */
  reloadBackgroundRuns(): void;
}

interface CopiedFile {
  path: string;
  filename?: string;
  mimeType: string;
}

/** The backend's answer for a copied file; an answer without a path is a failed copy. */
function copiedFile(answer: unknown): CopiedFile {
  const fields = isFields(answer) ? answer : {};
  const path = textOf(fields.path);
  if (path === "") throw new Error("the copy has no path");
  return { path, mimeType: textOf(fields.mimeType) || "application/octet-stream" };
}

/** One marker line per attached file, as the gateway reads attachments. */
export const mediaMarker = (file: CopiedFile) => `[media attached: ${file.path} (${file.mimeType})]`;

const randomId = () => newChatId();

export class ChatSender {
  /** The reply that came over the HTTP relay, in pieces (see text-pieces.ts). */
  private httpPieces: readonly string[] = NO_PIECES;
  /** The same reply hashed as it comes (see TextHash). */
  private httpHash = new TextHash();
  private httpChat: string | null = null;
  /** An event of the HTTP reply came since the last HTTP send: the gateway took it. */
  private httpReplyHeard = false;

  constructor(private readonly host: ChatSenderHost) {}

  private httpChatId(): string {
    return this.httpChat ?? this.host.getState().activeChatId;
  }

  onHttpDelta(payload: unknown): void {
    this.httpReplyHeard = true;
    const chunk = typeof payload === "string" ? payload : "";
    if (chunk === "") return;
    const before = this.httpPieces;
    const closed = before.length - 1;
    this.httpPieces = appendPiece(before, chunk);
    this.httpHash.add(chunk);
    // A piece the next one follows is made one string: the reply would
    // otherwise be held as every chunk it came in, each an object of its own.
    if (closed >= 0 && this.httpPieces.length > closed + 1) flatten(this.httpPieces[closed]);
    const chatId = this.httpChatId();
    // The store keeps these same pieces: the reply is held once.
    this.host.dispatch({ type: "APPEND_STREAMING_DELTA", chatId, delta: chunk, pieces: { from: before, to: this.httpPieces } });
    this.host.dispatch({ type: "SET_STREAMING_PHASE", chatId, phase: "receiving" });
  }

  private forgetHttpReply(): void {
    this.httpPieces = NO_PIECES;
    this.httpHash = new TextHash();
  }

  onHttpDone(): void {
    this.httpReplyHeard = true;
    const text = this.httpPieces.join("");
    const message = { role: "assistant" as const, text: text || NO_HTTP_REPLY, timestamp: Date.now() };
    markLongText(message, this.httpHash);
    rememberRead(text);
    this.forgetHttpReply();
    const chatId = this.httpChatId();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
  }

  onHttpError(payload: unknown): void {
    this.httpReplyHeard = true;
    const message = typeof payload === "string" ? payload : "Tidewell error";
    this.forgetHttpReply();
    const chatId = this.httpChatId();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    this.host.dispatch({
      type: "PUSH_MESSAGE",
      chatId,
      message: { role: "assistant", text: `Error: ${message}`, timestamp: Date.now(), errorReply: true },
    });
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: message });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
  }

  /** Sends the text (else the composer's) with the composer's attachments, or queues them while busy. */
  sendMessage(given?: string): void {
    const state = this.host.getState();
    const text = (given ?? state.chatInput).trim();
    const attachments = state.chatAttachments;
    if (text === "" && attachments.length === 0) return;
    const busy = state.chats[state.activeChatId]?.busy ?? false;
    this.host.dispatch({ type: "SET_CHAT_INPUT", input: "" });
    this.host.dispatch({ type: "CLEAR_CHAT_ATTACHMENTS" });
    if (busy || state.messageQueue.length > 0) {
      log.info(`sendMessage: queued (busy=${busy}, queue=${state.messageQueue.length})`);
      const entry: QueuedMessage = {
        id: randomId(),
        chatId: state.activeChatId,
        text,
        attachments: [...attachments],
        queuedAt: Date.now(),
      };
      this.host.dispatch({ type: "ENQUEUE_MESSAGE", message: entry });
      this.releaseHeldQueue();
      return;
    }
    void this.sendCore(text, [...attachments]);
  }

  /**
   * A chat with an error holds the queue; sending again is the user going
   * on, as a send clears the error, so the queue goes out (with this message).
   */
  private releaseHeldQueue(): void {
    const state = this.host.getState();
    const first = state.messageQueue[0];
    const chat = first ? state.chats[first.chatId] : undefined;
    if (!chat || chat.busy || chat.error === null) return;
    log.info("sendMessage: a new message releases the queue held by the chat error");
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId: chat.id, error: null });
  }

  /** Sends the queued messages of the first entry's chat as one turn, to that chat. */
  processNextInQueue(): void {
    const state = this.host.getState();
    const first = state.messageQueue[0];
    if (!first || (state.chats[first.chatId]?.busy ?? false)) return;
    const entries = state.messageQueue.filter((entry) => entry.chatId === first.chatId);
    log.info(`processNextInQueue: sending ${entries.length} queued messages as one turn`);
    if (entries.length === state.messageQueue.length) this.host.dispatch({ type: "CLEAR_QUEUE" });
    else for (const entry of entries) this.host.dispatch({ type: "REMOVE_QUEUED_MESSAGE", id: entry.id });
    const text = entries.map((entry) => entry.text).join("\n");
    const attachments = entries.flatMap((entry) => entry.attachments);
    void this.sendCore(text, attachments, first.chatId);
  }

  /** One turn to a chat (the active one unless named), by the first road that works. */
  async sendCore(text: string, attachments: ChatAttachment[], toChat?: string): Promise<void> {
    const start = this.host.getState();
    let chatId = toChat ?? start.activeChatId;
    let sessionKey = start.chats[chatId]?.sessionKey ?? "";
    if (chatId === NEW_CHAT_ID) {
      chatId = newChatId();
      this.host.dispatch({ type: "CREATE_CHAT_WITH_ID", id: chatId });
      sessionKey = sessionKeyFor(start.activeAgentId, chatId);
    }
    this.httpChat = chatId;
    log.info(`sendCore: msg=${text.length} chars, attachments=${attachments.length}`);

    const markers: string[] = [];
    const notes: string[] = [];
    for (const attachment of attachments) {
      try {
        markers.push(mediaMarker(copiedFile(await callBackend<unknown>("copy_file_for_chat", { filePath: attachment.filePath }))));
      } catch (error) {
        log.warn(`sendCore: copy failed for attachment ${attachment.id}: ${errorText(error)}`);
        notes.push(`File '${attachment.fileName}' could not be read: ${errorText(error)}`);
      }
    }
    if (notes.length > 0) this.showNote(chatId, notes.join(" "));

    const message = [...markers, ...(text === "" ? [] : [text])].join("\n");
    if (message.trim() === "") {
      log.warn("sendCore: nothing to send after processing attachments");
      const error = notes.length > 0 ? "All file reads failed — nothing to send." : "Nothing to send.";
      this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error });
      return;
    }

    this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message: { role: "user", text: message, timestamp: Date.now() } });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: true });
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    if (notes.length === 0) this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: null });
    this.forgetHttpReply();

    this.host.reloadBackgroundRuns();
    try {
      await this.deliver(message, chatId, sessionKey, chatId !== start.activeChatId);
    } finally {
      this.host.reloadBackgroundRuns();
    }
  }

  private showNote(chatId: string, note: string): void {
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: note });
    setTimeout(() => this.host.dispatch({ type: "CLEAR_CHAT_ERROR_IF", chatId, error: note }), NOTE_CLEAR_MS);
  }

  /** Delivers by the first road that takes the message; a road that may have taken it is the last one tried. */
  private async deliver(message: string, chatId: string, sessionKey: string, notYetActive: boolean): Promise<void> {
    const gateway = this.host.gatewaySend();
    if (gateway) {
      const target = sessionKey !== "" && notYetActive ? { sessionKey, activeChatId: chatId } : undefined;
      try {
        await gateway(message, undefined, target);
        log.info("sendCore: gateway succeeded");
        return;
      } catch (error) {
        if (error instanceof UnconfirmedSendError) {
          log.warn("sendCore: the gateway may have the message; no other road is tried");
          this.endUntold(chatId, error.message);
          return;
        }
        log.warn(`sendCore: gateway failed: ${errorText(error)}, falling back to HTTP`);
      }
    }
    const args = { message, ...(sessionKey !== "" && { sessionKey }) };
    let httpError: string;
    this.httpReplyHeard = false;
    try {
      await callBackend("send_tidewell_message", args);
      log.info("sendCore: HTTP POST succeeded, waiting for stream events");
      return;
    } catch (error) {
      httpError = errorText(error);
    }
    log.warn(`sendCore: HTTP failed: ${httpError}`);
    if (this.httpReplyHeard || httpMayHaveTaken(httpError)) {
      log.warn("sendCore: the HTTP send reached the gateway; the command line is not tried");
      this.endUntold(chatId, httpError);
      return;
    }
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: httpError });
    log.info("sendCore: falling back to CLI");
    try {
      const result = await callBackend<CommandResult>("chat_with_tidewell", args);
      this.pushCliAnswer(chatId, result);
    } catch {
      this.pushReply(chatId, `Chat error: ${httpError}`);
    } finally {
      this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
      log.info("sendCore: busy cleared (CLI fallback path complete)");
    }
  }

  /**
   * A road that may have carried the message failed without telling its end:
   * what streamed stays (the history's copy takes its place), the error shows
   * and the chat is free. A road that told its end (an error reply, a lost
   * connection, the user's stop) has freed the chat already.
   */
  private endUntold(chatId: string, error: string): void {
    if (!(this.host.getState().chats[chatId]?.busy ?? false)) return;
    const partial = this.httpPieces.join("");
    this.forgetHttpReply();
    this.host.dispatch({ type: "CLEAR_STREAMING", chatId });
    if (partial.trim() !== "")
      this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message: { role: "assistant", text: partial, timestamp: Date.now(), stopped: true } });
    this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error });
    this.host.dispatch({ type: "SET_CHAT_BUSY", chatId, busy: false });
  }

  private pushCliAnswer(chatId: string, result: CommandResult): void {
    const output = textOf(isFields(result) ? result.output : undefined).trim();
    const code = result?.exit_code;
    if (code === 0 && output !== "") {
      rememberRead(output);
      this.pushReply(chatId, output);
      this.host.dispatch({ type: "SET_CHAT_ERROR", chatId, error: null });
    } else if (code === 0) {
      this.pushReply(chatId, NO_CLI_REPLY);
    } else {
      this.pushReply(chatId, `Tidewell failed (${code}). ${output || "No output."}`);
    }
    this.host.dispatch({ type: "INCREMENT_USAGE_REFRESH" });
  }

  private pushReply(chatId: string, text: string): void {
    this.host.dispatch({ type: "PUSH_MESSAGE", chatId, message: { role: "assistant", text, timestamp: Date.now() } });
  }
}
