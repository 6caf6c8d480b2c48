export * from "./app-state";
export type * from "./actions";
export { appReducer } from "./app-reducer";
export { markLongText, TextHash, textKey } from "./chat-history";
export { AppStoreProvider, useAppStore, useStreamedPieces, useStreamedText } from "./store";
