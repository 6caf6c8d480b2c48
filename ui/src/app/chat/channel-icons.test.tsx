import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ChannelBadge } from "./bits";

const BRANDS = [
  ["whatsapp", "rgb(37, 211, 102)"],
  ["telegram", "rgb(42, 171, 238)"],
  ["discord", "rgb(88, 101, 242)"],
  ["slack", "rgb(74, 21, 75)"],
  ["signal", "rgb(58, 118, 240)"],
] as const;

const iconOf = (channel: string) => render(<ChannelBadge channel={channel} onUser={false} />).container.querySelector("svg")!;

describe("channel icons", () => {
  it("draws each of the five brands its own mark, 14 pixels, in its colour", () => {
    const drawings = new Set<string>();
    for (const [channel, colour] of BRANDS) {
      const icon = iconOf(channel);
      expect(icon.getAttribute("data-channel-icon")).toBe(channel);
      expect([icon.getAttribute("width"), icon.getAttribute("height")]).toEqual(["14", "14"]);
      expect(icon.style.color).toBe(colour);
      drawings.add(icon.innerHTML);
    }
    expect(drawings.size).toBe(BRANDS.length);
  });

  it("shows any other channel with the plain speech bubble", () => {
    const icon = iconOf("imessage");
    expect(icon.getAttribute("data-channel-icon")).toBeNull();
    expect(icon.getAttribute("class")).toContain("lucide-message-circle");
  });
});
