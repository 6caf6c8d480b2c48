import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState, type MouseEvent } from "react";
import { describe, expect, it, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { Button } from "./ui/button";
import { EmojiField } from "./ui/emoji-field";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "./ui/select";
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

  it("sets the small size in small text", () => {
    render(<Button size="sm">Small</Button>);
    const classes = screen.getByRole("button", { name: "Small" }).className.split(" ");
    expect(classes).toContain("text-sm");
    expect(classes).not.toContain("text-xs");
  });
});

describe("Select", () => {
  it("opens its list beside the trigger", async () => {
    // jsdom lays nothing out; the list scrolls its chosen item into view when it opens.
    Element.prototype.scrollIntoView = () => {};
    render(
      <Select defaultOpen defaultValue="a">
        <SelectTrigger aria-label="Letter">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value="a">A</SelectItem>
          <SelectItem value="b">B</SelectItem>
        </SelectContent>
      </Select>,
    );
    const list = await screen.findByRole("listbox");
    expect(list.getAttribute("data-side")).toBe("right");
    delete (Element.prototype as Partial<Element>).scrollIntoView;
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
