import { readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { parseIdentity as chatIdentity } from "@/app/chat/view-helpers";
import { identityFilledIn, parseIdentity, writeIdentity } from "@/app/profile/profile-documents";
import { keyValues, setKeyLines } from "./identity-lines";

const TEMPLATE = "# Identity\n\n**Name:**\n**Nature:**\n**Vibe:**\n**Emoji:**\n";

// Every reader takes a name in every form a person or the agent writes it,
// never from a heading, an empty value or a placeholder.
describe("identity key lines", () => {
  it.each<[string, string, string, boolean]>([
    ["empty", "", "", false],
    ["blank", "  \n", "", false],
    ["the program's template", TEMPLATE, "", false],
    ["a template with placeholders", "# Identity\n\n- **Name:** _(pick a name)_\n- **Emoji:** _(one emoji)_\n_Who are you?_\n", "", false],
    ["a plain name", "Name: Kit\n", "Kit", true],
    ["a list item, colon after the bold", "- **Name**: Kit\n", "Kit", true],
    ["a heading with prose", "# Kit\n\nA fox who keeps my notes.\n", "", true],
    ["a heading shaped like a key", "# Name: Kit\n", "", false],
    ["any case, any list marker", "* NAME: Loud\n+ name: quiet\n", "quiet", true],
    ["an empty value after a name", "**Name:** First\n**Name:**   \n", "First", true],
    ["keys that are no key forms", "**Name :** spaced\n*Name:* italic\nFirst name: Al\n", "", true],
  ])("%s", (_case, text, name, filled) => {
    expect(parseIdentity(text).name).toBe(name);
    expect(chatIdentity(text).name).toBe(name === "" ? "Tidewell" : name);
    expect(identityFilledIn(text)).toBe(filled);
  });

  // The same cases as the backend's writer: the page and the wizard leave a document alike.
  it.each<[string, string | null, string]>([
    ["missing", null, "# Identity\n\n**Name:** Sam\n**Vibe:** calm\n"],
    ["the template", TEMPLATE, "# Identity\n\n**Name:** Sam\n**Nature:**\n**Vibe:** calm\n**Emoji:**\n"],
    ["a plain name", "Name: Kit\n", "Name: Sam\n**Vibe:** calm\n"],
    [
      "a list with prose",
      "# Kit\n\nA fox.\n\n- **name**:   Kit\r\n- **Emoji**: 🦊\n",
      "# Kit\n\nA fox.\n\n- **name**:   Sam\r\n- **Emoji**: 🦊\n**Vibe:** calm\n",
    ],
    ["prose without a last line feed", "# Kit\n\nA fox who keeps my notes.", "# Kit\n\nA fox who keeps my notes.\n**Name:** Sam\n**Vibe:** calm\n"],
    ["placeholders", "**Name:** _(pick)_\n**VIBE:**\n\nmore\n\n", "**Name:** Sam\n**VIBE:** calm\n\nmore\n\n"],
    ["two name lines", "Name: A\nName: B\n", "Name: Sam\nName: Sam\n**Vibe:** calm\n"],
  ])("sets the key lines of %s in place", (_case, existing, written) => {
    expect(setKeyLines(existing, "Identity", [["Name", "Sam"], ["Vibe", "calm"]])).toBe(written);
  });

  it("the profile form saves over a plain name rather than adding a second one", () => {
    const saved = writeIdentity("Name: Kit\nLikes tea.\n", { name: "Moss", nature: "", vibe: "", emoji: "" });
    expect(saved).toBe("Name: Moss\nLikes tea.\n**Nature:** \n**Vibe:** \n**Emoji:** \n");
    expect(parseIdentity(saved).name).toBe("Moss");
  });
});

// The backend reads and writes these documents by the same rule: both run
// this table, so a document shows one name wherever it is shown.
interface SharedCases {
  read: { case: string; text: string; name: string | null; emoji: string | null }[];
  write: { case: string; existing: string | null; written: string }[];
}
const shared = JSON.parse(
  readFileSync(path.join(__dirname, "../../../tests/setup/identity_document_cases.json"), "utf8"),
) as SharedCases;

describe("identity key lines, as the backend reads and writes them", () => {
  it.each(shared.read)("reads $case", ({ text, name, emoji }) => {
    const values = keyValues(text);
    expect(values.get("name") ?? null).toBe(name);
    expect(values.get("emoji") ?? null).toBe(emoji);
    expect(parseIdentity(text).name).toBe(name ?? "");
    expect(chatIdentity(text).name).toBe(name ?? "Tidewell");
  });

  it.each(shared.write)("writes $case", ({ existing, written }) => {
    const entries: [string, string][] = [["Name", "Sam"], ["Vibe", "calm"]];
    const saved = setKeyLines(existing, "Identity", entries);
    expect(saved).toBe(written);
    // Read back as the new value, and a second write changes nothing.
    expect(keyValues(saved).get("name")).toBe("Sam");
    expect(setKeyLines(saved, "Identity", entries)).toBe(saved);
  });

  // Fences that nothing closes, as many as a document may hold: each is no
  // fence, found without searching the rest of the document for each one.
  it("reads past many fences never closed", () => {
    const text = "```x\nName: <yours>\n".repeat(100_000) + "Name: Kit\n";
    expect(keyValues(text).get("name")).toBe("Kit");
    expect(setKeyLines(text, "Identity", [["Name", "Sam"]]).endsWith("Name: Sam\n")).toBe(true);
  });
});
