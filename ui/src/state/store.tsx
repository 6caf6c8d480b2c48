// Binds the framework-free reducer to React: the page's main component owns
// the one store for as long as the page lives; it is never persisted.

import { createContext, useCallback, useContext, useMemo, useReducer, useRef, type Dispatch, type ReactNode } from "react";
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
  // The reducer is pure, so running it here too gives the state React will render.
  const latest = useRef(state);
  const dispatch = useCallback((action: AppAction) => {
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
