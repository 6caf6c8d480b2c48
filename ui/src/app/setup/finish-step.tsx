// Wizard step 2: the configuration finishing in the background.

import { useState, type ReactNode } from "react";
import { cn } from "@/lib/utils";
import { useAppStore } from "@/state";
import { InstallProgress } from "./install-progress";
import { setupComplete } from "./wizard";

/** "Show details" / "Hide details" over the compact install progress, when a failure left a log. */
export function FailureDetails({ children }: { children?: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(!open)} className="text-sm text-accent hover:underline">
        {open ? "Hide details" : "Show details"}
      </button>
      {open ? (
        <div className="mt-2 flex w-full flex-col gap-2 text-left">
          {children}
          <InstallProgress compact />
        </div>
      ) : null}
    </>
  );
}

/** The finish step's line when set-up is neither finished, running nor failed. */
export const SETUP_NOT_FINISHED = "Setup has not finished yet. Retry to finish it.";

export function FinishStep() {
  const { state } = useAppStore();
  const complete = setupComplete(state);
  const failedWithLog = state.setupFailed && state.log !== "";
  let line = <p className="text-sm text-ink-secondary">{SETUP_NOT_FINISHED}</p>;
  if (complete) line = <p className="text-sm text-ink-secondary">Tidewell is ready to use.</p>;
  else if (state.setupFailed) line = <p className="text-sm text-red-600">{state.status}</p>;
  else if (state.isRunning) line = <p className="text-sm text-ink-secondary">Applying your settings...</p>;
  return (
    <section className="flex flex-col items-start gap-2">
      <h2 className="text-2xl font-semibold">{complete ? "You're all set" : "Finishing setup"}</h2>
      {line}
      {complete && state.setupCheck ? (
        <p role="status" className={cn("text-sm", state.setupCheck.ok ? "text-green-700" : "text-red-600")}>
          {`Set-up checked: ${state.setupCheck.text}`}
        </p>
      ) : null}
      {failedWithLog ? <FailureDetails /> : null}
    </section>
  );
}
