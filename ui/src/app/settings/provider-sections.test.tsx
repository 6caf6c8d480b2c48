import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { SettingsSectionsProps } from "@/app/dashboard/slots";
import { useSetupPipeline } from "@/app/setup/use-setup-pipeline";
import { AppStoreProvider, useAppStore } from "@/state";
import type { AppAction } from "@/state/actions";
import { createInitialState, type AppState } from "@/state/app-state";
import { withFakeBridge } from "@/testing/fake-bridge";
import { ProviderSections } from "./provider-sections";

const SESSION = { token: "tok", user: { email: "ann@example.org" } };

function show(state: Partial<AppState>, activeSection: string | null = null, extra: Partial<SettingsSectionsProps> = {}) {
  withFakeBridge({
    answers: {
      get_tidewell_profile: { value: { primary_model: "anthropic/claude-opus-4-6" } },
      check_existing_auth: { value: { exists: false } },
    },
  });
  const dispatch = vi.fn();
  render(
    <ProviderSections
      state={{ ...createInitialState(), ...state }}
      dispatch={dispatch}
      activeSection={activeSection}
      {...extra}
    />,
  );
  return dispatch;
}

const flush = () => act(async () => {});
const sectionNames = () => screen.queryAllByRole("region").map((r) => r.getAttribute("aria-label"));

describe("ProviderSections", () => {
  it.each<[Partial<AppState>, string | null, (string | null)[]]>([
    [{ devMode: false }, null, []],
    [{ devMode: true }, null, ["AI Provider", "Default Model"]],
    [{ devMode: true }, "provider", ["AI Provider"]],
    [{ devMode: true }, "model", ["Default Model"]],
    [{ devMode: true }, "channels", []],
  ])("with %j and section %j shows %j", async (state, section, names) => {
    show(state, section);
    await flush();
    expect(sectionNames()).toEqual(names);
  });

  it("binds the provider, model and key changes to the store", async () => {
    const dispatch = show({ devMode: true, selectedProvider: "anthropic" }, "provider");
    fireEvent.click(screen.getByRole("button", { name: /^Kimi/ }));
    fireEvent.click(screen.getByRole("button", { name: /^Claude Opus 4\.6/ }));
    fireEvent.change(screen.getByLabelText("API Key"), { target: { value: "sk-1" } });
    expect(dispatch.mock.calls.map(([action]) => action)).toEqual([
      { type: "SET_PROVIDER", provider: "kimi" },
      { type: "SET_MODEL", model: "anthropic/claude-opus-4-6" },
      { type: "SET_API_KEY", apiKey: "sk-1" },
    ]);
    await flush();
  });

  it("signed in, shows the managed card and keeps the own-key view behind Show/Hide", async () => {
    const onManagedProviderSetup = vi.fn(async () => {});
    show({ devMode: true, authSession: SESSION }, "provider", { onManagedProviderSetup });
    await flush();
    const section = screen.getByRole("region", { name: "AI Provider" });
    expect(within(section).getByText("Start chatting with Claude")).toBeTruthy();
    expect(within(section).getByText("Optional: connect your own provider keys and models")).toBeTruthy();
    expect(screen.queryByText("Choose your AI provider")).toBeNull();

    fireEvent.click(screen.getByText("Use your own API key"));
    expect(screen.getByText("Hide")).toBeTruthy();
    expect(screen.getByText("Choose your AI provider")).toBeTruthy();
    expect((screen.getByLabelText("API Key") as HTMLInputElement).type).toBe("password");

    fireEvent.click(screen.getByText("Hide"));
    expect(screen.getByText("Show")).toBeTruthy();
    expect(screen.queryByText("Choose your AI provider")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Start with $20 credit" }));
    expect(onManagedProviderSetup).toHaveBeenCalledTimes(1);
    await flush();
  });

  it("signed out, shows the provider choice with no disclosure", async () => {
    show({ devMode: true }, "provider");
    await flush();
    expect(screen.getByText("Choose your AI provider")).toBeTruthy();
    expect(screen.queryByText("Use your own API key")).toBeNull();
  });

  it("saves a pasted key and the provider's model through the setup hook's automatic save", async () => {
    const result = (command: string) => ({ value: { command, output: "", exit_code: 0 }, delayMs: 50 });
    const fake = withFakeBridge({
      answers: {
        check_existing_auth: { value: { exists: false } },
        get_tidewell_profile: { value: { primary_model: null } },
        save_provider_onboard: result("tidewell onboard"),
        save_provider_config: result("tidewell models set"),
      },
    });
    let dispatch: (action: AppAction) => void = () => {};
    function Host() {
      useSetupPipeline();
      const store = useAppStore();
      dispatch = store.dispatch;
      return <ProviderSections state={store.state} dispatch={store.dispatch} activeSection="provider" />;
    }
    render(
      <AppStoreProvider>
        <Host />
      </AppStoreProvider>,
    );
    act(() => {
      dispatch({ type: "SET_MODE", mode: "app" });
      dispatch({ type: "SET_DEV_MODE", enabled: true });
      dispatch({ type: "SET_TAB", tab: "settings" });
    });
    fireEvent.click(screen.getByRole("button", { name: /^OpenAI/ }));
    fireEvent.change(screen.getByLabelText("API Key"), { target: { value: "sk-proj-pasted" } });
    await screen.findByText("Saving");
    await waitFor(() => expect(screen.queryByText("Saving")).toBeNull());
    expect(fake.callsOf("save_provider_onboard")).toEqual([{ provider: "openai", apiKey: "sk-proj-pasted" }]);
    expect(fake.callsOf("save_provider_config")).toEqual([{ model: "openai/gpt-5.4" }]);
    // Saved: the card carries its tick.
    expect(screen.getByRole("button", { name: /^OpenAI/ }).textContent).toContain("✓");
  });
});
