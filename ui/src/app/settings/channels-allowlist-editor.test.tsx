import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, test } from "vitest";
import type { ChannelKind } from "./channels-allowlist";
import { AllowlistEditor } from "./channels-allowlist-editor";

function Harness({ channel, initial = [] }: { channel: ChannelKind; initial?: string[] }) {
  const [entries, setEntries] = useState(initial);
  return (
    <>
      <AllowlistEditor channel={channel} value={entries} onChange={setEntries} />
      <output aria-label="entries">{entries.join("|")}</output>
    </>
  );
}
const entries = () => screen.getByRole("status", { name: "entries" }).textContent;
const field = () => screen.getByRole("textbox") as HTMLInputElement;
const type = (text: string, key = "Enter") => {
  fireEvent.change(field(), { target: { value: text } });
  return fireEvent.keyDown(field(), { key });
};
const chip = (entry: string) => screen.getByRole("button", { name: `Remove ${entry}` }).closest("[data-valid]")!;

describe("allow-list editor", () => {
  test("a paste of three numbers with a duplicate gives two normalised chips", () => {
    render(<Harness channel="whatsapp" />);
    fireEvent.paste(field(), { clipboardData: { getData: () => "+1 555 123 4567,\n(+1) 555-123-4567\n+44 20 7946 0000" } });
    expect(entries()).toBe("+15551234567|+442079460000");
    expect(field().value).toBe("");
    expect(screen.queryByText("Must start with + followed by country code")).toBeNull();
  });

  test("a one-piece paste is ordinary typing", () => {
    render(<Harness channel="whatsapp" />);
    const notPrevented = fireEvent.paste(field(), { clipboardData: { getData: () => "+1 555 123 4567" } });
    expect(notPrevented).toBe(true);
    expect(entries()).toBe("");
  });

  test("a bracketed number becomes one grey chip in the form the gateway takes", () => {
    render(<Harness channel="whatsapp" />);
    type("(+1) 555 123 4567");
    expect(entries()).toBe("+15551234567");
    expect(chip("+15551234567").getAttribute("data-valid")).toBe("true");
  });

  test("a number without + is kept red with the error line; removing it clears the line", () => {
    render(<Harness channel="whatsapp" />);
    type("5551234567");
    expect(chip("5551234567").getAttribute("data-valid")).toBe("false");
    expect(screen.getByText("Must start with + followed by country code")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove 5551234567" }));
    expect(entries()).toBe("");
    expect(screen.queryByText("Must start with + followed by country code")).toBeNull();
  });

  test("Telegram: four digits is invalid, five digits or an @name of four is valid", () => {
    render(<Harness channel="telegram" />);
    type("1234");
    expect(chip("1234").getAttribute("data-valid")).toBe("false");
    expect(screen.getByText("Enter a numeric ID or @username")).toBeTruthy();
    type("@alice", ",");
    type("12345", "Tab");
    expect(entries()).toBe("1234|@alice|12345");
    expect(chip("12345").getAttribute("data-valid")).toBe("true");
  });

  test.each([
    ["Enter", "", true],
    ["Tab", "", true],
    [",", "", false],
    ["Enter", "@alice", false],
  ])("%s with %j keeps its default: %s", (key, text, kept) => {
    render(<Harness channel="telegram" />);
    expect(type(text, key)).toBe(kept);
    expect(entries()).toBe(text);
  });

  test("a duplicate clears the field and adds nothing", () => {
    render(<Harness channel="whatsapp" initial={["+15551234567"]} />);
    type("+1 555 123 4567");
    expect(entries()).toBe("+15551234567");
    expect(field().value).toBe("");
  });

  test("leaving the field adds what was typed", () => {
    render(<Harness channel="telegram" />);
    fireEvent.change(field(), { target: { value: " @carol " } });
    fireEvent.blur(field());
    expect(entries()).toBe("@carol");
  });

  test("Backspace twice removes the last chip; Backspace then a letter only clears the highlight", () => {
    render(<Harness channel="whatsapp" initial={["+15551234567", "+442079460000"]} />);
    fireEvent.keyDown(field(), { key: "Backspace" });
    fireEvent.keyDown(field(), { key: "a" });
    fireEvent.keyDown(field(), { key: "Backspace" });
    expect(entries()).toBe("+15551234567|+442079460000");
    fireEvent.keyDown(field(), { key: "Backspace" });
    expect(entries()).toBe("+15551234567");
  });

  test("the placeholder shows only while the list is empty", () => {
    render(<Harness channel="whatsapp" />);
    expect(field().placeholder).toBe("+1 555 123 4567");
    type("+15551234567");
    expect(field().placeholder).toBe("");
  });

  test("read-only and remove-only lists", () => {
    const { rerender } = render(<AllowlistEditor channel="telegram" value={[]} onChange={() => undefined} readOnly />);
    expect(screen.getByText("None")).toBeTruthy();
    rerender(<AllowlistEditor channel="telegram" value={["@alice"]} onChange={() => undefined} readOnly />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("textbox")).toBeNull();
    let left: string[] = ["x"];
    rerender(<AllowlistEditor channel="telegram" value={["@alice", "1234"]} onChange={(v) => (left = v)} removeOnly />);
    expect(screen.queryByRole("textbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remove 1234" }));
    expect(left).toEqual(["@alice"]);
  });
});
