// The Profile tab: the active agent's workspace documents. The identity
// document is edited as a small form, the others as Markdown text.

import { Bot, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { ProfileSection, ProfileViewProps } from "@/app/dashboard/slots";
import { Button } from "@/components/ui/button";
import { EmojiField } from "@/components/ui/emoji-field";
import { Input } from "@/components/ui/input";
import { errorText, getTidewellProfile, saveTidewellProfileDoc, type CommandResult } from "@/lib/backend";
import { Markdown } from "@/lib/markdown";
import { cn } from "@/lib/utils";
import { PROFILE_DOCUMENTS, parseIdentity, readProfile, writeIdentity, type AgentProfile, type IdentityFields } from "./profile-documents";

interface Feedback {
  field: ProfileSection;
  text: string;
  kind: "success" | "error";
}

const EMPTY_FORM: IdentityFields = { name: "", nature: "", vibe: "", emoji: "" };

export function ProfileDocumentsView({ activeSection, activeAgentId }: ProfileViewProps) {
  const [profile, setProfile] = useState<AgentProfile | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [editing, setEditing] = useState<ProfileSection | null>(null);
  const [editorText, setEditorText] = useState("");
  const [form, setForm] = useState<IdentityFields>(EMPTY_FORM);
  const [saving, setSaving] = useState(false);
  const [feedback, setFeedback] = useState<Feedback | null>(null);
  // Answers that arrive for an agent the view no longer shows are dropped.
  const served = useRef(activeAgentId);

  const load = useCallback(async (agentId: string) => {
    setLoading(true);
    setError("");
    try {
      const answer = await getTidewellProfile<unknown>(agentId);
      if (served.current === agentId) setProfile(readProfile(answer));
    } catch (e) {
      if (served.current !== agentId) return;
      setError(errorText(e));
      setProfile(null);
    } finally {
      if (served.current === agentId) setLoading(false);
    }
  }, []);

  useEffect(() => {
    served.current = activeAgentId;
    setEditing(null);
    setSaving(false);
    setFeedback(null);
    void load(activeAgentId);
  }, [activeAgentId, load]);

  useEffect(() => setEditing(null), [activeSection]);

  const identityText = profile?.identity_md ?? "";
  useEffect(() => {
    if (editing !== "identity_md") setForm(parseIdentity(identityText));
  }, [identityText, editing]);

  const startEditing = (field: ProfileSection) => {
    if (!profile) return;
    const doc = PROFILE_DOCUMENTS.find((d) => d.field === field)!;
    const text = profile[field] ?? "";
    const source = text.trim() === "" ? doc.template : text;
    if (field === "identity_md") setForm(parseIdentity(source));
    else setEditorText(source);
    setEditing(field);
    setFeedback(null);
  };
  const cancel = () => {
    setEditing(null);
    setEditorText("");
    setFeedback(null);
  };

  const save = async (field: ProfileSection) => {
    const agentId = activeAgentId;
    const doc = PROFILE_DOCUMENTS.find((d) => d.field === field)!;
    setSaving(true);
    setFeedback(null);
    const content = field === "identity_md" ? writeIdentity(profile?.identity_md, form) : editorText;
    try {
      const result = await saveTidewellProfileDoc<CommandResult>(doc.file, content, agentId);
      if (served.current !== agentId) return;
      if (result?.exit_code !== 0) {
        setFeedback({ field, kind: "error", text: result?.output || "Save failed." });
        return;
      }
      setFeedback({ field, kind: "success", text: `Saved ${doc.file}.` });
      await load(agentId);
      if (served.current !== agentId) return;
      setEditing(null);
    } catch (e) {
      if (served.current === agentId) setFeedback({ field, kind: "error", text: errorText(e) });
    } finally {
      if (served.current === agentId) setSaving(false);
    }
  };

  if (loading && !profile) {
    return (
      <p className="flex items-center gap-2 p-6 text-sm text-ink-secondary">
        <Loader2 aria-hidden className="h-4 w-4 animate-spin" />
        Loading profile...
      </p>
    );
  }
  if (error) return <p className="p-6 text-sm text-red-600">{error}</p>;
  if (!profile) return null;

  const doc = PROFILE_DOCUMENTS.find((d) => d.field === activeSection);
  if (!doc) {
    return <p className="p-6 text-sm text-ink-secondary">Pick a profile file from the left sidebar to view or edit it.</p>;
  }
  const text = profile[doc.field] ?? "";
  const unreadable = profile.unreadable?.[doc.field];
  const isEditing = editing === doc.field;
  const actions = isEditing && (
    <div className="flex justify-end gap-2">
      <Button size="sm" variant="outline" onClick={cancel}>
        Cancel
      </Button>
      <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" disabled={saving} onClick={() => void save(doc.field)}>
        {saving ? "Saving..." : "Save"}
      </Button>
    </div>
  );

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-3 p-6">
      <section aria-label={doc.file} className="relative rounded-xl border border-line bg-white p-5">
        <div className="mb-3 flex items-center justify-between">
          <h2 className="font-mono text-xs text-ink-tertiary">{doc.file}</h2>
          <Button size="sm" variant="outline" disabled={saving || isEditing || unreadable !== undefined} onClick={() => startEditing(doc.field)}>
            {isEditing ? "Editing" : text.trim() !== "" ? "Edit" : "Create"}
          </Button>
        </div>
        {unreadable !== undefined ? (
          <p className="text-sm text-red-600">
            {doc.file} cannot be read ({unreadable}), so it is neither shown nor replaced here.
          </p>
        ) : doc.field === "identity_md" ? (
          <IdentityCard editing={isEditing} form={form} onFormChange={setForm} />
        ) : isEditing ? (
          <textarea
            aria-label={`${doc.file} source`}
            value={editorText}
            onChange={(e) => setEditorText(e.target.value)}
            spellCheck={false}
            className="h-[300px] w-full resize-none rounded-md border border-line p-3 font-mono text-sm focus:outline-none focus-visible:ring-2 focus-visible:ring-accent"
          />
        ) : text.trim() !== "" ? (
          <Markdown text={text} />
        ) : (
          <p className="text-sm text-ink-tertiary">No content yet.</p>
        )}
        {actions && <div className="mt-4">{actions}</div>}
      </section>
      {feedback?.field === doc.field && (
        <p role="status" className={cn("text-sm", feedback.kind === "success" ? "text-emerald-600" : "text-red-600")}>
          {feedback.text}
        </p>
      )}
    </div>
  );
}

function IdentityCard(props: { editing: boolean; form: IdentityFields; onFormChange: (f: IdentityFields) => void }) {
  const { form } = props;
  const set = (key: keyof IdentityFields) => (value: string) => props.onFormChange({ ...form, [key]: value });
  if (!props.editing) {
    return (
      <div className="flex flex-col items-center gap-3 text-center">
        <span className="text-5xl" aria-label="Emoji">
          {form.emoji || <Bot aria-label="robot face" className="h-12 w-12 text-zinc-400" />}
        </span>
        <h3 className="text-lg font-semibold text-ink">{form.name || "Assistant"}</h3>
        <div className="grid w-full grid-cols-2 gap-3 text-left">
          <ValueBox label="Nature" value={form.nature} />
          <ValueBox label="Vibe" value={form.vibe} />
        </div>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-3">
        <EmojiField aria-label="Emoji" value={form.emoji} onChange={set("emoji")} className="h-14 w-14 text-3xl" />
        <label className="flex flex-1 flex-col gap-1 text-xs font-medium text-ink-secondary">
          Name
          <Input value={form.name} placeholder="Assistant name" onChange={(e) => set("name")(e.target.value)} />
        </label>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <label className="flex flex-col gap-1 text-xs font-medium text-ink-secondary">
          Nature
          <Input value={form.nature} placeholder="What kind of assistant is this?" onChange={(e) => set("nature")(e.target.value)} />
        </label>
        <label className="flex flex-col gap-1 text-xs font-medium text-ink-secondary">
          Vibe
          <Input value={form.vibe} placeholder="How should it sound and behave?" onChange={(e) => set("vibe")(e.target.value)} />
        </label>
      </div>
    </div>
  );
}

function ValueBox({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-lg border border-line bg-zinc-50 p-3">
      <p className="text-xs font-medium text-ink-tertiary">{label}</p>
      <p className={cn("mt-1 text-sm", value ? "text-ink" : "text-ink-tertiary")}>{value || "Not set"}</p>
    </div>
  );
}
