// The views mounted into the dashboard. Each area adds its own line here (an
// import and one entry); the dashboard shows a placeholder for any view not
// listed yet. Tests hand the dashboard their own list instead.

import { ProfileDocumentsView } from "@/app/profile/profile-documents-view";
import { SkillsView } from "@/app/skills/skills-view";
import { ChatView } from "../chat";
import { BugReportModal } from "../dialogs/bug-report-modal";
import { MemorySettingsSection } from "../settings/memory-settings";
import { MobileAccessSection } from "../settings/mobile-access";
import { SettingsSections } from "../settings/settings-sections";
import type { DashboardViews } from "./slots";

export const mountedViews: DashboardViews = {
  ChatView,
  SkillsView,
  ProfileDocumentsView,
  MemorySettings: MemorySettingsSection,
  MobileAccess: MobileAccessSection,
  SettingsSections,
  BugReportModal,
};
