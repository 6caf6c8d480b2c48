import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { CHECK_FAILED, CLOUDFLARED_HINT, MobileAccessSection, PROXY_NOT_RUNNING } from "./mobile-access";

const READY_TEXT = /Your phone will automatically discover and connect to this computer\./;
// Said in the words of the program's platform, whatever the backend's refusal says.
const LINUX_HINT = "Mobile access requires cloudflared. Install cloudflared from its makers' Linux packages.";

function show(answers: Record<string, FakeAnswerScript>) {
  const fake = withFakeBridge({ answers });
  const view = render(<MobileAccessSection />);
  return { fake, view };
}

describe("MobileAccessSection", () => {
  it.each<[string, Record<string, FakeAnswerScript>, string, string | RegExp, number]>([
    ["proxy port 0", { get_proxy_port: { value: 0 } }, "Unavailable", PROXY_NOT_RUNNING, 0],
    ["no proxy port", { get_proxy_port: { value: null } }, "Unavailable", PROXY_NOT_RUNNING, 0],
    ["a running tunnel", { get_proxy_port: { value: 18800 }, get_tunnel_url: { value: "https://a.example" } }, "Ready", READY_TEXT, 0],
    ["a started tunnel", { get_proxy_port: { value: 18800 }, get_tunnel_url: { value: null }, start_tunnel: { value: "https://b.example" } }, "Ready", READY_TEXT, 1],
    ["a missing cloudflared", { get_proxy_port: { value: 18800 }, get_tunnel_url: { value: null }, start_tunnel: { error: "cloudflared not found. Install with: brew install cloudflared" } }, "Unavailable", LINUX_HINT, 1],
    ["a missing cloudflared in Linux words", { get_proxy_port: { value: 18800 }, get_tunnel_url: { value: null }, start_tunnel: { error: "cloudflared not found. Install cloudflared from its makers' Linux packages." } }, "Unavailable", LINUX_HINT, 1],
    ["another start failure", { get_proxy_port: { value: 18800 }, get_tunnel_url: { value: null }, start_tunnel: { error: "Timed out waiting for tunnel" } }, "Unavailable", "Timed out waiting for tunnel", 1],
    ["a failed port check", { get_proxy_port: { error: "boom" } }, "Unavailable", CHECK_FAILED, 0],
    ["a failed tunnel check", { get_proxy_port: { value: 18800 }, get_tunnel_url: { error: "boom" } }, "Unavailable", CHECK_FAILED, 0],
  ])("with %s", async (_, answers, badge, text, starts) => {
    const { fake } = show(answers);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByText(badge)).toBeTruthy();
    expect(fake.callsOf("start_tunnel")).toHaveLength(starts);
  });

  it("shows the raw rejection after Retry, and Ready once a retry works", async () => {
    const rejection = "cloudflared not found. Install with: brew install cloudflared";
    show({
      get_proxy_port: { value: 18800 },
      get_tunnel_url: { value: null },
      start_tunnel: [{ error: rejection }, { error: rejection, delayMs: 50 }, { value: "https://c.example" }],
    });
    await screen.findByText(CLOUDFLARED_HINT);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.getByText("Setting up mobile access...")).toBeTruthy();
    expect(screen.getByText("Setting up...")).toBeTruthy();
    expect(await screen.findByText(rejection)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText(READY_TEXT)).toBeTruthy();
  });

  it("shows only the badge while checking and drops answers that arrive after it closed", async () => {
    const { fake, view } = show({
      get_proxy_port: { value: 18800 },
      get_tunnel_url: { value: null },
      start_tunnel: { value: "https://d.example", delayMs: 30 },
    });
    expect(screen.getByText("Checking...")).toBeTruthy();
    expect(view.container.querySelectorAll("p")).toHaveLength(0);
    await screen.findByText("Setting up mobile access...");
    view.unmount();
    await act(() => new Promise((resolve) => setTimeout(resolve, 60)));
    expect(fake.callsOf("start_tunnel")).toHaveLength(1);
    expect(screen.queryByText("Ready")).toBeNull();
  });
});
