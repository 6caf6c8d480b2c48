// Binds the framework-free reducer to React: the page's main component owns
// the one store for as long as the page lives; it is never persisted.

import { createContext, useCallback, useContext, useMemo, useReducer, useRef, type Dispatch, type ReactNode } from "react";
import { newChatId } from "@/lib/session-keys";
import type { AppAction } from "./actions";
import { appReducer } from "./app-reducer";
import { createInitialState, type AppState } from "./app-state";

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
  const value = useMemo(() => ({ state, dispatch, getState }), [state, dispatch, getState]);
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

export function useAppStore(): StoreValue {
  const value = useContext(StoreContext);
  if (!value) throw new Error("useAppStore is used outside AppStoreProvider");
  return value;
}
