// What the page frame mounts: the update bar above its content and the
// "What's New" dialog over everything. Both read the store themselves.

import { useAppStore } from "@/state";
import { UpdateBanner } from "./update-banner";
import { useAppUpdates, usePendingReleaseNotes } from "./use-app-updates";
import { WhatsNewDialog } from "./whats-new-dialog";

export function AppUpdateBanner() {
  const { state } = useAppStore();
  const updates = useAppUpdates(state.updatesEnabled, state.appEnvironmentKnown);
  if (!state.updatesEnabled) return null;
  return (
    <UpdateBanner state={updates.state} onDismiss={updates.dismiss} onRestart={updates.restart} onRetry={updates.retry} />
  );
}

export function PendingReleaseNotesDialog() {
  const { notes, close } = usePendingReleaseNotes();
  return <WhatsNewDialog notes={notes} onClose={close} />;
}
