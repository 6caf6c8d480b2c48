import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { DefaultModelPicker, SAVED_SHOWN_MS } from "./default-model-picker";

const result = (exit_code: number, output = "") => ({ value: { command: "tidewell models set", output, exit_code } });

function show(primaryModel: string | null, connected: string[], save: FakeAnswerScript = result(0)) {
  const fake = withFakeBridge({
    answers: {
      get_tidewell_profile: { value: { workspace_path: "/w", primary_model: primaryModel } },
      check_existing_auth: { handler: ({ provider }) => ({ exists: connected.includes(String(provider)) }) },
      save_provider_config: save,
    },
  });
  render(<DefaultModelPicker />);
  return fake;
}

const picker = () => screen.getByRole("combobox", { name: "Active model" });
const saveButton = () => screen.getByRole("button", { name: /^Sav/ }) as HTMLButtonElement;

function choose(label: string) {
  fireEvent.keyDown(picker(), { key: "Enter" });
  fireEvent.click(screen.getByRole("option", { name: label }));
}

afterEach(() => vi.useRealTimers());

describe("DefaultModelPicker", () => {
  it("shows the loading line until both reads end", async () => {
    withFakeBridge({
      answers: {
        get_tidewell_profile: { value: { primary_model: "anthropic/claude-opus-4-6" } },
        check_existing_auth: { value: { exists: true }, delayMs: 30 },
      },
    });
    render(<DefaultModelPicker />);
    expect(screen.getByText("Loading model configuration...")).toBeTruthy();
    await screen.findByText("Active model");
    expect(screen.queryByText("Loading model configuration...")).toBeNull();
  });

  it.each([
    [
      "a managed model",
      "mossling-managed/us.anthropic.claude-sonnet-4-6",
      ["Managed model active: mossling-managed/us.anthropic.claude-sonnet-4-6", "This model is configured by Mossling and uses your managed account credit."],
    ],
    ["another model", "openai/gpt-5", ["No AI providers connected. Add a provider first to select a default model."]],
    ["no model", null, ["No AI providers connected. Add a provider first to select a default model."]],
  ])("with nothing connected and %s shows only its notice", async (_, model, texts) => {
    show(model, []);
    await screen.findByText(texts[0].slice(0, 20), { exact: false });
    const shown = document.body.textContent!;
    for (const text of texts) expect(shown).toContain(text);
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("lists a stored google/ model under its Gemini name and saves another with the google/ prefix", async () => {
    const fake = show("google/gemini-3-flash", ["gemini"]);
    await screen.findByText("Active model");
    expect(picker().textContent).toBe("Gemini 3 Flash");
    expect(saveButton().disabled).toBe(true);

    choose("Gemini 3 Pro High");
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    await screen.findByText("Saved");
    expect(fake.callsOf("save_provider_config")).toEqual([{ model: "google/gemini-3-pro-high" }]);
    // The saved model is now the current one.
    expect(saveButton().disabled).toBe(true);
  });

  it("keeps a model no connected provider lists in a disabled Current group", async () => {
    show("mossling-managed/us.anthropic.claude-sonnet-4-6", ["anthropic", "openai"]);
    await screen.findByText("Active model");
    fireEvent.keyDown(picker(), { key: "Enter" });
    const listbox = screen.getByRole("listbox");
    const groups = within(listbox).getAllByRole("group");
    expect(groups.map((g) => g.firstChild?.textContent)).toEqual(["Current", "Anthropic", "OpenAI"]);
    const current = within(groups[0]).getByRole("option");
    expect(current.textContent).toBe("mossling-managed/us.anthropic.claude-sonnet-4-6 (current)");
    expect(current.getAttribute("aria-disabled")).toBe("true");
    expect(within(groups[2]).getAllByRole("option")).toHaveLength(31);
    expect(within(groups[2]).getAllByRole("option")[0].textContent).toBe("gpt-5.4");
  });

  it.each([
    ["an output", result(1, "Model not allowed"), "Model not allowed"],
    ["no output", result(1), "Failed to set model"],
    ["a rejection", { error: "gateway busy" }, "gateway busy"],
  ])("shows a failed save with %s in red and keeps the current model", async (_, answer, text) => {
    show("anthropic/claude-sonnet-4-6", ["anthropic"], answer);
    await screen.findByText("Active model");
    choose("Claude Opus 4.6");
    fireEvent.click(saveButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(text);
    expect(alert.className).toContain("text-red-600");
    // The choice still differs from the unchanged current model.
    expect(saveButton().disabled).toBe(false);
    // A new choice clears the message.
    choose("Claude Haiku 4.5");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("hides Saved after two seconds", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    show("anthropic/claude-sonnet-4-6", ["anthropic"]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    choose("Claude Opus 4.6");
    fireEvent.click(saveButton());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Saved")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SAVED_SHOWN_MS - 1);
    });
    expect(screen.queryByText("Saved")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.queryByText("Saved")).toBeNull();
  });
});
