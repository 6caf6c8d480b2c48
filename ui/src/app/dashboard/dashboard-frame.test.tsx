import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeAccount } from "@/testing/fake-account";
import { creditLabel, gatewayVersionLabel } from "./header";
import { renderDashboard, settle } from "./dashboard-test-kit";
import type { DashboardViews, ProfileViewProps, SettingsSectionsProps, SkillsViewProps } from "./slots";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const AGENTS = [
  { id: "main", name: "Moss", emoji: "🌿", workspacePath: "/w/main" },
  { id: "scout", name: "Scout", emoji: "", workspacePath: "/w/scout" },
];

describe("header", () => {
  test.each([
    ["tidewell 2026.3.1-beta.2", false, "2026.3.1"],
    ["tidewell 2026.3.1-beta.2", true, "2026.3.1-beta.2"],
    ["Tidewell/ 2026.3.1+build7", false, "2026.3.1"],
    ["TIDEWELL 2026.3.1 (abc)", false, "2026.3.1"],
    ["2026.3.1", false, "2026.3.1"],
  ])("gateway version %j (dev %s) shows %j", (raw, isDev, shown) => {
    expect(gatewayVersionLabel(raw, isDev)).toBe(shown);
  });

  test("the credit shows two decimals, or the raw value when it is not a number", () => {
    expect(creditLabel(12.5)).toBe("$12.50 left");
    expect(creditLabel("12.5")).toBe("$12.5 left");
  });

  test("shows name, versions, credit and health, and re-checks health on a click", async () => {
    installFakeAccount();
    const { fake } = renderDashboard();
    await screen.findByText("Tidewell 2026.3.1");
    expect(screen.getByText("Mossling")).toBeTruthy();
    await screen.findByText("v1.2.3");
    await screen.findByText("$20.00 left");
    const pill = await screen.findByRole("button", { name: /Health OK/ });
    fake!.answer("run_tidewell_health", { value: { command: "", output: "down", exit_code: 1 } });
    fireEvent.click(pill);
    expect(screen.getByRole("button", { name: /Checking\.\.\./ })).toBeTruthy();
    await screen.findByRole("button", { name: /Unhealthy/ });
  });
});

describe("sidebar and hosted views", () => {
  test("empty slots show placeholders and the sidebar lists the navigation", async () => {
    renderDashboard({ views: {} }, { actions: [{ type: "SET_AGENTS", agents: AGENTS }] });
    await settle();
    for (const text of ["Chat", "+ New session", "Agent", "Skills", "Profile", "Usage", "Tasks", "Scheduled Tasks", "Background Tasks", "Mailbox", "Report Bug"]) {
      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    }
    expect(screen.getByRole("button", { name: "Add agent" })).toBeTruthy();
    expect(screen.getByRole("region", { name: "Chat" }).textContent).toContain("not available");
  });

  test("the sidebar's edge is a tab stop that arrow keys, Home and End move within its limits", async () => {
    renderDashboard({ views: {} });
    await settle();
    const edge = screen.getByRole("separator", { name: "Resize sidebar" });
    expect(edge.tabIndex).toBe(0);
    const widths = ["ArrowLeft", "ArrowRight", "ArrowRight", "End", "ArrowRight", "Home", "a"].map((key) => {
      fireEvent.keyDown(edge, { key });
      return Number(edge.getAttribute("aria-valuenow"));
    });
    expect(widths).toEqual([293, 303, 313, 500, 500, 293, 293]);
  });

  test("each hosted view gets the inputs it needs", async () => {
    const seen: { skills?: SkillsViewProps; profile?: ProfileViewProps; settings?: SettingsSectionsProps } = {};
    const views: DashboardViews = {
      ChatView: (p) => <div>chat view, {p.hasMore ? "more" : "all"}</div>,
      SkillsView: (p) => ((seen.skills = p), <div>skills view</div>),
      ProfileDocumentsView: (p) => ((seen.profile = p), <div>profile view</div>),
      SettingsSections: (p) => ((seen.settings = p), <div>settings sections</div>),
      MemorySettings: () => <div>memory view</div>,
      MobileAccess: () => <div>mobile view</div>,
    };
    const onLaunchTelegram = vi.fn();
    const { act } = renderDashboard(
      { views, onLaunchTelegram },
      {
        actions: [{ type: "SET_AGENTS", agents: AGENTS }],
        answers: { list_skills: { value: [{ name: "weather" }] }, list_agent_skills: { value: "not a list" } },
      },
    );
    expect(await screen.findByText("chat view, more")).toBeTruthy();
    await act({ type: "SET_TAB", tab: "skills" });
    await screen.findByText("skills view");
    await settle();
    expect(seen.skills).toMatchObject({ skills: [{ name: "weather" }], agentSkills: [], agentName: "Moss", activeAgentId: "main" });
    await act({ type: "SET_TAB", tab: "profile" });
    expect(seen.profile).toEqual({ activeSection: "identity_md", activeAgentId: "main" });
    await act({ type: "SET_TAB", tab: "settings" });
    expect(await screen.findByText("memory view")).toBeTruthy();
    expect(screen.getByText("mobile view")).toBeTruthy();
    expect(seen.settings?.activeSection).toBeNull();
    expect(seen.settings?.onLaunchTelegram).toBe(onLaunchTelegram);
  });

  test("settings sections: dev-only ones appear in dev mode, and leaving dev mode moves to Channels", async () => {
    const seen: { section?: string | null } = {};
    const views: DashboardViews = { SettingsSections: (p) => ((seen.section = p.activeSection), <div>sections</div>) };
    const { act } = renderDashboard({ views }, { actions: [{ type: "SET_TAB", tab: "settings" }] });
    const nav = () => within(screen.getByRole("complementary", { name: "Sidebar" }));
    expect(nav().queryByText("Default Model")).toBeNull();
    expect(nav().getByText("Channels")).toBeTruthy();
    await act({ type: "SET_DEV_MODE", enabled: true });
    fireEvent.click(nav().getByText("Default Model"));
    expect(seen.section).toBe("model");
    expect(screen.queryByRole("region", { name: "Account" })).toBeNull();
    await act({ type: "SET_DEV_MODE", enabled: false });
    expect(seen.section).toBe("channels");
    expect(nav().getByText("Channels").getAttribute("aria-current")).toBe("page");
  });

  test("in dev mode the sidebar lists the six profile documents, and SOUL.md opens its section", async () => {
    const seen: { profile?: ProfileViewProps } = {};
    const views: DashboardViews = { ProfileDocumentsView: (p) => ((seen.profile = p), <div>profile</div>) };
    const { act } = renderDashboard({ views }, { actions: [{ type: "SET_DEV_MODE", enabled: true }] });
    for (const file of ["IDENTITY.md", "SOUL.md", "USER.md", "AGENTS.md", "TOOLS.md", "HEARTBEAT.md"]) {
      expect(screen.getByText(file)).toBeTruthy();
    }
    fireEvent.click(screen.getByText("SOUL.md"));
    expect(seen.profile).toEqual({ activeSection: "soul_md", activeAgentId: "main" });
    fireEvent.click(screen.getByRole("button", { name: "Profile" }));
    expect(seen.profile?.activeSection).toBeNull();
    await act({ type: "SET_DEV_MODE", enabled: false });
    expect(screen.queryByText("SOUL.md")).toBeNull();
    expect(seen.profile?.activeSection).toBe("identity_md");
  });

  test("choosing an agent on the rail makes it active on the chat tab", async () => {
    const { store, act } = renderDashboard({ views: {} }, { actions: [{ type: "SET_AGENTS", agents: AGENTS }, { type: "SET_TAB", tab: "usage" }] });
    await act({ type: "SET_TAB", tab: "usage" });
    fireEvent.click(screen.getByRole("button", { name: "Scout" }));
    expect(store.getState().activeAgentId).toBe("scout");
    expect(store.getState().activeTab).toBe("chat");
    expect(screen.getByRole("button", { name: "Scout" }).textContent).toBe("S");
  });

  test("the account section shows the signed-in user, signs out and re-runs setup", async () => {
    const onSignOut = vi.fn();
    const onRerunSetup = vi.fn();
    renderDashboard({ views: {}, onSignOut, onRerunSetup }, { actions: [{ type: "SET_TAB", tab: "settings" }] });
    const account = screen.getByRole("region", { name: "Account" });
    expect(account.textContent).toContain("Owner");
    expect(account.textContent).toContain("owner@example.com");
    expect(account.textContent).toContain("O");
    fireEvent.click(within(account).getByText("Sign out"));
    expect(onSignOut).toHaveBeenCalledOnce();
    expect(within(account).getByText("Check Tidewell's set-up and repair its configuration")).toBeTruthy();
    fireEvent.click(within(account).getByRole("button", { name: "Re-run setup" }));
    expect(onRerunSetup).toHaveBeenCalledOnce();
    expect(within(account).queryByRole("status")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Dev Mode" }));
    expect(screen.getByText("On")).toBeTruthy();
  });

  test.each([
    [{ ok: true, text: "Tidewell is running and its configuration is complete." }, "text-green-700"],
    [{ ok: false, text: "Tidewell is running, but its configuration could not be repaired: locked" }, "text-red-600"],
  ])("the account section shows what the last re-run of setup found: %o", async (setupCheck, colour) => {
    const h = renderDashboard({ views: {}, onRerunSetup: vi.fn(), setupCheck }, { actions: [{ type: "SET_TAB", tab: "settings" }] });
    const line = await within(screen.getByRole("region", { name: "Account" })).findByRole("status");
    expect(line.textContent).toBe(`Set-up checked: ${setupCheck.text}`);
    expect(line.className).toContain(colour);
    h.rerenderWith({ views: {}, onRerunSetup: vi.fn(), setupCheck: null });
    expect(within(screen.getByRole("region", { name: "Account" })).queryByRole("status")).toBeNull();
  });
});
