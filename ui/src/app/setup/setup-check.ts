// The result line of a set-up check, the same whichever road ran it: the
// wizard's pipeline or a "Re-run setup" that came back to the dashboard.
// Each check's answer is noted: what it repaired, the user's values it kept
// ("Kept: …"), and its failure, named after the check.

import type { CommandResult } from "@/lib/backend";
import type { SetupCheckReport } from "@/state/app-state";

export interface SetupCheckOutcome {
  repaired: string[];
  /** The user's values the checks kept and named. */
  kept: string[];
  /** What went wrong on the way, in order, each named after its check. */
  failures: string[];
}

export const newSetupCheckOutcome = (): SetupCheckOutcome => ({ repaired: [], kept: [], failures: [] });

/** One check's answer in the outcome: its failure named after the check, or the user's values it kept. */
export function noteCheck(outcome: SetupCheckOutcome, check: string, answer: CommandResult): void {
  const output = answer.output.trim();
  if (answer.exit_code !== 0) {
    outcome.failures.push(`${check}: ${output || `exit code ${answer.exit_code}`}`);
    return;
  }
  const kept = /(?:^|\. )Kept: (.*?)(?:\. Cannot fix: |$)/.exec(output);
  if (kept) outcome.kept.push(kept[1]);
}

/** The configuration repair's answer: as any check's, and "Fixed: a, b" names what it added. */
export function noteRepair(outcome: SetupCheckOutcome, answer: CommandResult): void {
  noteCheck(outcome, "configuration repair", answer);
  const added = /^Fixed: (.*?)(?:\. (?:Kept|Cannot fix): |$)/.exec(answer.output.trim());
  if (answer.exit_code === 0 && added) outcome.repaired.push(added[1]);
}

/** The words of the result: green only when every check passed. */
export function setupCheckReport({ repaired, kept, failures }: SetupCheckOutcome): SetupCheckReport {
  const keptNote = kept.length > 0 ? ` Kept your own values: ${kept.join(", ")}.` : "";
  if (failures.length > 0) {
    return { ok: false, text: `Tidewell is running, but not every check passed: ${failures.join("; ")}.${keptNote}` };
  }
  if (repaired.length > 0) {
    return { ok: true, text: `Tidewell is running. Repaired its configuration: ${repaired.join(", ")}.${keptNote}` };
  }
  return { ok: true, text: `Tidewell is running and its configuration is complete.${keptNote}` };
}
