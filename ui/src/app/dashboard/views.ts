// The views mounted into the dashboard. Each area adds its own line here (an
// import and one entry); the dashboard shows a placeholder for any view not
// listed yet. Tests hand the dashboard their own list instead. Only the chat
// shows at start: the other views load the first time they are opened.

import { lazyView } from "@/components/lazy-view";
import { ChatView } from "../chat";
import type { DashboardViews } from "./slots";

export const mountedViews: DashboardViews = {
  ChatView,
  SkillsView: lazyView(() => import("@/app/skills/skills-view").then((m) => m.SkillsView)),
  ProfileDocumentsView: lazyView(() => import("@/app/profile/profile-documents-view").then((m) => m.ProfileDocumentsView)),
  MemorySettings: lazyView(() => import("../settings/memory-settings").then((m) => m.MemorySettingsSection)),
  MobileAccess: lazyView(() => import("../settings/mobile-access").then((m) => m.MobileAccessSection)),
  SettingsSections: lazyView(() => import("../settings/settings-sections").then((m) => m.SettingsSections)),
  BugReportModal: lazyView(() => import("../dialogs/bug-report-modal").then((m) => m.BugReportModal)),
};
