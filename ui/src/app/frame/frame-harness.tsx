// Test harness: the page frame over a real store seeded with actions, the real
// setup hook and a sign-in flow that opens nothing.

import { render } from "@testing-library/react";
import { useLayoutEffect, useMemo, useState } from "react";
import { AppStoreProvider, useAppStore } from "@/state";
import type { AppAction } from "@/state/actions";
import type { AppState, AuthSession } from "@/state/app-state";
import { SignInFlow } from "../sign-in";
import { useSetupPipeline } from "../setup/use-setup-pipeline";
import { PageFrame, type FrameInputs } from "./page-frame";

export const SESSION: AuthSession = { token: "account-token-123", user: { name: "Ada", email: "ada@example.com" } };

/** Seeds for the wizard at a step, signed in. */
export const wizardAt = (step: number): AppAction[] => [
  { type: "RESET_SETUP" },
  { type: "SET_AUTH_SESSION", session: SESSION },
  { type: "SET_AUTH_CHECKED", checked: true },
  { type: "SET_STEP", step },
];

export interface FrameHandle {
  state(): AppState;
  dispatch(action: AppAction): void;
  update(inputs: FrameInputs): void;
  signIns: number;
  reruns: number;
}

export function renderFrame(seed: AppAction[], inputs: FrameInputs = {}): FrameHandle {
  const handle = { signIns: 0, reruns: 0 } as FrameHandle;
  function Harness({ frameInputs }: { frameInputs: FrameInputs }) {
    const store = useAppStore();
    handle.state = store.getState;
    handle.dispatch = store.dispatch;
    const setup = useSetupPipeline();
    const signIn = useMemo(
      () =>
        new SignInFlow({
          dispatch: store.dispatch,
          openExternalUrl: async () => void handle.signIns++,
          setPairingOwner: () => undefined,
        }),
      [store.dispatch],
    );
    const [seeded, setSeeded] = useState(false);
    useLayoutEffect(() => {
      for (const action of seed) store.dispatch(action);
      setSeeded(true);
      // Seeded once, like a page that arrives in that state.
    }, []);
    if (!seeded) return null;
    return (
      <PageFrame
        {...frameInputs}
        loadingTitle={null}
        loadingSubtitle={null}
        appDirName="Mossling-dev"
        signIn={signIn}
        setup={setup}
        rerunSetup={() => void handle.reruns++}
        ensureGatewaySettings={async () => undefined}
      />
    );
  }
  const tree = (frameInputs: FrameInputs) => (
    <AppStoreProvider>
      <Harness frameInputs={frameInputs} />
    </AppStoreProvider>
  );
  const rendered = render(tree(inputs));
  handle.update = (next) => rendered.rerender(tree(next));
  return handle;
}
