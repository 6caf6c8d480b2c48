// The "Report a Bug" dialog opened from the dashboard's "Report Bug" button.

import { CheckCircle2 } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";
import { errorText } from "@/lib/backend";
import { cn } from "@/lib/utils";
import { submitBugReport, tidewellVersionLabel } from "./bug-report";

export interface BugReportModalProps {
  open: boolean;
  onClose: () => void;
  /** The window screenshot as a data URL, when the capture worked. */
  screenshot?: string | null;
  appVersion?: string | null;
  tidewellVersion?: string | null;
  isDev: boolean;
  authEmail?: string | null;
}

type Phase = "idle" | "collecting" | "submitting" | "success" | "error";

const SUBMIT_LABEL: Partial<Record<Phase, string>> = { collecting: "Collecting logs...", submitting: "Submitting..." };

export function BugReportModal(props: BugReportModalProps) {
  const { open, onClose, screenshot, appVersion, tidewellVersion, isDev, authEmail } = props;
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [includeScreenshot, setIncludeScreenshot] = useState(true);
  const [phase, setPhase] = useState<Phase>("idle");
  const [ticket, setTicket] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const busy = phase === "collecting" || phase === "submitting";
  const editable = phase === "idle" || phase === "error";
  const canSubmit = !busy && title.trim() !== "";

  const close = () => {
    if (busy) return;
    setTitle("");
    setDescription("");
    setIncludeScreenshot(true);
    setPhase("idle");
    setTicket(null);
    setError(null);
    onClose();
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!canSubmit) return;
    setError(null);
    try {
      const id = await submitBugReport(
        { title, description, isDev, authEmail, screenshot: includeScreenshot ? screenshot : null },
        setPhase,
      );
      setTicket(id);
      setPhase("success");
    } catch (failure) {
      setError(errorText(failure));
      setPhase("error");
    }
  };

  const keepWhileBusy = (event: Event) => {
    if (busy) event.preventDefault();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? undefined : close())}>
      <DialogContent
        showCloseButton={false}
        aria-busy={busy}
        onEscapeKeyDown={keepWhileBusy}
        onPointerDownOutside={keepWhileBusy}
        onInteractOutside={keepWhileBusy}
        className="max-h-[90vh] max-w-[480px] overflow-y-auto"
      >
        <DialogHeader>
          <DialogTitle>Report a Bug</DialogTitle>
          <DialogDescription>We'll file a ticket for you automatically</DialogDescription>
        </DialogHeader>
        {phase === "success" ? (
          <div className="flex flex-col items-center gap-2 py-4 text-center">
            <CheckCircle2 className="h-10 w-10 text-green-600" aria-hidden />
            <p className="font-medium text-ink">Bug report submitted</p>
            {ticket && <p className="text-sm text-ink-secondary">Ticket: {ticket}</p>}
            <Button variant="outline" size="sm" className="mt-2" onClick={close}>
              Done
            </Button>
          </div>
        ) : (
          <form onSubmit={submit} className="flex flex-col gap-4">
            <label className="flex flex-col gap-1.5 text-sm font-medium text-ink">
              Title
              <Input
                value={title}
                onChange={(e) => setTitle(e.target.value)}
                placeholder="Brief summary of the issue"
                disabled={!editable}
                autoFocus
              />
            </label>
            <label className="flex flex-col gap-1.5 text-sm font-medium text-ink">
              Description
              <Textarea
                rows={4}
                value={description}
                onChange={(e) => setDescription(e.target.value)}
                placeholder="What happened? What did you expect?"
                disabled={!editable}
              />
            </label>
            {screenshot && (
              <div className="flex flex-col gap-2">
                <label className="flex items-center gap-2 text-sm text-ink">
                  <Checkbox
                    checked={includeScreenshot}
                    onCheckedChange={(checked) => setIncludeScreenshot(checked === true)}
                    disabled={!editable}
                  />
                  Include screenshot
                </label>
                <img
                  src={screenshot}
                  alt="App screenshot"
                  className={cn("max-h-40 rounded-md border border-line object-contain", !includeScreenshot && "opacity-40")}
                />
              </div>
            )}
            {error && (
              <div role="alert" className="rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
                {error}
              </div>
            )}
            <AttachmentList
              isDev={isDev}
              appVersion={appVersion}
              tidewellVersion={tidewellVersion}
              withScreenshot={!!screenshot && includeScreenshot}
            />
            <div className="flex justify-end gap-2">
              <Button type="button" variant="outline" size="sm" onClick={close} disabled={busy}>
                Cancel
              </Button>
              <Button type="submit" size="sm" className="bg-accent text-white hover:bg-accent/90" disabled={!canSubmit}>
                {SUBMIT_LABEL[phase] ?? "Submit Report"}
              </Button>
            </div>
          </form>
        )}
      </DialogContent>
    </Dialog>
  );
}

interface AttachmentListProps {
  isDev: boolean;
  appVersion?: string | null;
  tidewellVersion?: string | null;
  withScreenshot: boolean;
}

function AttachmentList({ isDev, appVersion, tidewellVersion, withScreenshot }: AttachmentListProps) {
  return (
    <div className="rounded-md bg-zinc-50 px-3 py-2 text-xs text-ink-secondary">
      <p className="mb-1 font-medium text-ink">The following will be attached:</p>
      <ul className="list-inside list-disc space-y-0.5">
        <li>
          Environment:{" "}
          <span className={isDev ? "font-medium text-amber-700" : "font-medium text-green-700"}>
            {isDev ? "Dev" : "Production"}
          </span>
        </li>
        {appVersion && <li>Mossling v{appVersion}</li>}
        {tidewellVersion && <li>Tidewell {tidewellVersionLabel(tidewellVersion)}</li>}
        <li>Mossling logs (last 500 lines)</li>
        <li>Browser extension logs (last 500 lines)</li>
        <li>Tidewell gateway logs (last 500 lines)</li>
        <li>OS &amp; system info</li>
        {withScreenshot && <li>App screenshot</li>}
      </ul>
    </div>
  );
}
