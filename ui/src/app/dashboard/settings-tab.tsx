// The settings tab: the chosen section, or all of them when none is chosen.

import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/utils";
import { useAppStore } from "@/state";
import type { SetupCheckReport } from "@/state/app-state";
import { ViewPlaceholder } from "./placeholder";
import type { SettingsSection } from "./sidebar";
import type { ChannelBindings, DashboardViews, ProviderBindings } from "./slots";

export interface SettingsTabProps {
  section: SettingsSection | null;
  views: DashboardViews;
  bindings: ProviderBindings & ChannelBindings;
  onSignOut?: () => void;
  onSignIn?: () => void;
}

const HOSTED_SECTIONS = new Set(["provider", "model", "channels"]);
const PLACEHOLDER_TITLES: Record<string, string> = { provider: "AI Provider", model: "Default Model", channels: "Channels" };

export function SettingsTab({ section, views, bindings, onSignOut, onSignIn }: SettingsTabProps) {
  const { state, dispatch } = useAppStore();
  const shows = (id: SettingsSection) => section === null || section === id;
  const { SettingsSections, MemorySettings, MobileAccess } = views;

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-6 p-6">
      <h1 className="sr-only">Settings</h1>
      {shows("account") && (
        <AccountSection
          onSignOut={onSignOut}
          onSignIn={onSignIn}
          onRerunSetup={bindings.onRerunSetup}
          setupCheck={bindings.setupCheck ?? null}
        />
      )}
      {(section === null || HOSTED_SECTIONS.has(section)) &&
        (SettingsSections ? (
          <SettingsSections {...bindings} state={state} dispatch={dispatch} activeSection={section} />
        ) : (
          <ViewPlaceholder title={PLACEHOLDER_TITLES[section ?? "channels"] ?? "Channels"} />
        ))}
      {shows("memory") && (MemorySettings ? <MemorySettings /> : <ViewPlaceholder title="Memory" />)}
      {shows("mobile") && (MobileAccess ? <MobileAccess /> : <ViewPlaceholder title="Mobile Access" />)}
      {shows("devmode") && (
        <section aria-label="Dev Mode" className="rounded-xl border border-line bg-white p-5">
          <h2 className="text-base font-semibold text-ink">Dev Mode</h2>
          <div className="mt-3 flex items-center justify-between gap-4">
            <p className="text-sm text-ink-secondary">Show advanced settings and developer tools</p>
            <div className="flex items-center gap-2">
              <span className="text-sm text-ink-secondary">{state.devMode ? "On" : "Off"}</span>
              <Switch
                aria-label="Dev Mode"
                checked={state.devMode}
                onCheckedChange={(enabled) => dispatch({ type: "SET_DEV_MODE", enabled })}
              />
            </div>
          </div>
        </section>
      )}
    </div>
  );
}

interface AccountSectionProps {
  onSignOut?: () => void;
  onSignIn?: () => void;
  onRerunSetup?: () => void;
  setupCheck: SetupCheckReport | null;
}

export const RERUN_SETUP_LINE = "Check Tidewell's set-up and repair its configuration";

function AccountSection({ onSignOut, onSignIn, onRerunSetup, setupCheck }: AccountSectionProps) {
  const { state } = useAppStore();
  const user = state.authSession?.user;
  const name = user?.name ?? "";
  const email = user?.email ?? "";
  const initial = (name || email).charAt(0).toUpperCase();
  return (
    <section aria-label="Account" className="rounded-xl border border-line bg-white p-5">
      <h2 className="text-base font-semibold text-ink">Account</h2>
      {state.authSession ? (
        <div className="mt-3 flex items-center gap-3">
          {user?.image ? (
            <img src={user.image} referrerPolicy="no-referrer" alt="" className="h-10 w-10 rounded-full object-cover" />
          ) : (
            <div className="flex h-10 w-10 items-center justify-center rounded-full bg-accent/15 font-semibold text-accent">
              {initial}
            </div>
          )}
          <div className="min-w-0 flex-1">
            {name && <p className="truncate text-sm font-medium text-ink">{name}</p>}
            {email && <p className="truncate text-sm text-ink-secondary">{email}</p>}
          </div>
          <Button variant="outline" size="sm" onClick={onSignOut}>
            Sign out
          </Button>
        </div>
      ) : (
        <div className="mt-3 flex items-center justify-between">
          <p className="text-sm text-ink-secondary">Not signed in</p>
          <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" onClick={onSignIn}>
            Sign in
          </Button>
        </div>
      )}
      {onRerunSetup ? (
        <div className="mt-4 flex flex-col gap-2 border-t border-line pt-4">
          <div className="flex items-center justify-between gap-4">
            <p className="text-sm text-ink-secondary">{RERUN_SETUP_LINE}</p>
            <Button variant="outline" size="sm" onClick={onRerunSetup}>
              Re-run setup
            </Button>
          </div>
          {setupCheck ? (
            <p role="status" className={cn("text-sm", setupCheck.ok ? "text-green-700" : "text-red-600")}>
              {`Set-up checked: ${setupCheck.text}`}
            </p>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
