// What a signed-out user sees: the one way in is the browser sign-in. The
// full wizard frame around it comes with the setup screens.

import { useEffect } from "react";
import { Button } from "@/components/ui/button";
import { useAppStore } from "@/state";
import type { SignInFlow } from "./sign-in";

export function SignInScreen({ flow }: { flow: SignInFlow }) {
  const { state } = useAppStore();
  // Leaving the screen ends a sign-in nobody finished.
  useEffect(() => () => flow.stopPolling(), [flow]);
  return (
    <div className="mx-auto flex min-h-screen w-[min(960px,92vw)] flex-col">
      <header className="sticky top-0 z-10 bg-white pt-8 pb-4">
        <h1 className="text-[38px] leading-tight font-bold">Mossling</h1>
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-4 pb-24 text-center">
        <p className="text-sm text-ink-secondary">Sign up or sign in to get started with your AI assistant.</p>
        <Button disabled={state.authLoading} onClick={() => void flow.signInWithGoogle(state.isDev)}>
          {state.authLoading ? "Signing in..." : "Sign in with Google"}
        </Button>
        {state.authError ? (
          <p role="alert" className="text-sm text-red-600">
            {state.authError}
          </p>
        ) : null}
      </main>
    </div>
  );
}
