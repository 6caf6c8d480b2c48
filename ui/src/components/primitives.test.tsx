import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type MouseEvent } from "react";
import { describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { Button } from "./ui/button";
import { EmojiField } from "./ui/emoji-field";
import { Switch } from "./ui/switch";

function ControlledSwitch({ onClick, disabled }: { onClick?: (e: MouseEvent) => void; disabled?: boolean }) {
  const [on, setOn] = useState(false);
  return <Switch checked={on} onCheckedChange={setOn} onClick={onClick} disabled={disabled} aria-label="Sync" />;
}

describe("Switch", () => {
  it("toggles and reports its state for assistive technology", () => {
    render(<ControlledSwitch />);
    const toggle = screen.getByRole("switch", { name: "Sync" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(toggle.getAttribute("data-state")).toBe("checked");
  });

  it("runs the caller's click first and stays put when it prevents the default", () => {
    const order: string[] = [];
    const onCheckedChange = vi.fn(() => order.push("change"));
    render(
      <Switch
        checked={false}
        onCheckedChange={onCheckedChange}
        onClick={(e) => {
          order.push("click");
          e.preventDefault();
        }}
      />,
    );
    fireEvent.click(screen.getByRole("switch"));
    expect(order).toEqual(["click"]);
    expect(onCheckedChange).not.toHaveBeenCalled();
  });

  it("does not toggle when disabled", () => {
    const onCheckedChange = vi.fn();
    render(<Switch checked onCheckedChange={onCheckedChange} disabled />);
    fireEvent.click(screen.getByRole("switch"));
    expect(onCheckedChange).not.toHaveBeenCalled();
  });
});

describe("Button", () => {
  it("lets caller classes win and renders the caller's element as child", () => {
    render(
      <>
        <Button variant="destructive" className="bg-accent">
          Go
        </Button>
        <Button asChild variant="link">
          <a href="#x">Link</a>
        </Button>
      </>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className).toContain("bg-accent");
    expect(button.className).not.toContain("bg-red-600");
    expect(screen.getByRole("link", { name: "Link" }).className).toContain("hover:underline");
  });
});

describe("EmojiField", () => {
  function Field({ onReport }: { onReport: (emoji: string) => void }) {
    const [value, setValue] = useState("");
    return (
      <EmojiField
        aria-label="Emoji"
        value={value}
        onChange={(emoji) => {
          onReport(emoji);
          setValue(emoji);
        }}
      />
    );
  }

  it.each([
    ["two typed letters report the second", "ab", "b"],
    ["a palette flag stays whole", "🌿🇯🇵", "🇯🇵"],
  ])("%s", (_name, typed, expected) => {
    const onReport = vi.fn();
    render(<Field onReport={onReport} />);
    const field = screen.getByLabelText("Emoji") as HTMLInputElement;
    fireEvent.change(field, { target: { value: typed } });
    expect(onReport).toHaveBeenLastCalledWith(expected);
    expect(field.value).toBe(expected);
  });

  it("opens the character palette on click and ignores its failure", async () => {
    const fake = withFakeBridge({ answers: { show_emoji_picker: { error: "no palette" } } });
    render(<Field onReport={() => {}} />);
    const field = screen.getByLabelText("Emoji");
    await act(async () => fireEvent.click(field));
    expect(document.activeElement).toBe(field);
    expect(fake.callsOf("show_emoji_picker")).toEqual([{}]);
  });
});
