import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, test } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { ProfileDocumentsView } from "./profile-documents-view";
import { parseIdentity, writeIdentity } from "./profile-documents";

describe("identity document", () => {
  test("fields read from bullets and bold keys; creature stands in for nature; placeholders are skipped", () => {
    const text = "# Identity\n\n- **Name:**  Pip \n**Creature:** fox\n**Vibe:** _(how it sounds)_\n  **Emoji:** 🦊\n**Name:** Pippa\n";
    expect(parseIdentity(text)).toEqual({ name: "Pippa", nature: "fox", vibe: "", emoji: "🦊" });
  });

  // Lines end at a line feed alone, as the backend reads them: a line
  // separator inside a value is part of it, never a second line or no value.
  test("a value with a line separator inside is one value, however many blanks come before it", () => {
    const text = `**Name:**\t Pip\r\n**Vibe:**${" ".repeat(20_000)}calm\u2028loud\n**Emoji:**${"\t".repeat(20_000)}\r`;
    expect(parseIdentity(text)).toEqual({ name: "Pip", nature: "", vibe: "calm\u2028loud", emoji: "" });
    expect(writeIdentity("**Name:** Old\r\n**Vibe:** a\u2028b\n", { name: "New", nature: "", vibe: "x", emoji: "" })).toBe(
      "**Name:** New\r\n**Vibe:** x\n**Nature:** \n**Emoji:** \n",
    );
  });

  const fields = { name: "  Pip ", nature: "fox", vibe: "calm", emoji: "🦊" };
  test.each([
    ["missing", null, "# Identity\n\n**Name:** Pip\n**Nature:** fox\n**Vibe:** calm\n**Emoji:** 🦊\n"],
    ["blank", "  \n", "# Identity\n\n**Name:** Pip\n**Nature:** fox\n**Vibe:** calm\n**Emoji:** 🦊\n"],
    [
      "with an avatar line",
      "# Identity\n\n**Name:** Old\n**Avatar:** pic.png\n**Nature:**\n**Vibe:** _(tbd)_\n**Emoji:** x",
      "# Identity\n\n**Name:** Pip\n**Avatar:** pic.png\n**Nature:** fox\n**Vibe:** calm\n**Emoji:** 🦊\n",
    ],
    ["a bulleted name", "- **Name:** Old\n", "- **Name:** Pip\n**Nature:** fox\n**Vibe:** calm\n**Emoji:** 🦊\n"],
    [
      "with a creature line and free text",
      "# Me\n**Creature:** owl\nLikes tea.\n",
      "# Me\n**Creature:** owl\nLikes tea.\n**Name:** Pip\n**Nature:** fox\n**Vibe:** calm\n**Emoji:** 🦊\n",
    ],
  ])("saving over a %s document", (_name, existing, expected) => {
    expect(writeIdentity(existing, fields)).toBe(expected);
  });
});

const profile = (extra: Record<string, unknown> = {}) => ({
  value: { workspace_path: "/w", primary_model: null, identity_md: "**Name:** Pip\n", soul_md: null, user_md: "Hi\nthere", agents_md: null, tools_md: null, heartbeat_md: null, ...extra },
});
const saved = (file: string) => ({ value: { command: "", output: `Saved ${file}`, exit_code: 0 } });

describe("profile view", () => {
  test("Create opens the template; Save writes it for the agent and reloads", async () => {
    const fake = withFakeBridge({ answers: { get_tidewell_profile: profile(), save_tidewell_profile_doc: saved("SOUL.md") } });
    render(<ProfileDocumentsView activeSection="soul_md" activeAgentId="scout" />);
    expect(await screen.findByText("No content yet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    const editor = screen.getByRole("textbox", { name: "SOUL.md source" }) as HTMLTextAreaElement;
    expect(editor.value).toBe("# Soul\n\n## Principles\n\n## Boundaries\n\n## Tone\n");
    fireEvent.change(editor, { target: { value: "# Soul\nBe kind.\n" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Saved SOUL.md.")).toBeTruthy();
    expect(fake.callsOf("save_tidewell_profile_doc")).toEqual([{ filename: "SOUL.md", content: "# Soul\nBe kind.\n", agentId: "scout" }]);
    expect(fake.callsOf("get_tidewell_profile")).toEqual([{ agentId: "scout" }, { agentId: "scout" }]);
    await waitFor(() => expect(screen.queryByRole("textbox")).toBeNull());
  });

  test("the identity form saves its trimmed fields; a failed save keeps the form open with the backend's text", async () => {
    const fake = withFakeBridge({
      answers: {
        get_tidewell_profile: profile({ identity_md: "# Identity\n**Name:** Pip\n**Avatar:** a.png\n" }),
        save_tidewell_profile_doc: [{ value: { command: "", output: "Failed to write IDENTITY.md: disk full", exit_code: 1 } }, { value: { command: "", output: "", exit_code: 1 } }],
      },
    });
    render(<ProfileDocumentsView activeSection="identity_md" activeAgentId="main" />);
    expect(await screen.findByText("Pip")).toBeTruthy();
    expect(screen.getAllByText("Not set")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByPlaceholderText("Assistant name"), { target: { value: "  Pippa  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Failed to write IDENTITY.md: disk full")).toBeTruthy();
    expect(fake.callsOf("save_tidewell_profile_doc")[0].content).toBe(
      "# Identity\n**Name:** Pippa\n**Avatar:** a.png\n**Nature:** \n**Vibe:** \n**Emoji:** \n",
    );
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Save failed.")).toBeTruthy();
    expect(screen.getByPlaceholderText("Assistant name")).toBeTruthy();
  });

  test("a save that answers after the agent changed shows nothing on the new agent's page", async () => {
    const fake = withFakeBridge({ answers: { get_tidewell_profile: profile(), save_tidewell_profile_doc: { ...saved("USER.md"), delayMs: 100 } } });
    const view = render(<ProfileDocumentsView activeSection="user_md" activeAgentId="main" />);
    fireEvent.click(await screen.findByRole("button", { name: "Edit" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    view.rerender(<ProfileDocumentsView activeSection="user_md" activeAgentId="scout" />);
    await new Promise((r) => setTimeout(r, 250));
    expect(screen.queryByText("Saved USER.md.")).toBeNull();
    expect(fake.callsOf("get_tidewell_profile")).toEqual([{ agentId: "main" }, { agentId: "scout" }]);
  });

  test.each<[string, unknown]>([
    ["documents that are not text", { identity_md: 42, soul_md: { text: "x" }, user_md: ["Hi"] }],
    ["an answer that is no record", "IDENTITY.md"],
    ["no answer", null],
  ])("%s show as empty documents", async (_name, answer) => {
    withFakeBridge({ answers: { get_tidewell_profile: { value: answer } } });
    for (const section of ["identity_md", "soul_md", "user_md"] as const) {
      const view = render(<ProfileDocumentsView activeSection={section} activeAgentId="main" />);
      fireEvent.click(await screen.findByRole("button", { name: "Create" }));
      expect(screen.getByRole("button", { name: "Save" })).toBeTruthy();
      if (section === "identity_md") expect((screen.getByPlaceholderText("Assistant name") as HTMLInputElement).value).toBe("");
      else expect((screen.getByRole("textbox", { name: `${section.replace("_md", "").toUpperCase()}.md source` }) as HTMLTextAreaElement).value).toMatch(/^# /);
      view.unmount();
    }
  });

  test("a document that is there but cannot be read shows why and offers no Create", async () => {
    const why = "stream did not contain valid UTF-8";
    withFakeBridge({ answers: { get_tidewell_profile: profile({ user_md: null, unreadable: { user_md: why, soul_md: 42 } }) } });
    for (const section of ["user_md", "identity_md"] as const) {
      const view = render(<ProfileDocumentsView activeSection={section} activeAgentId="main" />);
      if (section === "user_md") {
        expect(await screen.findByText(`USER.md cannot be read (${why}), so it is neither shown nor replaced here.`)).toBeTruthy();
        expect(screen.queryByText("No content yet.")).toBeNull();
        expect((screen.getByRole("button", { name: "Create" }) as HTMLButtonElement).disabled).toBe(true);
      } else {
        expect((await screen.findByRole("button", { name: "Edit" }) as HTMLButtonElement).disabled).toBe(false);
      }
      view.unmount();
    }
    withFakeBridge({ answers: { get_tidewell_profile: profile({ soul_md: null, unreadable: { soul_md: 42 } }) } });
    render(<ProfileDocumentsView activeSection="soul_md" activeAgentId="main" />);
    expect(await screen.findByText("No content yet.")).toBeTruthy();
  });

  test("a failed load shows its text; no document chosen shows the hint", async () => {
    withFakeBridge({ answers: { get_tidewell_profile: [{ error: "gateway config missing" }, profile()] } });
    const view = render(<ProfileDocumentsView activeSection={null} activeAgentId="main" />);
    expect(await screen.findByText("gateway config missing")).toBeTruthy();
    view.rerender(<ProfileDocumentsView activeSection={null} activeAgentId="other" />);
    expect(await screen.findByText("Pick a profile file from the left sidebar to view or edit it.")).toBeTruthy();
  });
});
