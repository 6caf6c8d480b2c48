// The Channels section of the settings tab.

import { ViewPlaceholder } from "@/app/dashboard/placeholder";
import type { SettingsSectionsProps } from "@/app/dashboard/slots";

export function ChannelsSection(_props: SettingsSectionsProps) {
  return <ViewPlaceholder title="Channels" />;
}
