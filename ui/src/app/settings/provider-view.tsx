// The AI provider view: signed in, the card of the managed provider that the
// account's credit pays for; signed out (or for the user's own keys), the
// provider, its model and its credential.

import { Check, Loader2 } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { MANAGED_CREDIT_USD } from "@/lib/build-settings";
import { createLogger, errorText, openExternalUrl } from "@/lib/backend";
import {
  OPENAI_MODEL_IDS,
  PROVIDERS,
  modelCardsOf,
  providerOf,
  withoutOpenAiPrefix,
  type ProviderInfo,
} from "@/lib/providers";
import { cn } from "@/lib/utils";
import type { AppState } from "@/state/app-state";
import { ProviderMark } from "./provider-mark";
import { isManagedModel, readPrimaryModel } from "./provider-model-config";

const log = createLogger("settings", "provider-view.tsx");

export interface ProviderViewProps {
  state: AppState;
  onProviderChange: (provider: string) => void;
  onModelChange: (model: string) => void;
  onApiKeyChange: (text: string) => void;
  onClaudeSignIn: () => void;
  onGoogleSignIn: () => void;
  /** Awaited: the card re-reads the configured model once it is done. */
  onManagedSetup: () => Promise<void> | void;
}

export function ProviderView(props: ProviderViewProps) {
  return props.state.authSession ? <ManagedCreditCard {...props} /> : <OwnProviderChoice {...props} />;
}

/** Whether the configured primary model is the managed one; re-read on every change of `trigger`. */
function useManagedActive(trigger: unknown): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    // A newer read, or leaving the view, makes this one's answer stale.
    let stale = false;
    void readPrimaryModel().then((model) => {
      if (!stale) setActive(isManagedModel(model));
    });
    return () => {
      stale = true;
    };
  }, [trigger]);
  return active;
}

function ManagedCreditCard({ state, onManagedSetup }: ProviderViewProps) {
  const [setupRuns, setSetupRuns] = useState(0);
  const managed = useManagedActive(`${state.providerSaved}:${setupRuns}`);
  const credit = MANAGED_CREDIT_USD;

  const startManaged = async () => {
    try {
      await onManagedSetup();
    } finally {
      setSetupRuns((n) => n + 1);
    }
  };
  const label = state.isRunning
    ? "Checking..."
    : state.providerSaved
      ? "Switch to Mossling"
      : `Start with $${credit} credit`;

  return (
    <div className="rounded-xl border border-line bg-white p-5 shadow-sm">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="text-[15px] font-semibold text-ink">Start chatting with Claude</h3>
        <Badge className="bg-green-100 text-green-800">${credit} included credit</Badge>
        {managed && <Badge className="bg-accent/10 text-accent">Ready</Badge>}
      </div>
      <p className="mt-2 text-sm text-ink-secondary">
        Mossling gives your account ${credit} to use Claude right away. You can start without adding an API key.
      </p>
      {!managed && (
        <Button
          className="mt-4 bg-accent px-4 text-white hover:bg-accent-hover"
          size="sm"
          disabled={state.isRunning}
          onClick={() => void startManaged()}
        >
          {state.isRunning && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
          {label}
        </Button>
      )}
    </div>
  );
}

/** What the view knows of the selected provider's stored credential. */
interface Credential {
  configured: boolean;
  kind: string;
  masked: string;
}

export function selectedCredential(state: AppState): Credential {
  const provider = state.selectedProvider;
  const cached = Object.hasOwn(state.providerAuthCache, provider) ? state.providerAuthCache[provider] : undefined;
  if (cached) return { configured: cached.kind !== "", kind: cached.kind, masked: cached.masked };
  return {
    configured: state.existingAuthKind !== "" && state.providerSaved,
    kind: state.existingAuthKind,
    masked: state.existingAuthMasked,
  };
}

function OwnProviderChoice(props: ProviderViewProps) {
  const { state } = props;
  const provider = providerOf(state.selectedProvider) ?? PROVIDERS[0];
  const credential = selectedCredential(state);
  return (
    <div className="flex flex-col gap-5">
      <div>
        <h3 className="mb-2 text-sm font-semibold text-ink">Choose your AI provider</h3>
        <div className="grid grid-cols-2 gap-2">
          {PROVIDERS.map((p) => (
            <ProviderCard key={p.id} provider={p} state={state} onSelect={() => props.onProviderChange(p.id)} />
          ))}
        </div>
      </div>
      <div>
        <h3 className="mb-2 text-sm font-semibold text-ink">Model</h3>
        <ModelChoice provider={provider} selected={state.selectedModel} onModelChange={props.onModelChange} />
      </div>
      {credential.configured && (
        <p className="flex items-center gap-1.5 text-sm text-ink-secondary">
          <Check className="h-4 w-4 text-green-600" aria-hidden />
          <span>
            <span className="font-medium text-ink">{credential.kind === "setup_token" ? "Setup token" : "API key"}</span>{" "}
            configured: <span className="font-mono text-[13px]">{credential.masked}</span>
          </span>
        </p>
      )}
      {provider.id === "anthropic" || provider.id === "gemini" ? (
        <SignInOrKey {...props} provider={provider} configured={credential.configured} />
      ) : (
        <KeyField {...props} provider={provider} configured={credential.configured} />
      )}
    </div>
  );
}

function ProviderCard({ provider, state, onSelect }: { provider: ProviderInfo; state: AppState; onSelect: () => void }) {
  const selected = provider.id === state.selectedProvider;
  const ticked = selected ? state.providerSaved : Object.hasOwn(state.providerAuthCache, provider.id);
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={cn(
        "flex items-center gap-3 rounded-lg border p-3 text-left transition-colors",
        selected ? "border-accent bg-accent/5 ring-1 ring-accent" : "border-line bg-white hover:bg-zinc-50",
      )}
    >
      <ProviderMark provider={provider.id} />
      <span className="min-w-0 flex-1">
        <span className="block text-sm font-medium text-ink">{provider.name}</span>
        <span className="block truncate text-xs text-ink-secondary">{provider.subtitle}</span>
      </span>
      {ticked && (
        <span className="text-sm font-semibold text-green-700">
          <span aria-hidden>✓</span>
          <span className="sr-only">Connected</span>
        </span>
      )}
    </button>
  );
}

function ModelChoice({
  provider,
  selected,
  onModelChange,
}: {
  provider: ProviderInfo;
  selected: string;
  onModelChange: (model: string) => void;
}) {
  const cards = modelCardsOf(provider.id);
  if (cards === null) {
    return (
      <Select value={OPENAI_MODEL_IDS.includes(selected) ? selected : ""} onValueChange={onModelChange}>
        <SelectTrigger aria-label="Model">
          <SelectValue placeholder="Select a model" />
        </SelectTrigger>
        <SelectContent>
          {OPENAI_MODEL_IDS.map((id) => (
            <SelectItem key={id} value={id}>
              {withoutOpenAiPrefix(id)}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    );
  }
  return (
    <div className={cn("grid gap-2", cards.length === 2 ? "grid-cols-2" : "grid-cols-3")}>
      {cards.map((model) => {
        const active = model.id === selected;
        return (
          <button
            key={model.id}
            type="button"
            aria-pressed={active}
            onClick={() => onModelChange(model.id)}
            className={cn(
              "rounded-lg border p-3 text-left transition-colors",
              active ? "border-accent bg-accent/5 ring-1 ring-accent" : "border-line bg-white hover:bg-zinc-50",
            )}
          >
            <span className="block text-sm font-medium text-ink">{model.name}</span>
            <span className="mt-0.5 block text-xs text-ink-secondary">{model.description}</span>
          </button>
        );
      })}
    </div>
  );
}

interface CredentialInputProps extends ProviderViewProps {
  provider: ProviderInfo;
  configured: boolean;
}

/** Anthropic and Google: a sign-in on the left, a pasted key or token on the right. */
function SignInOrKey(props: CredentialInputProps) {
  const { state, provider } = props;
  const running = state.isRunning;
  const claude = provider.id === "anthropic";
  const afterClaudeSignIn = claude && state.claudeSignInStarted;
  const [label, placeholder] = props.configured
    ? ["Paste new credentials to replace", "Paste to replace"]
    : afterClaudeSignIn
      ? ["Setup token", "Paste setup token"]
      : ["API Key", "Paste API key"];

  return (
    <div className="grid grid-cols-[1fr_auto_1fr] items-start gap-4">
      <div className="flex flex-col gap-2 pt-[26px]">
        {claude ? (
          <>
            <Button variant="outline" disabled={running} onClick={props.onClaudeSignIn} className="h-9">
              {running && !state.claudeSignInStarted ? "Setting up..." : "Sign in with Claude"}
            </Button>
            {state.claudeSignInStarted && (
              <p className="text-xs text-ink-secondary">Copy the setup token from Terminal and paste it in the field.</p>
            )}
          </>
        ) : (
          <Button variant="outline" disabled={running} onClick={props.onGoogleSignIn} className="h-9">
            {running ? "Waiting for Google sign-in..." : "Sign in with Google"}
          </Button>
        )}
      </div>
      <div className="mt-[26px] flex h-9 items-center text-xs font-medium text-ink-tertiary">or</div>
      <KeyEntry {...props} label={label} placeholder={placeholder} showKeyPage={!afterClaudeSignIn} />
    </div>
  );
}

/** OpenAI and Kimi: the key alone. */
function KeyField(props: CredentialInputProps) {
  const kimi = props.provider.id === "kimi";
  const label = props.configured ? "Paste new credentials to replace" : kimi ? "Kimi Code key or Moonshot API key" : "API Key";
  const placeholder = props.configured
    ? "Paste to replace existing credentials"
    : kimi
      ? "Paste Kimi Code key or Moonshot API key"
      : "Paste API key";
  return <KeyEntry {...props} label={label} placeholder={placeholder} showKeyPage />;
}

function KeyEntry({
  state,
  provider,
  onApiKeyChange,
  label,
  placeholder,
  showKeyPage,
}: CredentialInputProps & { label: string; placeholder: string; showKeyPage: boolean }) {
  const id = useId();
  const saving = state.isRunning && state.apiKey.trim() !== "";
  const openKeyPage = () => {
    openExternalUrl(provider.apiKeyUrl).catch((error) => log.warn(`openKeyPage: ${errorText(error)}`));
  };
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium text-ink">
        {label}
      </label>
      <Input
        id={id}
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={state.apiKey}
        placeholder={placeholder}
        onChange={(e) => onApiKeyChange(e.target.value)}
      />
      {saving && (
        <p className="flex items-center gap-1.5 text-xs text-ink-secondary">
          <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
          Saving
        </p>
      )}
      {showKeyPage && (
        <button
          type="button"
          onClick={openKeyPage}
          className="inline-flex w-fit items-center gap-1 text-xs font-medium text-accent hover:underline"
        >
          {`Get your ${provider.name} API key →`}
        </button>
      )}
    </div>
  );
}
