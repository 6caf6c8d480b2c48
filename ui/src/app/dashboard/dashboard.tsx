// The signed-in user's home: header, sidebar and the tab chosen in the store,
// hosting the views of the other areas through `DashboardViews`.

import { ArrowLeft, Paperclip } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { AddAgentDialog } from "@/components/add-agent-dialog";
import { lazyView } from "@/components/lazy-view";
import { ScheduledTaskNotice } from "@/components/scheduled-task-notice";
import { callBackend } from "@/lib/backend";
import type { CronData, UsageSummary } from "@/lib/gateway";
import { chatIdForSessionKey } from "@/lib/session-keys";
import { useAppStore } from "@/state";
import { BackgroundTasksView, type SubagentRun } from "./background-tasks-view";
import { DashboardHeader } from "./header";
import { MailboxView } from "./mailbox-view";
import { ViewPlaceholder } from "./placeholder";
import { Sidebar, SIDEBAR_MIN_WIDTH, type SettingsSection, type SidebarGroups } from "./sidebar";
import type { ChannelBindings, ChatBindings, DashboardViews, ProfileSection, ProviderBindings } from "./slots";
import { useAddAgent, useAgentListReload } from "./use-add-agent";
import { useCredit, useHealth, useMailbox, useSkills, useUsage, useVersions } from "./use-dashboard-data";
import { useFileDrop } from "./use-file-drop";
import { useScheduledTasks } from "./use-scheduled-tasks";
import { mountedViews } from "./views";

// Tabs not shown at start load the first time they are opened.
const ScheduledTasksCalendar = lazyView(() =>
  import("./calendar/scheduled-tasks-calendar").then((m) => m.ScheduledTasksCalendar),
);
const SettingsTab = lazyView(() => import("./settings-tab").then((m) => m.SettingsTab));
const UsageView = lazyView(() => import("./usage-view").then((m) => m.UsageView));

export interface DashboardProps extends ChatBindings, ProviderBindings, ChannelBindings {
  /** The background (sub-agent) runs the page polls. */
  backgroundTasks?: SubagentRun[];
  /** Given only while the gateway is connected. */
  gatewayFetchUsage?: () => Promise<UsageSummary | null>;
  /** Given only while the gateway is connected. */
  gatewayFetchCronData?: () => Promise<CronData>;
  /** Raised on every scheduler event of the gateway. */
  cronEventCounter?: number;
  onNotifySkillChange?: (skillName: string, action: "installed" | "removed") => void;
  onSignOut?: () => void;
  onSignIn?: () => void;
  /** The hosted views; the mounted list unless a test hands in its own. */
  views?: DashboardViews;
}

interface BugReport {
  screenshot: string | null;
}

export function Dashboard(props: DashboardProps) {
  const { state, dispatch, getState } = useAppStore();
  const views = props.views ?? mountedViews;
  const inApp = state.appMode === "app";
  const tab = state.activeTab;

  const [sidebarShown, setSidebarShown] = useState(true);
  const [sidebarWidth, setSidebarWidth] = useState(SIDEBAR_MIN_WIDTH);
  const [groups, setGroups] = useState<SidebarGroups>({ chat: true, agent: true, tasks: true });
  const [addAgentOpen, setAddAgentOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SettingsSection | null>(null);
  const [profileSection, setProfileSection] = useState<ProfileSection | null>(null);
  const [bugReport, setBugReport] = useState<BugReport | null>(null);
  const [backgroundChatId, setBackgroundChatId] = useState<string | null>(null);

  const { health, check: checkHealth } = useHealth();
  const { appVersion, gatewayVersion } = useVersions(inApp);
  const usage = useUsage(inApp, props.gatewayFetchUsage);
  const skills = useSkills(inApp, state.activeAgentId);
  const credit = useCredit(inApp, state.authSession?.token ?? null, state.usageRefreshTrigger);
  const mailbox = useMailbox(inApp && tab === "mailbox");
  const cron = useScheduledTasks({
    inApp,
    cronShown: tab === "cron",
    fetchCron: props.gatewayFetchCronData,
    cronEventCounter: props.cronEventCounter ?? 0,
    activeAgentId: state.activeAgentId,
  });
  const drop = useFileDrop(getState, dispatch);

  const showChat = useCallback(() => {
    dispatch({ type: "SET_TAB", tab: "chat" });
    setGroups((g) => ({ ...g, chat: true }));
  }, [dispatch]);
  const submitNewAgent = useAddAgent({
    getState,
    dispatch,
    agents: state.agents,
    onSendMessage: props.onSendMessage,
    onShowChat: showChat,
  });

  useAgentListReload(state.chats, dispatch);

  // Leaving dev mode hides the provider and model sections.
  useEffect(() => {
    if (!state.devMode && (settingsSection === "provider" || settingsSection === "model")) setSettingsSection("channels");
  }, [state.devMode, settingsSection]);
  // A background run's chat stays open only while its tab shows.
  useEffect(() => {
    if (tab !== "background_tasks") setBackgroundChatId(null);
  }, [tab]);

  const openThreadCount = useMemo(() => mailbox.threads.filter((t) => t.status === "open").length, [mailbox.threads]);

  const reportBug = async () => {
    const shot = await callBackend<{ success?: boolean; data?: string | null }>("capture_screenshot").catch(() => null);
    setBugReport({ screenshot: shot?.success && typeof shot.data === "string" ? shot.data : null });
  };

  const openBackgroundRun = (sessionKey: string) => {
    const chatId = chatIdForSessionKey(sessionKey);
    if (!getState().chats[chatId]) return;
    dispatch({ type: "SET_ACTIVE_CHAT", chatId });
    setBackgroundChatId(chatId);
  };

  const chatView = () => {
    const { ChatView } = views;
    if (!ChatView) return <Padded><ViewPlaceholder title="Chat" /></Padded>;
    return (
      <div className="flex min-h-0 flex-1 flex-col">
        <h1 className="sr-only">Chat</h1>
        <ChatView
          state={state}
          dispatch={dispatch}
          onChatInputChange={props.onChatInputChange}
          onAddAttachment={props.onAddAttachment}
          onRemoveAttachment={props.onRemoveAttachment}
          onSendMessage={props.onSendMessage}
          onStopAgent={props.onStopAgent}
          onLoadMore={props.onLoadMoreChatHistory}
          loadingMore={props.chatLoadingMore ?? false}
          hasMore={props.chatHasMore ?? true}
          messageQueue={props.messageQueue ?? state.messageQueue}
          onCancelQueuedMessage={props.onCancelQueuedMessage}
        />
      </div>
    );
  };

  const mainArea = () => {
    switch (tab) {
      case "chat":
        return chatView();
      case "skills": {
        const { SkillsView } = views;
        if (!SkillsView) return <Padded><ViewPlaceholder title="Skills" /></Padded>;
        const agent = state.agents.find((a) => a.id === state.activeAgentId);
        return (
          <SkillsView
            skills={skills.skills}
            loading={skills.skillsLoading}
            onRefresh={skills.reloadSkills}
            customSkills={skills.customSkills}
            customSkillsLoading={skills.customSkillsLoading}
            onRefreshCustomSkills={skills.reloadCustomSkills}
            agentSkills={skills.agentSkills}
            agentSkillsLoading={skills.agentSkillsLoading}
            onRefreshAgentSkills={skills.reloadAgentSkills}
            agentName={agent?.name || agent?.id || "Agent"}
            agents={state.agents}
            activeAgentId={state.activeAgentId}
            onNotifySkillChange={props.onNotifySkillChange}
            debug={state.debug}
            devMode={state.devMode}
            userEmail={state.authSession?.user.email ?? undefined}
          />
        );
      }
      case "profile": {
        const { ProfileDocumentsView } = views;
        if (!ProfileDocumentsView) return <Padded><ViewPlaceholder title="Profile" /></Padded>;
        return (
          <>
            <h1 className="sr-only">Profile</h1>
            <ProfileDocumentsView
              activeSection={state.devMode ? profileSection : "identity_md"}
              activeAgentId={state.activeAgentId}
            />
          </>
        );
      }
      case "usage":
        return <UsageView summary={usage.summary} loading={usage.loading} onRefresh={usage.reload} />;
      case "cron":
        return (
          <ScheduledTasksCalendar
            status={cron.status}
            jobs={cron.jobs}
            runs={cron.runs}
            loading={cron.loading}
            error={cron.error}
            onRefresh={cron.reload}
            highlightJobId={cron.highlightJobId}
            onHighlightConsumed={cron.clearHighlight}
          />
        );
      case "background_tasks":
        if (backgroundChatId && state.chats[backgroundChatId]) {
          return (
            <div className="flex h-full min-h-0 flex-col">
              <div className="border-b border-line px-4 py-2">
                <button
                  type="button"
                  onClick={() => setBackgroundChatId(null)}
                  className="flex items-center gap-1 text-sm text-accent hover:underline"
                >
                  <ArrowLeft className="h-4 w-4" />
                  Back to Background Tasks
                </button>
              </div>
              {chatView()}
            </div>
          );
        }
        return <BackgroundTasksView tasks={props.backgroundTasks ?? []} onTaskClick={openBackgroundRun} />;
      case "mailbox":
        return (
          <MailboxView
            threads={mailbox.threads}
            error={mailbox.error}
            loading={mailbox.loading}
            onRefresh={mailbox.reload}
          />
        );
      case "settings":
        return (
          <SettingsTab
            section={settingsSection}
            views={views}
            bindings={props}
            onSignOut={props.onSignOut}
            onSignIn={props.onSignIn}
          />
        );
    }
  };

  const { BugReportModal } = views;
  return (
    <main aria-label="Dashboard" className="flex h-full min-h-0 flex-col bg-white" {...drop.handlers}>
      <DashboardHeader
        sidebarShown={sidebarShown}
        onToggleSidebar={() => setSidebarShown((shown) => !shown)}
        appVersion={appVersion}
        gatewayVersion={gatewayVersion}
        isDev={state.isDev}
        debug={state.debug}
        credit={state.authSession ? credit : undefined}
        managedKeyRenewal={state.authSession ? (props.managedKeyRenewal ?? null) : null}
        onRetryManagedKeyRenewal={props.onRetryManagedKeyRenewal}
        health={health}
        onCheckHealth={checkHealth}
      />
      <div className="flex min-h-0 flex-1">
        {sidebarShown && (
          <Sidebar
            width={sidebarWidth}
            onResize={setSidebarWidth}
            groups={groups}
            onGroupsChange={(change) => setGroups((g) => ({ ...g, ...change }))}
            settingsSection={settingsSection}
            onSettingsSection={setSettingsSection}
            profileSection={profileSection}
            onProfileSection={setProfileSection}
            openThreadCount={openThreadCount}
            onAddAgent={() => setAddAgentOpen(true)}
            onReportBug={() => void reportBug()}
          />
        )}
        <div className="flex min-h-0 min-w-0 flex-1 flex-col overflow-auto">{mainArea()}</div>
      </div>

      {drop.overlay && (
        <div className="pointer-events-none fixed inset-0 z-40 flex items-center justify-center bg-accent/10 backdrop-blur-[1px]">
          <div className="flex items-center gap-2 rounded-xl border-2 border-dashed border-accent bg-white px-6 py-4 text-sm font-medium text-accent shadow">
            <Paperclip className="h-4 w-4" />
            Drop files to attach
          </div>
        </div>
      )}
      {drop.notice && (
        <div role="status" className="fixed bottom-6 left-1/2 z-50 -translate-x-1/2 rounded-lg bg-zinc-900 px-4 py-2 text-sm text-white shadow-lg">
          {drop.notice}
        </div>
      )}
      <ScheduledTaskNotice
        job={cron.noticeJob}
        onDismiss={cron.dismissNotice}
        onClick={() => {
          const job = cron.noticeJob;
          cron.dismissNotice();
          if (!job) return;
          cron.highlight(job.id);
          dispatch({ type: "SET_TAB", tab: "cron" });
          if (tab === "cron") void cron.reload();
        }}
      />
      <AddAgentDialog open={addAgentOpen} onOpenChange={setAddAgentOpen} agents={state.agents} onSubmit={submitNewAgent} />
      {bugReport && BugReportModal && (
        <BugReportModal
          open
          onClose={() => setBugReport(null)}
          screenshot={bugReport.screenshot}
          appVersion={appVersion}
          tidewellVersion={gatewayVersion}
          isDev={state.isDev}
          authEmail={state.authSession?.user.email ?? null}
        />
      )}
    </main>
  );
}

function Padded({ children }: { children: React.ReactNode }) {
  return <div className="p-6">{children}</div>;
}
