import { useState, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { EmojiField } from "@/components/ui/emoji-field";
import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";

export interface AgentChoice {
  id: string;
  name: string;
  emoji: string;
}

export interface NewAgent {
  name: string;
  emoji: string;
  description: string;
  visibleTo: string[];
}

export interface AddAgentDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  agents: AgentChoice[];
  onSubmit: (agent: NewAgent) => void;
}

function avatarOf(agent: AgentChoice): string {
  if (agent.emoji) return agent.emoji;
  return (agent.name || agent.id).charAt(0).toUpperCase();
}

export function AddAgentDialog({ open, onOpenChange, agents, onSubmit }: AddAgentDialogProps) {
  const [name, setName] = useState("");
  const [emoji, setEmoji] = useState("");
  const [description, setDescription] = useState("");
  const [visibleTo, setVisibleTo] = useState<string[]>([]);

  const clear = () => {
    setName("");
    setEmoji("");
    setDescription("");
    setVisibleTo([]);
  };
  const close = () => {
    clear();
    onOpenChange(false);
  };
  const handleOpenChange = (next: boolean) => (next ? onOpenChange(true) : close());
  const toggle = (id: string) =>
    setVisibleTo((ids) => (ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id]));

  const trimmedName = name.trim();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!trimmedName) return;
    onSubmit({ name: trimmedName, emoji, description: description.trim(), visibleTo });
    close();
  };

  return (
    <Dialog open={open} onOpenChange={handleOpenChange}>
      <DialogContent className="max-w-[420px]">
        <DialogHeader>
          <DialogTitle>Add Agent</DialogTitle>
          <DialogDescription>Create a new agent to handle specific tasks.</DialogDescription>
        </DialogHeader>
        <form onSubmit={submit} className="flex flex-col gap-4">
          <label className="flex flex-col gap-1.5 text-sm font-medium text-ink">
            Agent name
            <Input
              value={name}
              onChange={(e) => setName(e.target.value)}
              placeholder="e.g. Research Assistant"
              autoFocus
              required
            />
          </label>
          <div className="flex flex-col gap-1.5 text-sm font-medium text-ink">
            <span id="add-agent-emoji">Emoji</span>
            <EmojiField value={emoji} onChange={setEmoji} aria-labelledby="add-agent-emoji" />
          </div>
          <label className="flex flex-col gap-1.5 text-sm font-medium text-ink">
            What they do
            <Textarea
              value={description}
              onChange={(e) => setDescription(e.target.value)}
              placeholder="Describe what this agent should handle..."
              className="min-h-[72px] resize-none"
            />
          </label>
          {agents.length > 0 && (
            <fieldset className="flex flex-col gap-2">
              <legend className="text-sm font-medium text-ink">Visible to</legend>
              <p className="text-xs text-ink-secondary">Which existing agents should be aware of this new agent?</p>
              {agents.map((agent) => (
                <label key={agent.id} className="flex items-center gap-2 text-sm text-ink">
                  <Checkbox checked={visibleTo.includes(agent.id)} onCheckedChange={() => toggle(agent.id)} />
                  <span className="emoji-font">{avatarOf(agent)}</span>
                  <span>{agent.name || agent.id}</span>
                </label>
              ))}
            </fieldset>
          )}
          <DialogFooter>
            <Button type="button" variant="outline" size="sm" onClick={close}>
              Cancel
            </Button>
            <Button
              type="submit"
              size="sm"
              disabled={!trimmedName}
              className="bg-accent text-white hover:bg-accent-hover"
            >
              Create Agent
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
