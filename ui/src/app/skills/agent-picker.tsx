// Which agents receive a skill being installed, when there is more than one.

import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { AgentSummary } from "@/state/app-state";

export interface AgentPickerProps {
  open: boolean;
  agents: AgentSummary[];
  chosen: Set<string>;
  onChosenChange: (chosen: Set<string>) => void;
  onCancel: () => void;
  onConfirm: () => void;
}

export function AgentPicker({ open, agents, chosen, onChosenChange, onCancel, onConfirm }: AgentPickerProps) {
  const all = agents.length > 0 && agents.every((a) => chosen.has(a.id));
  const some = !all && agents.some((a) => chosen.has(a.id));
  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    onChosenChange(next);
  };
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onCancel()}>
      <DialogContent className="max-w-sm">
        <DialogHeader>
          <DialogTitle>Install to Agents</DialogTitle>
          <DialogDescription>Select which agents should receive this skill.</DialogDescription>
        </DialogHeader>
        <label className="flex items-center gap-2 border-b border-line pb-2 text-sm font-medium">
          <Checkbox
            checked={all ? true : some ? "indeterminate" : false}
            onCheckedChange={() => onChosenChange(all ? new Set() : new Set(agents.map((a) => a.id)))}
          />
          Select all
        </label>
        <ul className="max-h-64 space-y-2 overflow-auto">
          {agents.map((a) => (
            <li key={a.id}>
              <label className="flex items-center gap-2 text-sm">
                <Checkbox checked={chosen.has(a.id)} onCheckedChange={(v) => toggle(a.id, v === true)} />
                <span aria-hidden>{a.emoji || "🤖"}</span>
                {a.name || a.id}
              </label>
            </li>
          ))}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" disabled={chosen.size === 0} onClick={onConfirm}>
            Install
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
