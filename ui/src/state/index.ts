export * from "./app-state";
export type * from "./actions";
export { appReducer } from "./app-reducer";
export { AppStoreProvider, useAppStore, useStreamedText } from "./store";
