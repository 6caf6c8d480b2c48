// What a signed-out user sees: the one way in is the browser sign-in. The
// install pipeline may already run behind it; its failure shows here with a
// way to retry.

import { useEffect, useState, useSyncExternalStore } from "react";
import { Button } from "@/components/ui/button";
import { useAppStore } from "@/state";
import type { SignInFlow } from "../sign-in";
import { InstallProgress } from "../setup/install-progress";

function GoogleLogo() {
  return (
    <svg aria-hidden="true" viewBox="0 0 48 48" className="h-4 w-4">
      <path fill="#FFC107" d="M43.6 20.5H42V20H24v8h11.3C33.7 32.7 29.2 36 24 36c-6.6 0-12-5.4-12-12s5.4-12 12-12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 12.9 4 4 12.9 4 24s8.9 20 20 20 20-8.9 20-20c0-1.3-.1-2.4-.4-3.5z" />
      <path fill="#FF3D00" d="M6.3 14.7l6.6 4.8C14.7 15.1 19 12 24 12c3.1 0 5.8 1.2 7.9 3.1l5.7-5.7C34 6.1 29.3 4 24 4 16.3 4 9.7 8.3 6.3 14.7z" />
      <path fill="#4CAF50" d="M24 44c5.2 0 9.9-2 13.4-5.2l-6.2-5.2C29.2 35.1 26.7 36 24 36c-5.2 0-9.6-3.3-11.3-7.9l-6.5 5C9.5 39.6 16.2 44 24 44z" />
      <path fill="#1976D2" d="M43.6 20.5H42V20H24v8h11.3c-.8 2.2-2.2 4.2-4.1 5.6l6.2 5.2C37 39.2 44 34 44 24c0-1.3-.1-2.4-.4-3.5z" />
    </svg>
  );
}

export function SignInScreen({ flow, runInstallPipeline }: { flow: SignInFlow; runInstallPipeline: () => void }) {
  const { state } = useAppStore();
  const [details, setDetails] = useState(false);
  const waiting = useSyncExternalStore(flow.watchPending, () => flow.pending !== null);
  // Leaving the screen ends a sign-in nobody finished.
  useEffect(() => () => flow.stopPolling(), [flow]);
  return (
    <div className="mx-auto flex min-h-full w-[min(960px,92vw)] flex-col">
      <main className="flex flex-1 flex-col items-center justify-center gap-6 pb-24 text-center">
        <div className="flex flex-col gap-2">
          <h1 className="text-[38px] leading-tight font-bold">Mossling</h1>
          <p className="text-sm text-ink-secondary">Sign up or sign in to get started with your AI assistant.</p>
        </div>
        <div className="flex w-full max-w-md flex-col items-center gap-3 rounded-2xl border border-line bg-white p-6 shadow-sm">
          <Button
            variant="outline"
            className="h-10 w-full"
            disabled={state.authLoading}
            onClick={() => void flow.signInWithGoogle(state.isDev)}
          >
            <GoogleLogo />
            {state.authLoading ? "Signing in..." : "Sign in with Google"}
          </Button>
          {/* The button stays usable: a click opens the browser sign-in again. */}
          {waiting && !state.authLoading ? (
            <p role="status" className="text-sm text-ink-secondary">
              Waiting for the browser sign-in to finish...
            </p>
          ) : null}
          {state.authError ? (
            <p role="alert" className="text-sm text-red-600">
              {state.authError}
            </p>
          ) : null}
          {state.setupFailed ? (
            <div className="flex w-full flex-col items-center gap-2 text-sm text-ink-secondary">
              <p>
                Background setup failed.{" "}
                <button type="button" className="text-accent hover:underline" onClick={runInstallPipeline}>
                  Retry
                </button>
                {state.log !== "" ? (
                  <>
                    {" · "}
                    <button type="button" className="text-accent hover:underline" onClick={() => setDetails(!details)}>
                      {details ? "Hide details" : "Show details"}
                    </button>
                  </>
                ) : null}
              </p>
              {details && state.log !== "" ? (
                <div className="flex w-full flex-col gap-2 text-left">
                  <p className="text-sm text-red-600">{state.status}</p>
                  <InstallProgress compact />
                </div>
              ) : null}
            </div>
          ) : null}
        </div>
      </main>
    </div>
  );
}
