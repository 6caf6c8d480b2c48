// The dashboard's sidebar: the agent rail, the chat, agent and task groups,
// the mailbox, the settings sections and "Report Bug".

import { Bot, Bug, ChevronDown, ListChecks, Mail, MessageSquare, Plus, Settings, Star } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { MAIN_CHAT_ID } from "@/lib/session-keys";
import { cn } from "@/lib/utils";
import { useAppStore, type Tab } from "@/state";
import { SessionList } from "./session-list";
import type { ProfileSection } from "./slots";

export const SIDEBAR_MIN_WIDTH = 293;
export const SIDEBAR_MAX_WIDTH = 500;
const TOOLTIP_DELAY_MS = 300;

export type SettingsSection = "account" | "provider" | "model" | "channels" | "memory" | "mobile" | "devmode";

const SETTINGS_SECTIONS: { id: SettingsSection; label: string; devOnly?: boolean }[] = [
  { id: "account", label: "Account" },
  { id: "provider", label: "AI Provider", devOnly: true },
  { id: "model", label: "Default Model", devOnly: true },
  { id: "channels", label: "Channels" },
  { id: "memory", label: "Memory" },
  { id: "mobile", label: "Mobile Access" },
  { id: "devmode", label: "Dev Mode" },
];

export function settingsSectionsFor(devMode: boolean) {
  return SETTINGS_SECTIONS.filter((section) => devMode || !section.devOnly);
}

/** The profile documents by file name, in the order the profile keeps them. */
export const PROFILE_DOCUMENTS: { section: ProfileSection; file: string }[] = [
  { section: "identity_md", file: "IDENTITY.md" },
  { section: "soul_md", file: "SOUL.md" },
  { section: "user_md", file: "USER.md" },
  { section: "agents_md", file: "AGENTS.md" },
  { section: "tools_md", file: "TOOLS.md" },
  { section: "heartbeat_md", file: "HEARTBEAT.md" },
];

export interface SidebarGroups {
  chat: boolean;
  agent: boolean;
  tasks: boolean;
}

export interface SidebarProps {
  width: number;
  onResize: (width: number) => void;
  groups: SidebarGroups;
  onGroupsChange: (change: Partial<SidebarGroups>) => void;
  settingsSection: SettingsSection | null;
  onSettingsSection: (section: SettingsSection) => void;
  profileSection: ProfileSection | null;
  onProfileSection: (section: ProfileSection | null) => void;
  openThreadCount: number;
  onAddAgent: () => void;
  onReportBug: () => void;
}

export function Sidebar(props: SidebarProps) {
  const { state, dispatch } = useAppStore();
  const { groups, onGroupsChange } = props;
  const tab = state.activeTab;
  const show = (next: Tab) => dispatch({ type: "SET_TAB", tab: next });
  const activeChat = state.chats[state.activeChatId];

  const chooseAgent = (agentId: string) => {
    dispatch({ type: "SET_ACTIVE_AGENT", agentId });
    show("chat");
    onGroupsChange({ chat: true });
  };
  const chooseChatGroup = () => {
    if (tab === "chat") {
      onGroupsChange({ chat: !groups.chat });
      return;
    }
    dispatch({ type: "SET_ACTIVE_CHAT", chatId: MAIN_CHAT_ID });
    show("chat");
    onGroupsChange({ chat: true });
  };

  return (
    <aside
      aria-label="Sidebar"
      style={{ width: props.width }}
      className="relative flex shrink-0 border-r border-line bg-zinc-50"
    >
      <nav aria-label="Agents" className="flex w-12 shrink-0 flex-col items-center gap-2 border-r border-line py-3">
        {state.agents.map((agent, index) => (
          <Tooltip key={agent.id} label={agent.name || agent.id}>
            <button
              type="button"
              aria-label={agent.name || agent.id}
              aria-pressed={agent.id === state.activeAgentId}
              onClick={() => chooseAgent(agent.id)}
              className={cn(
                "relative flex h-8 w-8 items-center justify-center rounded-lg text-sm font-semibold",
                agent.id === state.activeAgentId
                  ? "bg-accent text-white shadow-sm"
                  : "bg-white text-ink-secondary ring-1 ring-line hover:bg-zinc-100",
              )}
            >
              <span className="emoji-font">{agent.emoji || (agent.name || agent.id).charAt(0).toUpperCase()}</span>
              {index === 0 && (
                <Star aria-hidden className="absolute -top-1 -right-1 h-3 w-3 fill-amber-400 text-amber-400" />
              )}
            </button>
          </Tooltip>
        ))}
        <Tooltip label="Add agent">
          <button
            type="button"
            aria-label="Add agent"
            onClick={props.onAddAgent}
            className="flex h-8 w-8 items-center justify-center rounded-lg border border-dashed border-line-strong text-ink-tertiary hover:text-ink"
          >
            <Plus className="h-4 w-4" />
          </button>
        </Tooltip>
        <div className="mt-auto">
          <Tooltip label="Settings" alignBottom>
            <button
              type="button"
              aria-label="Settings"
              aria-pressed={tab === "settings"}
              onClick={() => {
                show("settings");
                onGroupsChange({ chat: false });
              }}
              className={cn(
                "flex h-8 w-8 items-center justify-center rounded-lg",
                tab === "settings" ? "bg-zinc-200 text-ink" : "text-ink-tertiary hover:bg-zinc-100 hover:text-ink",
              )}
            >
              <Settings className="h-4 w-4" />
            </button>
          </Tooltip>
        </div>
      </nav>

      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex-1 overflow-y-auto p-2">
          {tab === "settings" ? (
            <SettingsNav {...props} devMode={state.devMode} />
          ) : (
            <div className="flex flex-col gap-1">
              <GroupHeading
                icon={<MessageSquare className="h-4 w-4" />}
                label="Chat"
                open={groups.chat}
                highlighted={tab === "chat"}
                onClick={chooseChatGroup}
              />
              {groups.chat && (
                <div className="ml-2 flex flex-col gap-1">
                  <button
                    type="button"
                    disabled={activeChat?.busy === true}
                    onClick={() => {
                      dispatch({ type: "CREATE_CHAT" });
                      show("chat");
                    }}
                    className="rounded-md px-2 py-1 text-left text-sm text-accent hover:bg-accent/10 disabled:opacity-50"
                  >
                    + New session
                  </button>
                  <SessionList />
                </div>
              )}
              <GroupHeading
                icon={<Bot className="h-4 w-4" />}
                label="Agent"
                open={groups.agent}
                highlighted={tab === "skills" || tab === "profile" || tab === "usage"}
                onClick={() => onGroupsChange({ agent: !groups.agent })}
              />
              {groups.agent && (
                <div className="ml-6 flex flex-col gap-0.5">
                  <NavItem label="Skills" active={tab === "skills"} onClick={() => show("skills")} />
                  <NavItem
                    label="Profile"
                    active={tab === "profile" && props.profileSection === null}
                    onClick={() => {
                      props.onProfileSection(null);
                      show("profile");
                    }}
                  />
                  {state.devMode &&
                    PROFILE_DOCUMENTS.map((doc) => (
                      <NavItem
                        key={doc.section}
                        label={doc.file}
                        nested
                        active={tab === "profile" && props.profileSection === doc.section}
                        onClick={() => {
                          props.onProfileSection(doc.section);
                          show("profile");
                        }}
                      />
                    ))}
                  <NavItem label="Usage" active={tab === "usage"} onClick={() => show("usage")} />
                </div>
              )}
              <GroupHeading
                icon={<ListChecks className="h-4 w-4" />}
                label="Tasks"
                open={groups.tasks}
                highlighted={tab === "cron" || tab === "background_tasks"}
                onClick={() => onGroupsChange({ tasks: !groups.tasks })}
              />
              {groups.tasks && (
                <div className="ml-6 flex flex-col gap-0.5">
                  <NavItem label="Scheduled Tasks" active={tab === "cron"} onClick={() => show("cron")} />
                  <NavItem
                    label="Background Tasks"
                    active={tab === "background_tasks"}
                    onClick={() => show("background_tasks")}
                  />
                </div>
              )}
              <button
                type="button"
                onClick={() => show("mailbox")}
                className={cn(
                  "flex items-center gap-2 rounded-md px-2 py-1.5 text-sm font-medium",
                  tab === "mailbox" ? "bg-zinc-200 text-ink" : "text-ink-secondary hover:bg-zinc-100",
                )}
              >
                <Mail className="h-4 w-4" />
                Mailbox
                {props.openThreadCount >= 1 && (
                  <span className="ml-auto rounded-full bg-accent px-1.5 text-[11px] font-semibold text-white">
                    {props.openThreadCount}
                  </span>
                )}
              </button>
            </div>
          )}
        </div>
        <div className="border-t border-line p-2">
          <button
            type="button"
            onClick={props.onReportBug}
            className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-sm text-ink-secondary hover:bg-zinc-100"
          >
            <Bug className="h-4 w-4" />
            Report Bug
          </button>
        </div>
      </div>
      <ResizeHandle width={props.width} onResize={props.onResize} />
    </aside>
  );
}

function SettingsNav(props: SidebarProps & { devMode: boolean }) {
  return (
    <div className="flex flex-col gap-0.5">
      {settingsSectionsFor(props.devMode).map((section) => (
        <NavItem
          key={section.id}
          label={section.label}
          active={props.settingsSection === section.id}
          onClick={() => props.onSettingsSection(section.id)}
        />
      ))}
    </div>
  );
}

function GroupHeading(props: {
  icon: ReactNode;
  label: string;
  open: boolean;
  highlighted: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-expanded={props.open}
      onClick={props.onClick}
      className={cn(
        "flex items-center gap-2 rounded-md px-2 py-1.5 text-sm font-medium",
        props.highlighted ? "text-ink" : "text-ink-secondary hover:bg-zinc-100",
      )}
    >
      {props.icon}
      {props.label}
      <ChevronDown className={cn("ml-auto h-3.5 w-3.5 transition-transform", !props.open && "-rotate-90")} />
    </button>
  );
}

function NavItem(props: { label: string; active: boolean; nested?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-current={props.active ? "page" : undefined}
      onClick={props.onClick}
      className={cn(
        "rounded-md px-2 py-1 text-left text-sm",
        props.nested && "ml-3 font-mono text-xs",
        props.active ? "bg-zinc-200 font-medium text-ink" : "text-ink-secondary hover:bg-zinc-100",
      )}
    >
      {props.label}
    </button>
  );
}

/** A label to the right of its button, after a short hover or on focus. */
function Tooltip({ label, alignBottom, children }: { label: string; alignBottom?: boolean; children: ReactNode }) {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const start = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(true), TOOLTIP_DELAY_MS);
  };
  const stop = () => {
    clearTimeout(timer.current);
    setShown(false);
  };
  return (
    <div className="relative" onMouseEnter={start} onMouseLeave={stop} onFocus={start} onBlur={stop}>
      {children}
      {shown && (
        <div
          role="tooltip"
          className={cn(
            "pointer-events-none absolute left-full z-50 ml-2 whitespace-nowrap rounded-md bg-zinc-900 px-2 py-1 text-xs text-white shadow",
            alignBottom ? "bottom-0" : "top-1/2 -translate-y-1/2",
          )}
        >
          {label}
        </div>
      )}
    </div>
  );
}

export const clampSidebarWidth = (width: number) => Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));

/** How far one arrow key press moves the sidebar's edge. */
export const SIDEBAR_KEY_STEP = 10;

function ResizeHandle({ width, onResize }: { width: number; onResize: (width: number) => void }) {
  const begin = (event: React.PointerEvent) => {
    event.preventDefault();
    const startX = event.clientX;
    const move = (e: PointerEvent) => onResize(clampSidebarWidth(width + e.clientX - startX));
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
  };
  // The keyboard moves the edge too: arrows step, Home and End go to the limits.
  const keys: Record<string, () => number> = {
    ArrowLeft: () => width - SIDEBAR_KEY_STEP,
    ArrowRight: () => width + SIDEBAR_KEY_STEP,
    Home: () => SIDEBAR_MIN_WIDTH,
    End: () => SIDEBAR_MAX_WIDTH,
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    const next = keys[event.key];
    if (!next) return;
    event.preventDefault();
    onResize(clampSidebarWidth(next()));
  };
  return (
    <div
      role="separator"
      tabIndex={0}
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      aria-valuemin={SIDEBAR_MIN_WIDTH}
      aria-valuemax={SIDEBAR_MAX_WIDTH}
      aria-valuenow={width}
      onPointerDown={begin}
      onKeyDown={onKeyDown}
      className="absolute top-0 -right-1 h-full w-2 cursor-col-resize hover:bg-accent/20 focus-visible:bg-accent/20"
    />
  );
}
