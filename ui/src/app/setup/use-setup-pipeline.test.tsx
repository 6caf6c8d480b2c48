import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { AppStoreProvider, useAppStore } from "@/state";
import { PAIRING_POLL_MS } from "./channel-flows";
import { DEFAULT_SKILLS } from "./default-skills";
import { SKILL_SYNC_INTERVAL_MS, SKILLS_SYNCED_EVENT } from "./skill-sync";
import { useSetupPipeline } from "./use-setup-pipeline";

const wrapper = ({ children }: { children: ReactNode }) => <AppStoreProvider>{children}</AppStoreProvider>;
const ok = (output = "") => ({ value: { command: "", output, exit_code: 0 } });

function mount() {
  return renderHook(() => ({ setup: useSetupPipeline(), store: useAppStore() }), { wrapper });
}

afterEach(() => {
  vi.useRealTimers();
});

describe("skill sync", () => {
  function syncBridge(): { bridge: FakeBridgeControl; order: string[] } {
    const order: string[] = [];
    const record = (name: string, value: unknown) => ({
      handler: (args: Record<string, unknown>) => {
        order.push(args.agentId === "main" ? `${name} main` : name === "register_custom_skill" ? `${name} ${args.skillName}` : name);
        return value;
      },
    });
    const bridge = withFakeBridge({
      answers: {
        cleanup_deprecated_skills: record("cleanup_deprecated_skills", []),
        sync_skill_hub: { error: "hub unreachable" },
        list_custom_skills: record("list_custom_skills", [
          ...DEFAULT_SKILLS.filter((name) => name !== "linear" && name !== "mailbox").map((dir_name) => ({
            dir_name,
            install_status: "installed",
          })),
          { dir_name: "mailbox", install_status: "available" },
        ]),
        register_custom_skill: record("register_custom_skill", ok()),
        check_and_update_skill_versions: record("check_and_update_skill_versions", []),
      },
    });
    const synced = () => void order.push("synced");
    window.addEventListener(SKILLS_SYNCED_EVENT, synced);
    onTestFinished(() => window.removeEventListener(SKILLS_SYNCED_EVENT, synced));
    return { bridge, order };
  }

  it("cleans up once, then syncs, registers what is missing and announces it, every hour while in the app", async () => {
    vi.useFakeTimers();
    const { bridge, order } = syncBridge();
    const { result } = mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(order).toEqual([]);

    act(() => result.current.store.dispatch({ type: "SET_MODE", mode: "app" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("sync_skill_hub")).toEqual([{}]);
    expect(order[0]).toBe("cleanup_deprecated_skills");
    expect(order.at(-1)).toBe("synced");
    // The missing defaults in order; the main agent's own skill runs beside them.
    expect(order.filter((o) => o.startsWith("register_custom_skill") && !o.endsWith(" main"))).toEqual([
      "register_custom_skill linear",
      "register_custom_skill mailbox",
    ]);
    expect(order.filter((o) => o === "register_custom_skill main")).toHaveLength(1);
    expect(order).toContain("check_and_update_skill_versions");

    await act(() => vi.advanceTimersByTimeAsync(SKILL_SYNC_INTERVAL_MS));
    expect(bridge.callsOf("sync_skill_hub")).toHaveLength(2);
    expect(bridge.callsOf("cleanup_deprecated_skills")).toHaveLength(1);
    expect(order.filter((o) => o === "synced")).toHaveLength(2);

    act(() => result.current.store.dispatch({ type: "RESET_SETUP" }));
    await act(() => vi.advanceTimersByTimeAsync(SKILL_SYNC_INTERVAL_MS * 3));
    expect(bridge.callsOf("sync_skill_hub")).toHaveLength(2);

    act(() => result.current.store.dispatch({ type: "SET_MODE", mode: "app" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf("cleanup_deprecated_skills")).toHaveLength(2);
  });
});

describe("channel wiring", () => {
  it("feeds the WhatsApp events to the flows and drops the subscriptions on unmount", async () => {
    const bridge = withFakeBridge({ answers: { run_whatsapp_login: { value: null } } });
    const { result, unmount } = mount();
    await act(async () => {});
    expect(bridge.listenerCount("whatsapp-output")).toBe(1);
    await act(() => result.current.setup.channels.runWhatsAppSetup("+1"));
    act(() => bridge.emit("whatsapp-output", "<b>QR</b>\n"));
    act(() => bridge.emit("whatsapp-error", "socket closed"));
    expect(result.current.store.state.whatsappOutput).toBe("<b>QR</b>\n");
    expect(result.current.store.state.status).toBe("Channel error: socket closed");
    unmount();
    expect(["whatsapp-output", "whatsapp-done", "whatsapp-error"].map((e) => bridge.listenerCount(e))).toEqual([0, 0, 0]);
  });

  it("a way back from the dashboard into a fresh wizard stops a WhatsApp login, whose end then says nothing", async () => {
    const bridge = withFakeBridge({ answers: { run_whatsapp_login: { value: null }, stop_whatsapp_login: { value: null } } });
    const { result } = mount();
    act(() => result.current.store.dispatch({ type: "SET_MODE", mode: "app" }));
    await act(() => result.current.setup.channels.runWhatsAppSetup("+1"));
    act(() => result.current.store.dispatch({ type: "RESET_SETUP" })); // "Re-run setup"
    await act(async () => {});
    expect(bridge.callsOf("stop_whatsapp_login")).toHaveLength(1);
    act(() => result.current.store.dispatch({ type: "SET_STATUS", status: "Gateway failed to start. Please retry.", failed: true }));
    act(() => bridge.emit("whatsapp-done", 1));
    expect(result.current.store.state.status).toBe("Gateway failed to start. Please retry.");
  });

  it("polls pairing every 3 s while Telegram waits for its first user or its allow-list is edited", async () => {
    vi.useFakeTimers();
    const bridge = withFakeBridge({ answers: { list_telegram_pairing: ok('{"requests":[{"id":"9","code":"C0DE"}]}') } });
    const { result } = mount();
    const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    await tick(PAIRING_POLL_MS * 2);
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(0);

    act(() => result.current.store.dispatch({ type: "SET_TELEGRAM_VALIDATED", validated: true }));
    await tick(PAIRING_POLL_MS - 1);
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(0);
    await tick(1);
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(1);
    expect(result.current.store.state.telegramPairingRequests).toEqual([{ id: "9", code: "C0DE" }]);

    act(() => result.current.store.dispatch({ type: "SET_TELEGRAM_DONE", telegramDone: true }));
    await tick(PAIRING_POLL_MS * 3);
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(1);
    act(() => result.current.store.dispatch({ type: "SET_EDITING_ALLOWLIST", channel: "telegram" }));
    await tick(PAIRING_POLL_MS * 2);
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(3);
  });

  it("reads stored credentials and connected channels when the settings tab opens", async () => {
    const bridge = withFakeBridge({
      answers: {
        check_existing_auth: { handler: ({ provider }) => ({ exists: provider === "openai", kind: "api_key", masked: "sk-…9" }) },
        check_whatsapp_linked: { value: { linked: false, allowFrom: "" } },
        check_telegram_configured: { value: { configured: false, allowFrom: "" } },
      },
    });
    const { result } = mount();
    act(() => {
      result.current.store.dispatch({ type: "SET_MODE", mode: "app" });
      result.current.store.dispatch({ type: "SET_TAB", tab: "settings" });
    });
    await act(async () => {});
    act(() => result.current.store.dispatch({ type: "SET_PROVIDER", provider: "openai" }));
    await act(async () => {});
    expect(bridge.callsOf("check_existing_auth")).toEqual([{ provider: "anthropic" }, { provider: "openai" }]);
    expect(result.current.store.state).toMatchObject({ existingAuthMasked: "sk-…9", status: "API key already configured." });
    expect(bridge.callsOf("check_whatsapp_linked")).toHaveLength(1);
    expect(bridge.callsOf("check_telegram_configured")).toHaveLength(1);
  });
});
