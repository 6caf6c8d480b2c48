export { ChatView } from "./chat-view";
export type { ChatViewProps } from "./chat-view";
export { useChatController } from "./use-chat-controller";
export type { ChatController, ChatControllerInputs } from "./use-chat-controller";
export { attachmentFromPath, limitNotice, MAX_ATTACHMENTS } from "./view-helpers";
export { parseMessageText } from "./parse-message";
export type { ParsedMessageText } from "./parse-message";
