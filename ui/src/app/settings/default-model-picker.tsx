// "Default Model": which model the gateway uses unless an agent names its own,
// chosen among the models of the providers that hold a credential.

import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import {
  Select,
  SelectContent,
  SelectGroup,
  SelectItem,
  SelectLabel,
  SelectTrigger,
  SelectValue,
} from "@/components/ui/select";
import type { ProviderId } from "@/lib/providers";
import {
  isManagedModel,
  modelGroups,
  readConnectedProviders,
  readPrimaryModel,
  saveDefaultModel,
} from "./provider-model-config";

/** How long "Saved" stays after a successful save. */
export const SAVED_SHOWN_MS = 2_000;

interface Loaded {
  connected: ProviderId[];
  managed: boolean;
}

type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "saved" } | { kind: "failed"; message: string };

export function DefaultModelPicker() {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [current, setCurrent] = useState("");
  const [chosen, setChosen] = useState("");
  const [save, setSave] = useState<SaveState>({ kind: "idle" });
  const shown = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearSavedTimer = () => {
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    savedTimer.current = null;
  };

  useEffect(() => {
    shown.current = true;
    void Promise.all([readPrimaryModel(), readConnectedProviders()]).then(([model, connected]) => {
      if (!shown.current) return;
      setCurrent(model);
      setChosen(model);
      setLoaded({ connected, managed: isManagedModel(model) });
    });
    return () => {
      shown.current = false;
      clearSavedTimer();
    };
  }, []);

  if (loaded === null) {
    return (
      <p className="flex items-center gap-2 text-sm text-ink-secondary">
        <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
        Loading model configuration...
      </p>
    );
  }

  if (loaded.connected.length === 0) {
    if (!loaded.managed) {
      return (
        <p className="text-sm text-ink-secondary">
          No AI providers connected. Add a provider first to select a default model.
        </p>
      );
    }
    return (
      <div className="flex flex-col gap-1">
        <p className="text-sm text-ink">
          Managed model active: <span className="font-mono text-[13px]">{current}</span>
        </p>
        <p className="text-sm text-ink-secondary">
          This model is configured by Mossling and uses your managed account credit.
        </p>
      </div>
    );
  }

  const choose = (model: string) => {
    clearSavedTimer();
    setChosen(model);
    setSave({ kind: "idle" });
  };

  const saving = save.kind === "saving";
  const runSave = async () => {
    const model = chosen;
    clearSavedTimer();
    setSave({ kind: "saving" });
    const outcome = await saveDefaultModel(model);
    if (!shown.current) return;
    if (!outcome.ok) {
      setSave({ kind: "failed", message: outcome.message });
      return;
    }
    setCurrent(model);
    setSave({ kind: "saved" });
    savedTimer.current = setTimeout(() => {
      savedTimer.current = null;
      setSave((s) => (s.kind === "saved" ? { kind: "idle" } : s));
    }, SAVED_SHOWN_MS);
  };

  const groups = modelGroups(current, loaded.connected);
  return (
    <div className="flex flex-col gap-2">
      <label className="text-sm font-medium text-ink" id="default-model-label">
        Active model
      </label>
      <div className="flex items-center gap-2">
        <Select value={chosen} onValueChange={choose}>
          <SelectTrigger aria-labelledby="default-model-label" className="flex-1">
            <SelectValue placeholder="Select a model..." />
          </SelectTrigger>
          <SelectContent>
            {groups.map((group) => (
              <SelectGroup key={group.label}>
                <SelectLabel>{group.label}</SelectLabel>
                {group.options.map((option) => (
                  <SelectItem key={option.id} value={option.id} disabled={option.disabled}>
                    {option.label}
                  </SelectItem>
                ))}
              </SelectGroup>
            ))}
          </SelectContent>
        </Select>
        <Button
          size="sm"
          className="h-9 bg-accent px-4 text-white hover:bg-accent-hover"
          disabled={saving || chosen === "" || chosen === current}
          onClick={() => void runSave()}
        >
          {saving ? "Saving..." : "Save"}
        </Button>
      </div>
      {save.kind === "saved" && <p className="text-sm text-green-700">Saved</p>}
      {save.kind === "failed" && (
        <p role="alert" className="whitespace-pre-wrap text-sm text-red-600">
          {save.message}
        </p>
      )}
    </div>
  );
}
