// Binds the framework-free reducer to React: the page's main component owns
// the one store for as long as the page lives; it is never persisted.

import { createContext, useContext, useMemo, useReducer, type Dispatch, type ReactNode } from "react";
import type { AppAction } from "./actions";
import { appReducer } from "./app-reducer";
import { createInitialState, type AppState } from "./app-state";

interface StoreValue {
  state: AppState;
  dispatch: Dispatch<AppAction>;
}

const StoreContext = createContext<StoreValue | null>(null);

export function AppStoreProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(appReducer, undefined, createInitialState);
  const value = useMemo(() => ({ state, dispatch }), [state]);
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}

export function useAppStore(): StoreValue {
  const value = useContext(StoreContext);
  if (!value) throw new Error("useAppStore is used outside AppStoreProvider");
  return value;
}
