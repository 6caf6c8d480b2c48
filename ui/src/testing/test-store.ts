// The store without React, for flows tested on their own: dispatch runs the
// real reducer and every action is kept.

import type { AppAction } from "@/state/actions";
import { appReducer } from "@/state/app-reducer";
import { createInitialState, type AppState } from "@/state/app-state";

export interface TestStore {
  state: AppState;
  actions: AppAction[];
  dispatch(action: AppAction): void;
  getState(): AppState;
  /** The types of the actions dispatched so far. */
  types(): string[];
}

export function testStore(initial: Partial<AppState> = {}): TestStore {
  const store: TestStore = {
    state: { ...createInitialState(), ...initial },
    actions: [],
    dispatch(action) {
      store.actions.push(action);
      store.state = appReducer(store.state, action);
    },
    getState: () => store.state,
    types: () => store.actions.map((a) => a.type),
  };
  return store;
}
