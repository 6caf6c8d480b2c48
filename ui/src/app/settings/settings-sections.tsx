// The provider, model and channel sections of the settings tab, in the order
// the sidebar lists them. Each shows only when `activeSection` picks it (or
// when no section is picked).

import type { SettingsSectionsProps } from "@/app/dashboard/slots";
import { ChannelsSection } from "./channels-section";
import { ProviderSections } from "./provider-sections";

export function SettingsSections(props: SettingsSectionsProps) {
  const { activeSection } = props;
  const shows = (id: string) => activeSection === null || activeSection === id;
  return (
    <>
      {(shows("provider") || shows("model")) && <ProviderSections {...props} />}
      {shows("channels") && <ChannelsSection {...props} />}
    </>
  );
}
