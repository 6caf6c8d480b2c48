// "What's New": the release notes of the version the application just
// restarted into, shown once.

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { ReleaseNotes } from "./pending-release-notes";
import { ReleaseNotesBody } from "./release-notes";

export interface WhatsNewDialogProps {
  notes: ReleaseNotes | null;
  onClose: () => void;
}

export function WhatsNewDialog({ notes, onClose }: WhatsNewDialogProps) {
  return (
    <Dialog open={notes !== null} onOpenChange={(open) => (open ? undefined : onClose())}>
      <DialogContent className="max-w-md">
        <DialogHeader>
          <DialogTitle>What's New</DialogTitle>
          <DialogDescription>Mossling v{notes?.version}</DialogDescription>
        </DialogHeader>
        <div className="max-h-[50vh] overflow-y-auto pr-1">{notes && <ReleaseNotesBody body={notes.body} />}</div>
        <div className="flex justify-end">
          <Button size="sm" className="bg-accent px-4 text-white hover:bg-accent/90" onClick={onClose}>
            Got it
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
