// Binds the framework-free reducer to React: the page's main component owns
// the one store for as long as the page lives; it is never persisted.
//
// A reply streams in as many small changes of one chat's streamed text. The
// page as a whole sees the store without them (the state it saw last, while
// only streamed text changed); the components that show the stream read it
// through `useStreamedText`, so a streamed piece draws the stream and not
// the sidebar, the header and everything else that reads the store.

import { createContext, useCallback, useContext, useMemo, useReducer, useRef, type Dispatch, type ReactNode } from "react";
import { newChatId } from "@/lib/session-keys";
import type { AppAction } from "./actions";
import { appReducer } from "./app-reducer";
import { createInitialState, type AppState, type ChatRecord } from "./app-state";

interface StoreValue {
  state: AppState;
  dispatch: Dispatch<AppAction>;
  /**
   * The state after every action dispatched so far, before React has rendered
   * it: flows that await backend answers re-read the store between steps.
   */
  getState(): AppState;
}

const StoreContext = createContext<StoreValue | null>(null);
/** The store's chats as they are, streamed text included. */
const StreamContext = createContext<Record<string, ChatRecord> | null>(null);

/** Whether `a` and `b` hold the same values under the same keys, those in `except` aside. */
function sameExcept<T extends object>(a: T, b: T, ...except: (keyof T)[]): boolean {
  const keys = Object.keys(b) as (keyof T)[];
  if (Object.keys(a).length !== keys.length) return false;
  return keys.every((key) => except.includes(key) || (Object.hasOwn(a, key) && Object.is(a[key], b[key])));
}

/** `shown` where `next` differs from it in chats' streamed text only, else `next`. */
export function withoutStreamedText(shown: AppState, next: AppState): AppState {
  if (shown === next || !sameExcept(shown, next, "chats")) return next;
  const before = shown.chats;
  const after = next.chats;
  const ids = Object.keys(after);
  const same =
    Object.keys(before).length === ids.length &&
    ids.every(
      (id) => Object.hasOwn(before, id) && (before[id] === after[id] || sameExcept(before[id], after[id], "streamingText", "streamingPieces")),
    );
  return same ? shown : next;
}

export function AppStoreProvider({ children }: { children: ReactNode }) {
  const [state, reactDispatch] = useReducer(appReducer, undefined, createInitialState);
  // The reducer runs here too, so it must give the state React will render:
  // a new chat's id is drawn once, before either run, instead of in each.
  const latest = useRef(state);
  const dispatch = useCallback((given: AppAction) => {
    const action: AppAction = given.type === "CREATE_CHAT" ? { type: "CREATE_CHAT_WITH_ID", id: newChatId() } : given;
    latest.current = appReducer(latest.current, action);
    reactDispatch(action);
  }, []);
  const getState = useCallback(() => latest.current, []);
  const shown = useRef(state);
  shown.current = withoutStreamedText(shown.current, state);
  const page = shown.current;
  const value = useMemo(() => ({ state: page, dispatch, getState }), [page, dispatch, getState]);
  return (
    <StoreContext.Provider value={value}>
      <StreamContext.Provider value={state.chats}>{children}</StreamContext.Provider>
    </StoreContext.Provider>
  );
}

export function useAppStore(): StoreValue {
  const value = useContext(StoreContext);
  if (!value) throw new Error("useAppStore is used outside AppStoreProvider");
  return value;
}

/**
 * The chat as the stream draws it: as the store holds it now, with every
 * streamed piece, when `state` is what the store gives the page; else (a view
 * drawn from a state of its own) as `state` holds it.
 */
function useStreamedChat(state: AppState, chatId: string): ChatRecord | undefined {
  const store = useContext(StoreContext);
  const chats = useContext(StreamContext);
  const given = Object.hasOwn(state.chats, chatId) ? state.chats[chatId] : undefined;
  if (store?.state !== state || chats === null || !Object.hasOwn(chats, chatId)) return given;
  return chats[chatId];
}

/** The streamed text of a chat in `state` (see useStreamedChat). */
export function useStreamedText(state: AppState, chatId: string): string {
  return useStreamedChat(state, chatId)?.streamingText ?? "";
}

/** The streamed text of a chat in `state` in the pieces it came in, when it has them. */
export function useStreamedPieces(state: AppState, chatId: string): readonly string[] | undefined {
  return useStreamedChat(state, chatId)?.streamingPieces;
}
