import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, test } from "vitest";
import type { ChannelKind } from "./channels-allowlist";
import { AllowlistEditor } from "./channels-allowlist-editor";

function Harness({ kind, initial = [] }: { kind: ChannelKind; initial?: string[] }) {
  const [entries, setEntries] = useState(initial);
  return (
    <>
      <AllowlistEditor kind={kind} entries={entries} onChange={setEntries} />
      <output aria-label="entries">{entries.join("|")}</output>
    </>
  );
}
const entries = () => screen.getByRole("status", { name: "entries" }).textContent;

describe("allow-list editor", () => {
  test("a paste of three numbers with a duplicate gives two normalised chips", () => {
    render(<Harness kind="whatsapp" />);
    fireEvent.paste(screen.getByRole("textbox"), { clipboardData: { getData: () => "+1 555 123 4567,\n(+1) 555-123-4567\n+44 20 7946 0000" } });
    expect(entries()).toBe("+15551234567|+442079460000");
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("");
  });

  test("an invalid entry is kept red with the error line; Telegram 4 digits is invalid", () => {
    render(<Harness kind="telegram" />);
    const input = screen.getByRole("textbox");
    fireEvent.change(input, { target: { value: "1234" } });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(entries()).toBe("1234");
    expect(screen.getByText("Enter a numeric ID or @username")).toBeTruthy();
  });

  test("Backspace twice removes the last chip; Backspace then a letter only clears the highlight", () => {
    render(<Harness kind="whatsapp" initial={["+15551234567", "+442079460000"]} />);
    const input = screen.getByRole("textbox");
    fireEvent.keyDown(input, { key: "Backspace" });
    fireEvent.keyDown(input, { key: "a" });
    fireEvent.keyDown(input, { key: "Backspace" });
    expect(entries()).toBe("+15551234567|+442079460000");
    fireEvent.keyDown(input, { key: "Backspace" });
    expect(entries()).toBe("+15551234567");
    fireEvent.click(screen.getByRole("button", { name: "Remove +15551234567" }));
    expect(entries()).toBe("");
  });
});
