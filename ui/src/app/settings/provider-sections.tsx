// The AI Provider and Default Model sections of the settings tab.

import { ViewPlaceholder } from "@/app/dashboard/placeholder";
import type { SettingsSectionsProps } from "@/app/dashboard/slots";

export function ProviderSections({ activeSection }: SettingsSectionsProps) {
  const shows = (id: string) => activeSection === null || activeSection === id;
  return (
    <>
      {shows("provider") && <ViewPlaceholder title="AI Provider" />}
      {shows("model") && <ViewPlaceholder title="Default Model" />}
    </>
  );
}
