// The "AI Provider" and "Default Model" sections of the settings tab, shown in
// developer mode only. Signed in, the provider section leads with the managed
// credit and keeps the user's own keys behind a disclosure.

import { useState, type ReactNode } from "react";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import type { SettingsSectionsProps } from "@/app/dashboard/slots";
import { DefaultModelPicker } from "./default-model-picker";
import { ProviderView, type ProviderViewProps } from "./provider-view";

export function ProviderSections(props: SettingsSectionsProps) {
  const { state, dispatch, activeSection } = props;
  if (!state.devMode) return null;
  const shows = (id: string) => activeSection === null || activeSection === id;

  const view: Omit<ProviderViewProps, "state"> = {
    onProviderChange: (provider) => dispatch({ type: "SET_PROVIDER", provider }),
    onModelChange: (model) => dispatch({ type: "SET_MODEL", model }),
    onApiKeyChange: (apiKey) => dispatch({ type: "SET_API_KEY", apiKey }),
    onClaudeSignIn: () => props.onClaudeSignIn?.(),
    onGoogleSignIn: () => props.onGoogleSignIn?.(),
    onManagedSetup: () => props.onManagedProviderSetup?.(),
  };

  return (
    <>
      {shows("provider") && (
        <SettingsCard title="AI Provider">
          <ProviderView state={state} {...view} />
          {state.authSession && (
            <OwnKeysDisclosure>
              <ProviderView state={{ ...state, authSession: null }} {...view} />
            </OwnKeysDisclosure>
          )}
        </SettingsCard>
      )}
      {shows("model") && (
        <SettingsCard title="Default Model">
          <div className="rounded-xl border border-line bg-white p-5">
            <DefaultModelPicker />
          </div>
        </SettingsCard>
      )}
    </>
  );
}

function SettingsCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-4">
      <h2 className="text-base font-semibold text-ink">{title}</h2>
      {children}
    </section>
  );
}

function OwnKeysDisclosure({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <Collapsible open={open} className="rounded-xl border border-line bg-white">
      <CollapsibleTrigger
        className="flex items-center justify-between gap-4 px-5 py-4"
        onClick={(event) => {
          // The summary's own toggle is replaced so the label follows the state.
          event.preventDefault();
          setOpen((o) => !o);
        }}
      >
        <span>
          <span className="block text-sm font-semibold text-ink">Use your own API key</span>
          <span className="block text-sm text-ink-secondary">Optional: connect your own provider keys and models</span>
        </span>
        <span className="text-sm font-medium text-accent">{open ? "Hide" : "Show"}</span>
      </CollapsibleTrigger>
      {open && <CollapsibleContent className="border-t border-line px-5 py-4">{children}</CollapsibleContent>}
    </Collapsible>
  );
}
