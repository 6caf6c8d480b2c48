import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createInitialState, type AppState } from "@/state/app-state";
import { withFakeBridge } from "@/testing/fake-bridge";
import { ProviderView, type ProviderViewProps } from "./provider-view";

const SESSION = { token: "tok", user: { email: "ann@example.org" } };

function show(state: Partial<AppState>, overrides: Partial<ProviderViewProps> = {}) {
  const props: ProviderViewProps = {
    state: { ...createInitialState(), ...state },
    onProviderChange: vi.fn(),
    onModelChange: vi.fn(),
    onApiKeyChange: vi.fn(),
    onClaudeSignIn: vi.fn(),
    onGoogleSignIn: vi.fn(),
    onManagedSetup: vi.fn(),
    ...overrides,
  };
  const view = render(<ProviderView {...props} />);
  return { props, rerender: (next: Partial<AppState>) => view.rerender(<ProviderView {...props} state={{ ...props.state, ...next }} />) };
}

const profile = (primary_model: string | null) => ({ value: { workspace_path: "/w", primary_model } });
const flush = () => act(async () => {});

describe("ProviderView signed in: the managed-credit card", () => {
  it("shows the credit texts and Ready without a button while the managed model is active", async () => {
    withFakeBridge({ answers: { get_tidewell_profile: profile("mossling-managed/us.anthropic.claude-sonnet-4-6") } });
    show({ authSession: SESSION });
    expect(screen.getByText("Start chatting with Claude")).toBeTruthy();
    expect(screen.getByText("$20 included credit")).toBeTruthy();
    expect(
      screen.getByText("Mossling gives your account $20 to use Claude right away. You can start without adding an API key."),
    ).toBeTruthy();
    await screen.findByText("Ready");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    [{ isRunning: true }, "Checking...", true],
    [{ providerSaved: true }, "Switch to Mossling", false],
    [{}, "Start with $20 credit", false],
  ])("labels the button for %j", async (state, label, disabled) => {
    withFakeBridge({ answers: { get_tidewell_profile: profile("anthropic/claude-opus-4-6") } });
    show({ authSession: SESSION, ...state });
    await flush();
    const button = screen.getByRole("button", { name: label }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(screen.queryByText("Ready")).toBeNull();
  });

  it("awaits the managed set-up, then re-reads the profile; a failed read counts as not managed", async () => {
    let finish: () => void = () => {};
    const onManagedSetup = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const fake = withFakeBridge({
      answers: { get_tidewell_profile: [{ error: "HOME not set" }, profile("mossling-managed/m")] },
    });
    show({ authSession: SESSION }, { onManagedSetup });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Start with $20 credit" }));
    expect(onManagedSetup).toHaveBeenCalledTimes(1);
    await flush();
    expect(fake.callsOf("get_tidewell_profile")).toHaveLength(1);
    finish();
    await screen.findByText("Ready");
    expect(fake.callsOf("get_tidewell_profile")).toEqual([{}, {}]);
  });

  it("re-reads the profile when providerSaved changes", async () => {
    const fake = withFakeBridge({ answers: { get_tidewell_profile: profile(null) } });
    const view = show({ authSession: SESSION });
    await flush();
    view.rerender({ providerSaved: true });
    await flush();
    expect(fake.callsOf("get_tidewell_profile")).toHaveLength(2);
  });
});

describe("ProviderView signed out: provider, model and key", () => {
  it("lists the four providers, ticks the saved and cached ones, and reports a choice", () => {
    const { props } = show({
      selectedProvider: "anthropic",
      providerSaved: true,
      providerAuthCache: { kimi: { kind: "api_key", masked: "sk-…9" } },
    });
    expect(screen.getByText("Choose your AI provider")).toBeTruthy();
    const card = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });
    expect(card("Anthropic").textContent).toContain("✓");
    expect(card("Anthropic").getAttribute("aria-pressed")).toBe("true");
    expect(card("Kimi").textContent).toContain("✓");
    expect(card("OpenAI").textContent).not.toContain("✓");
    expect(card("Google").textContent).toBe("GGoogleGemini models");
    fireEvent.click(card("Google"));
    expect(props.onProviderChange).toHaveBeenCalledWith("gemini");
  });

  it.each([
    ["anthropic", ["Claude Sonnet 4.6", "Claude Opus 4.6", "Claude Haiku 4.5"], "grid-cols-3"],
    ["gemini", ["Gemini 3.1 Flash", "Gemini 3 Flash", "Gemini 3 Pro High", "Gemini 3 Pro Low"], "grid-cols-3"],
    ["kimi", ["Kimi K2 (Moonshot)", "Kimi K2.5 (Coding)"], "grid-cols-2"],
  ])("shows %s models as cards", (provider, names, columns) => {
    const { props } = show({ selectedProvider: provider, selectedModel: "kimi-coding/k2p5" });
    const cards = names.map((name) => screen.getByRole("button", { name: new RegExp(`^${name.replace(/[()]/g, "\\$&")}`) }));
    expect(cards[0].parentElement!.className).toContain(columns);
    fireEvent.click(cards.at(-1)!);
    expect(props.onModelChange).toHaveBeenCalledTimes(1);
  });

  it("offers OpenAI's models in a drop-down without the openai/ prefix", () => {
    const { props } = show({ selectedProvider: "openai", selectedModel: "" });
    const dropDown = screen.getByRole("combobox", { name: "Model" });
    expect(dropDown.textContent).toBe("Select a model");
    fireEvent.keyDown(dropDown, { key: "Enter" });
    const options = screen.getAllByRole("option");
    expect(options).toHaveLength(31);
    fireEvent.click(screen.getByRole("option", { name: "gpt-4.1-mini" }));
    expect(props.onModelChange).toHaveBeenCalledWith("openai/gpt-4.1-mini");
  });

  it.each<[string, Partial<AppState>, string, string]>([
    ["anthropic", {}, "API Key", "Paste API key"],
    ["anthropic", { claudeSignInStarted: true }, "Setup token", "Paste setup token"],
    ["gemini", { providerAuthCache: { gemini: { kind: "oauth", masked: "ya29…" } } }, "Paste new credentials to replace", "Paste to replace"],
    ["openai", {}, "API Key", "Paste API key"],
    ["kimi", {}, "Kimi Code key or Moonshot API key", "Paste Kimi Code key or Moonshot API key"],
    ["kimi", { existingAuthKind: "api_key", providerSaved: true }, "Paste new credentials to replace", "Paste to replace existing credentials"],
  ])("%s with %j asks for the key as a password field", (provider, state, label, placeholder) => {
    const { props } = show({ selectedProvider: provider, ...state });
    const field = screen.getByLabelText(label) as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(field.placeholder).toBe(placeholder);
    fireEvent.change(field, { target: { value: "sk-secret" } });
    expect(props.onApiKeyChange).toHaveBeenCalledWith("sk-secret");
  });

  it.each<[string, Partial<AppState>, string | null]>([
    ["a cached setup token", { providerAuthCache: { anthropic: { kind: "setup_token", masked: "sk-ant-…Q" } } }, "Setup token configured: sk-ant-…Q"],
    ["a saved key without a cache entry", { existingAuthKind: "api_key", existingAuthMasked: "sk-…1", providerSaved: true }, "API key configured: sk-…1"],
    ["a stored kind not yet saved", { existingAuthKind: "api_key", existingAuthMasked: "sk-…1" }, null],
    ["a cache entry without a kind", { providerAuthCache: { anthropic: { kind: "", masked: "x" } }, existingAuthKind: "api_key", providerSaved: true }, null],
  ])("shows the configured credential for %s", (_, state, line) => {
    show({ selectedProvider: "anthropic", ...state });
    const shown = screen.queryByText(/configured:/)?.textContent ?? null;
    expect(shown).toBe(line);
  });

  it("runs the Claude sign-in and then hints at the pasted token, without the key-page link", () => {
    const { props, rerender } = show({ selectedProvider: "anthropic" });
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Claude" }));
    expect(props.onClaudeSignIn).toHaveBeenCalled();
    expect(screen.getByText("or")).toBeTruthy();
    rerender({ isRunning: true });
    expect((screen.getByRole("button", { name: "Setting up..." }) as HTMLButtonElement).disabled).toBe(true);
    rerender({ isRunning: true, claudeSignInStarted: true, apiKey: "sk-ant-oat01-x" });
    expect((screen.getByRole("button", { name: "Sign in with Claude" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Copy the setup token from Terminal and paste it in the field.")).toBeTruthy();
    expect(screen.getByText("Saving")).toBeTruthy();
    expect(screen.queryByText(/API key →/)).toBeNull();
  });

  it("runs the Google sign-in and shows the wait while running", () => {
    const { props, rerender } = show({ selectedProvider: "gemini" });
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Google" }));
    expect(props.onGoogleSignIn).toHaveBeenCalled();
    rerender({ isRunning: true });
    expect((screen.getByRole("button", { name: "Waiting for Google sign-in..." }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("Saving")).toBeNull();
  });

  it.each([
    ["anthropic", "Anthropic", "https://console.anthropic.com/settings/keys"],
    ["openai", "OpenAI", "https://platform.openai.com/api-keys"],
    ["gemini", "Google", "https://aistudio.google.com/apikey"],
    ["kimi", "Kimi", "https://platform.moonshot.ai/console/api-keys"],
  ])("opens %s's key page through the backend", async (provider, name, url) => {
    const fake = withFakeBridge({ answers: { open_external_url: { value: { command: "", output: "", exit_code: 0 } } } });
    show({ selectedProvider: provider });
    fireEvent.click(screen.getByRole("button", { name: `Get your ${name} API key →` }));
    expect(fake.callsOf("open_external_url")).toEqual([{ url }]);
  });
});
