// Wizard step 1: who the user is and what kind of assistant they want.

import { Check, Sparkles } from "lucide-react";
import { useId, type ReactNode } from "react";
import { EmojiField } from "@/components/ui/emoji-field";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/utils";
import { useAppStore } from "@/state";
import type { Persona } from "@/state/app-state";
import { InstallProgress } from "./install-progress";
import { PERSONA_PRESETS } from "./wizard";

function Field({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      {children(id)}
    </div>
  );
}

function PersonaInput({ label, field, placeholder }: { label: string; field: keyof Persona; placeholder: string }) {
  const { state, dispatch } = useAppStore();
  return (
    <Field label={label}>
      {(id) => (
        <Input
          id={id}
          value={state.persona[field]}
          placeholder={placeholder}
          onChange={(e) => dispatch({ type: "SET_PERSONA_FIELD", field, value: e.target.value })}
        />
      )}
    </Field>
  );
}

/** The four personalities; clicking the chosen one again clears the choice. */
function PresetCards() {
  const { state, dispatch } = useAppStore();
  const { personaPresetId } = state;
  return (
    <div className="flex flex-col gap-2">
      <span className="text-sm font-medium">Personality</span>
      <div className="grid grid-cols-2 gap-3">
        {PERSONA_PRESETS.map((preset) => {
          const selected = personaPresetId === preset.id;
          return (
            <button
              key={preset.id}
              type="button"
              aria-pressed={selected}
              onClick={() =>
                dispatch(
                  selected
                    ? { type: "SET_PERSONA_PRESET", presetId: "", nature: "", vibe: "" }
                    : { type: "SET_PERSONA_PRESET", presetId: preset.id, nature: preset.nature, vibe: preset.vibe },
                )
              }
              className={cn(
                "relative flex flex-col gap-1 rounded-xl border bg-white p-4 text-left transition-colors hover:bg-zinc-50",
                selected ? "border-accent ring-2 ring-accent/30" : "border-line",
              )}
            >
              {selected ? <Check aria-hidden="true" className="absolute top-3 right-3 h-4 w-4 text-accent" /> : null}
              <span className="emoji-font text-2xl" aria-hidden="true">
                {preset.emoji}
              </span>
              <span className="text-sm font-medium">{preset.nature}</span>
              <span className="text-xs text-ink-secondary">{preset.vibe}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function PersonaStep() {
  const { state, dispatch } = useAppStore();
  const { persona, customPersonaExpanded } = state;
  const set = (field: keyof Persona) => (value: string) => dispatch({ type: "SET_PERSONA_FIELD", field, value });

  return (
    <section className="flex flex-col gap-6">
      <div>
        <h2 className="text-2xl font-semibold">Meet your assistant</h2>
        <p className="mt-1 text-sm text-ink-secondary">
          Tell us a bit about yourself, then pick a personality for your bot.
        </p>
      </div>

      <div className="grid grid-cols-2 gap-4">
        <PersonaInput label="Your name" field="userName" placeholder="What should the bot call you?" />
        <PersonaInput label="Bot name" field="botName" placeholder="Name your assistant" />
      </div>

      <Field label="Emoji">{(id) => <EmojiField id={id} value={persona.emoji} onChange={set("emoji")} />}</Field>

      <PresetCards />

      <div className="flex flex-col gap-3">
        <button
          type="button"
          aria-expanded={customPersonaExpanded}
          onClick={() => dispatch({ type: "SET_CUSTOM_PERSONA_EXPANDED", expanded: !customPersonaExpanded })}
          className="flex items-center gap-2 self-start text-sm font-medium text-accent hover:text-accent-hover"
        >
          <Sparkles aria-hidden="true" className="h-4 w-4" />
          Create your own
        </button>
        {customPersonaExpanded ? (
          <div className="flex flex-col gap-4 rounded-xl border border-line p-4">
            <PersonaInput label="Nature" field="nature" placeholder="What kind of creature is your bot?" />
            <PersonaInput label="Vibe" field="vibe" placeholder="Formal? Casual? Snarky? Warm?" />
            <Field label="Emoji">{(id) => <EmojiField id={id} value={persona.emoji} onChange={set("emoji")} />}</Field>
          </div>
        ) : null}
      </div>

      {state.debug ? (
        <div className="flex flex-col gap-2 rounded-xl border border-dashed border-line-strong p-4">
          <span className="text-xs font-semibold tracking-wide text-ink-tertiary uppercase">Debug: Install Progress</span>
          <InstallProgress />
        </div>
      ) : null}
    </section>
  );
}
