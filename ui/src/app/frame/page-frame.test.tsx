import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { INSTALL_FOLDERS } from "@/lib/platform";
import { useAppStore } from "@/state";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { CONNECT_GRACE_MS } from "../setup/wizard";
import { DEBUG_LOG_BATCH_MS, DEBUG_LOG_CHARS, DEBUG_LOG_LINES } from "./debug-log-panel";
import { renderFrame, SESSION, wizardAt } from "./frame-harness";

const flush = () => act(async () => {});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("what fills the window", () => {
  it("shows the dashboard slot in mode app with a session, with the frame's bindings", async () => {
    withFakeBridge();
    const seen: string[] = [];
    const h = renderFrame(
      [
        { type: "SET_AUTH_SESSION", session: SESSION },
        { type: "SET_AUTH_CHECKED", checked: true },
        { type: "SET_MODE", mode: "app" },
      ],
      {
        dashboard: (bindings) => (
          <div data-testid="dashboard">
            <button onClick={bindings.onRerunSetup}>rerun</button>
            <button onClick={() => bindings.onEditingAllowlistChange("telegram")}>edit</button>
            {seen.push("rendered") && null}
          </div>
        ),
      },
    );
    await flush();
    expect(screen.getByTestId("dashboard")).toBeTruthy();
    fireEvent.click(screen.getByText("rerun"));
    fireEvent.click(screen.getByText("edit"));
    expect(h.reruns).toBe(1);
    expect(h.state().editingAllowlist).toBe("telegram");
  });

  it("without a session after the check shows the sign-in, whatever the mode", async () => {
    withFakeBridge();
    renderFrame([{ type: "SET_AUTH_CHECKED", checked: true }, { type: "SET_MODE", mode: "app" }], {
      dashboard: () => <div data-testid="dashboard" />,
    });
    await flush();
    expect(screen.queryByTestId("dashboard")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in with Google" })).toBeTruthy();
    expect(screen.getByText("Sign up or sign in to get started with your AI assistant.")).toBeTruthy();
  });

  it("says it waits for the browser sign-in while the button stays usable", async () => {
    withFakeBridge();
    const h = renderFrame([{ type: "SET_AUTH_CHECKED", checked: true }]);
    await flush();
    expect(screen.queryByRole("status")).toBeNull();
    const button = screen.getByRole("button", { name: "Sign in with Google" });
    fireEvent.click(button);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Waiting for the browser sign-in to finish...");
    expect(button).toHaveProperty("disabled", false);
    fireEvent.click(button);
    await flush();
    expect(h.signIns).toBe(2);
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it("puts the update banner first while updates are enabled and What's New over everything", async () => {
    withFakeBridge();
    const inputs = {
      updateBanner: <div data-testid="banner">update</div>,
      whatsNew: <div role="dialog">What's New</div>,
    };
    const h = renderFrame([], inputs);
    await flush();
    const banner = screen.getByTestId("banner");
    const dialog = screen.getByRole("dialog");
    const loading = screen.getByRole("heading", { name: "Preparing Tidewell" });
    expect(banner.compareDocumentPosition(loading) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(loading.compareDocumentPosition(dialog) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    act(() => h.dispatch({ type: "SET_APP_ENVIRONMENT", isDev: false, updatesEnabled: false, runningFromApplications: true }));
    expect(screen.queryByTestId("banner")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("keeps its slots mounted when the debug flag arrives, so What's New and the updater stay the ones they were", async () => {
    withFakeBridge();
    const mounts = { banner: 0, whatsNew: 0 };
    function Slot({ name }: { name: keyof typeof mounts }) {
      const [mounted] = useState(() => ++mounts[name]);
      return <div data-testid={name}>{mounted}</div>;
    }
    const h = renderFrame([], { updateBanner: <Slot name="banner" />, whatsNew: <Slot name="whatsNew" /> });
    await flush();
    act(() => h.dispatch({ type: "SET_DEBUG", debug: true }));
    await flush();
    expect(screen.getByRole("button", { name: /Gateway Logs/ })).toBeTruthy();
    act(() => h.dispatch({ type: "SET_DEBUG", debug: false }));
    await flush();
    expect(mounts).toEqual({ banner: 1, whatsNew: 1 });
    expect(screen.getByTestId("whatsNew").textContent).toBe("1");
  });

  it("shows only the install screen outside an installed location", async () => {
    withFakeBridge();
    renderFrame([{ type: "SET_APP_ENVIRONMENT", isDev: false, updatesEnabled: true, runningFromApplications: false }], {
      updateBanner: <div data-testid="banner" />,
      whatsNew: <div data-testid="whats-new" />,
    });
    await flush();
    expect(screen.getByRole("heading", { name: "Install Mossling" })).toBeTruthy();
    expect(screen.getByText("mossling").tagName).toBe("STRONG");
    const text = screen.getByText(/needs to run from/);
    expect(text.textContent).toBe(
      "Mossling needs to run from where programs are installed. Please install mossling under " +
        "/usr, /usr/local, /opt, ~/.local or ~/Applications and relaunch it.",
    );
    expect([...text.querySelectorAll("code")].map((code) => code.textContent)).toEqual([...INSTALL_FOLDERS]);
    expect(screen.queryByTestId("banner")).toBeNull();
    expect(screen.queryByTestId("whats-new")).toBeNull();
  });

  it("replaces a screen that fails to draw with a notice whose way back returns to the chat", async () => {
    const bridge = withFakeBridge({ answers: { write_log: { value: null } } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    function Tabs() {
      const { state } = useAppStore();
      if (state.activeTab === "settings") throw new Error("settings exploded");
      return <div data-testid="dashboard">{state.activeTab}</div>;
    }
    const h = renderFrame(
      [
        { type: "SET_AUTH_SESSION", session: SESSION },
        { type: "SET_AUTH_CHECKED", checked: true },
        { type: "SET_MODE", mode: "app" },
      ],
      { dashboard: () => <Tabs /> },
    );
    await flush();
    act(() => h.dispatch({ type: "SET_TAB", tab: "settings" }));
    expect(screen.getByRole("alert").textContent).toContain("settings exploded");
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    await waitFor(() =>
      expect(bridge.callsOf("write_log").some((args) => String(args.message).includes("settings exploded"))).toBe(true),
    );
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    expect(screen.getByTestId("dashboard").textContent).toBe("chat");
    expect(h.state().activeTab).toBe("chat");
  });

  it("keeps dropped files from replacing the page", async () => {
    withFakeBridge();
    renderFrame([]);
    await flush();
    for (const type of ["dragover", "drop"]) {
      const event = new Event(type, { bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
  });

  it("shows the version, a Dev badge and, in debug mode, the folder name in the header", async () => {
    withFakeBridge({ appVersion: "1.4.2" });
    renderFrame([
      { type: "SET_DEBUG", debug: true },
      { type: "SET_APP_ENVIRONMENT", isDev: true, updatesEnabled: false, runningFromApplications: true },
    ]);
    await flush();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Mossling [Mossling-dev]");
    // The version arrives from the shell a moment later.
    expect(await screen.findByText("v1.4.2")).toBeTruthy();
    expect(screen.getByText("Dev")).toBeTruthy();
  });
});

describe("sign-in screen", () => {
  it("offers a retry of a failed background setup and its details", async () => {
    const bridge = withFakeBridge({ answers: { check_npm: { value: { command: "", output: "nope", exit_code: 1 } } } });
    const h = renderFrame([{ type: "SET_AUTH_CHECKED", checked: true }]);
    await flush();
    expect(screen.queryByText("Background setup failed.")).toBeNull();
    act(() => {
      h.dispatch({ type: "APPEND_LOG", text: "$ node --version\n" });
      h.dispatch({ type: "SET_STATUS", status: "Node.js not available. Please reinstall Mossling.", failed: true });
    });
    fireEvent.click(screen.getByRole("button", { name: "Show details" }));
    expect(screen.getByText("Node.js not available. Please reinstall Mossling.").className).toContain("text-red-600");
    expect(screen.getByRole("region", { name: "Install progress" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Hide details" }));
    expect(screen.queryByRole("region", { name: "Install progress" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await flush();
    expect(bridge.callsOf("check_npm")).toHaveLength(1);
  });
});

describe("wizard footer", () => {
  const persona = (h: ReturnType<typeof renderFrame>, fields: Record<string, string>) =>
    act(() => {
      for (const [field, value] of Object.entries(fields)) {
        h.dispatch({ type: "SET_PERSONA_FIELD", field: field as "userName", value });
      }
    });
  const forward = () => screen.getAllByRole("button").at(-1)! as HTMLButtonElement;

  it("asks for all five persona fields at step 1 and hides Back", async () => {
    withFakeBridge();
    const h = renderFrame(wizardAt(1));
    await flush();
    expect(screen.getByRole("list", { name: "Setup steps" })).toBeTruthy();
    persona(h, { userName: "Ada", botName: "Kit", nature: "helper", vibe: " " });
    expect(forward().textContent).toBe("Fill in all fields");
    expect(forward().disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Back" }).className).toContain("invisible");
    persona(h, { vibe: "calm", emoji: "🦊" });
    expect(forward().textContent).toBe("Continue");
    expect(forward().disabled).toBe(false);
  });

  it("waits up to 15 s for the gateway after the install before Finish is offered", async () => {
    vi.useFakeTimers();
    withFakeBridge();
    // A configured provider keeps the automatic save out of the way.
    const seed = [
      ...wizardAt(2),
      { type: "SET_GATEWAY_HEALTHY", healthy: true },
      { type: "SET_FINISH_DONE", finishDone: true },
      { type: "SET_PROVIDER_CONFIGURED", configured: true },
    ];
    const h = renderFrame(seed as Parameters<typeof renderFrame>[0], { gatewayConnected: false });
    await flush();
    // The grace counts from the end of the install, not from the page.
    expect(forward().textContent).toBe("Connecting...");
    act(() => void vi.advanceTimersByTime(CONNECT_GRACE_MS * 2));
    expect(forward().textContent).toBe("Connecting...");
    act(() => h.dispatch({ type: "SET_INSTALL_DONE", installDone: true }));
    expect(forward().textContent).toBe("Connecting...");
    expect(forward().disabled).toBe(true);
    act(() => void vi.advanceTimersByTime(CONNECT_GRACE_MS - 1));
    expect(forward().textContent).toBe("Connecting...");
    act(() => void vi.advanceTimersByTime(1));
    expect(forward().textContent).toBe("Finish");
    expect(forward().disabled).toBe(false);

    h.update({ gatewayConnected: true });
    expect(forward().textContent).toBe("Finish");
    // Unfinished with nothing running: the way on is running set-up again.
    act(() => h.dispatch({ type: "SET_FINISH_DONE", finishDone: false }));
    expect(forward().textContent).toBe("Retry");
    expect(forward().disabled).toBe(false);
    expect(screen.getByRole("heading", { name: "Finishing setup" })).toBeTruthy();
    expect(screen.getByText("Setup has not finished yet. Retry to finish it.")).toBeTruthy();
    expect(screen.queryByText("Applying your settings...")).toBeNull();
    act(() => h.dispatch({ type: "SET_RUNNING", isRunning: true }));
    expect(forward().textContent).toBe("Configuring...");
    expect(screen.getByText("Applying your settings...")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Back" }).hasAttribute("disabled")).toBe(true);
  });

  // Set-up finished, but the automatic save of the AI provider failed: the
  // finish step says so, and its Retry runs the save alone.
  it("shows a failed provider save as a failure and retries the save alone", async () => {
    const fail = { value: { command: "", output: "Cannot configure the managed provider", exit_code: 1 } };
    const ok = { value: { command: "", output: "ok", exit_code: 0 } };
    const bridge = withFakeBridge({
      answers: {
        get_tidewell_profile: { value: { primary_model: null } },
        configure_managed_provider: [fail, ok],
        save_provider_config: ok,
      },
    });
    const seed = [...wizardAt(2), { type: "SET_GATEWAY_HEALTHY", healthy: true }, { type: "SET_FINISH_DONE", finishDone: true }];
    renderFrame(seed as Parameters<typeof renderFrame>[0], { gatewayConnected: true });
    await waitFor(() => expect(screen.getByText("Could not save token. See logs for details.")).toBeTruthy());
    expect(screen.getByRole("heading", { name: "Finishing setup" })).toBeTruthy();
    expect(screen.queryByText("You're all set")).toBeNull();
    expect(screen.getByText("Could not save token. See logs for details.").className).toContain("text-red-600");
    expect(forward().textContent).toBe("Retry");

    fireEvent.click(forward());
    await waitFor(() => expect(screen.getByRole("heading", { name: "You're all set" })).toBeTruthy());
    expect(forward().textContent).toBe("Finish");
    expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: SESSION.token }, { authToken: SESSION.token }]);
    expect(bridge.callsOf("check_npm")).toEqual([]);
  });
});

describe("persona step", () => {
  it("selects a preset without its emoji, clears it on a second click, and a typed nature drops it", async () => {
    withFakeBridge();
    const h = renderFrame(wizardAt(1));
    await flush();
    const card = screen.getByRole("button", { name: /Personal assistant for day-to-day life/ });
    fireEvent.click(card);
    expect(card.getAttribute("aria-pressed")).toBe("true");
    expect(h.state().persona).toMatchObject({
      nature: "Personal assistant for day-to-day life",
      vibe: "Warm, helpful, and proactive",
      emoji: "",
    });
    fireEvent.click(card);
    expect(h.state().personaPresetId).toBe("");
    expect(h.state().persona).toMatchObject({ nature: "", vibe: "" });

    fireEvent.click(card);
    fireEvent.click(screen.getByRole("button", { name: "Create your own" }));
    expect(h.state().persona).toMatchObject({ nature: "", vibe: "" });
    expect(card.getAttribute("aria-pressed")).toBe("false");
    fireEvent.change(screen.getByPlaceholderText("What kind of creature is your bot?"), { target: { value: "A fox" } });
    fireEvent.change(screen.getByPlaceholderText("Formal? Casual? Snarky? Warm?"), { target: { value: "Sly" } });
    expect(h.state().persona).toMatchObject({ nature: "A fox", vibe: "Sly" });
    expect(screen.getAllByText("Emoji")).toHaveLength(2);
  });
});

describe("debug log panel", () => {
  const openPanel = () => fireEvent.click(screen.getByRole("button", { name: /Gateway Logs/ }));

  async function debugFrame(bridge: FakeBridgeControl) {
    renderFrame([{ type: "SET_DEBUG", debug: true }]);
    await flush();
    expect(bridge.listenerCount("gateway-log-line")).toBe(1);
  }

  it("keeps only the newest 1,000 lines and follows the tail while open", async () => {
    const bridge = withFakeBridge({ answers: { read_gateway_log_snapshot: { value: [] } } });
    await debugFrame(bridge);
    act(() => {
      for (let i = 1; i <= DEBUG_LOG_LINES + 5; i++) bridge.emit("gateway-log-line", `line ${i}`);
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, DEBUG_LOG_BATCH_MS + 10)));
    expect(screen.getByText(`(${DEBUG_LOG_LINES})`)).toBeTruthy();
    openPanel();
    await flush();
    const text = screen.getByRole("region", { name: "Gateway logs" }).querySelector("pre")!.textContent!;
    expect(text.startsWith("line 6\n")).toBe(true);
    expect(text.endsWith(`line ${DEBUG_LOG_LINES + 5}`)).toBe(true);
    expect(bridge.callsOf("read_gateway_log_snapshot")).toEqual([{ lines: 200 }]);
    expect(bridge.callsOf("tail_gateway_logs")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("Waiting for gateway logs...")).toBeTruthy();
    openPanel();
    await flush();
    expect(bridge.callsOf("stop_gateway_log_tail")).toHaveLength(1);
  });

  it("keeps the newest lines within 1 MiB of text: giant lines are not drawn a thousand at a time", async () => {
    const bridge = withFakeBridge({ answers: { read_gateway_log_snapshot: { value: [] } } });
    await debugFrame(bridge);
    const giant = (i: number) => `${i} ${"x".repeat(64 * 1024)}`;
    act(() => {
      for (let i = 1; i <= 100; i++) bridge.emit("gateway-log-line", giant(i));
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, DEBUG_LOG_BATCH_MS + 10)));
    openPanel();
    await flush();
    const text = screen.getByRole("region", { name: "Gateway logs" }).querySelector("pre")!.textContent!;
    expect(text.length).toBeLessThanOrEqual(DEBUG_LOG_CHARS);
    expect(text.endsWith(giant(100))).toBe(true);
    expect(text.startsWith(giant(100 - Math.floor(DEBUG_LOG_CHARS / (giant(1).length + 1)) + 1))).toBe(true);
  });

  it("shows the snapshot only when no live line arrived first", async () => {
    const bridge = withFakeBridge({ answers: { read_gateway_log_snapshot: { value: ["old 1", "old 2"], delayMs: 20 } } });
    await debugFrame(bridge);
    openPanel();
    act(() => bridge.emit("gateway-log-line", "live 1"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 40)));
    await act(() => new Promise((resolve) => setTimeout(resolve, DEBUG_LOG_BATCH_MS)));
    expect(screen.getByRole("region", { name: "Gateway logs" }).querySelector("pre")!.textContent).toBe("live 1");

    openPanel();
    fireEvent.click(screen.getByRole("button", { name: /Gateway Logs/ }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 40)));
    expect(screen.getByRole("region", { name: "Gateway logs" }).querySelector("pre")!.textContent).toBe("live 1");
  });
});
