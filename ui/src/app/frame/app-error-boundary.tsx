// The one boundary around everything the frame shows: a screen that fails to
// draw is replaced by a notice with a way back, never by a blank window.
// Going back returns to the chat of the dashboard (or simply tries again
// outside it); a change of mode or tab tries again by itself.

import type { ErrorInfo, ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { ErrorBoundary } from "@/components/error-boundary";
import { createLogger, errorText } from "@/lib/backend";
import { useAppStore } from "@/state";

const log = createLogger("page", "app-error-boundary");

function logFailure(error: unknown, info: ErrorInfo): void {
  const where = (info.componentStack ?? "").trim().split("\n")[0]?.trim() ?? "";
  log.error(`A screen failed to draw: ${errorText(error)}${where ? ` (${where})` : ""}`);
}

function FailureNotice({ error, onBack }: { error: unknown; onBack: () => void }) {
  return (
    <main className="flex min-h-screen items-center justify-center bg-white p-6">
      <div role="alert" className="flex max-w-md flex-col items-center gap-4 text-center">
        <h1 className="text-xl font-semibold">Something went wrong</h1>
        <p className="text-sm text-ink-secondary">This screen could not be shown. Your chats and settings are safe.</p>
        <p className="max-h-24 w-full overflow-auto rounded-md bg-zinc-100 px-3 py-2 text-left font-mono text-xs break-words text-zinc-700">
          {errorText(error)}
        </p>
        <div className="flex gap-2">
          <Button onClick={onBack}>Go back</Button>
          <Button variant="outline" onClick={() => window.location.reload()}>
            Reload
          </Button>
        </div>
      </div>
    </main>
  );
}

export function AppErrorBoundary({ children }: { children: ReactNode }) {
  const { state, dispatch } = useAppStore();
  const back = (reset: () => void) => {
    if (state.appMode === "app") dispatch({ type: "SET_TAB", tab: "chat" });
    reset();
  };
  return (
    <ErrorBoundary
      resetKey={`${state.appMode}|${state.activeTab}`}
      onError={logFailure}
      fallback={(error, reset) => <FailureNotice error={error} onBack={() => back(reset)} />}
    >
      {children}
    </ErrorBoundary>
  );
}
