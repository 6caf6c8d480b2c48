import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useReducer } from "react";
import { describe, expect, test, vi } from "vitest";
import type { ChannelBindings } from "@/app/dashboard/slots";
import { appReducer, type AppAction } from "@/state";
import { createInitialState, type AppState } from "@/state/app-state";
import { ChannelsSection, initialSetupCard } from "./channels-section";

interface Handle {
  dispatch(action: AppAction): void;
  state(): AppState;
}

/** The section over the real reducer; the test changes the store through `handle`. */
function renderSection(initial: Partial<AppState>, bindings: ChannelBindings = {}) {
  const handle = {} as Handle;
  function Host() {
    const [state, dispatch] = useReducer(appReducer, { ...createInitialState(), appMode: "app", ...initial });
    handle.dispatch = dispatch;
    handle.state = () => state;
    return <ChannelsSection state={state} dispatch={dispatch} activeSection={null} {...bindings} />;
  }
  render(<Host />);
  return {
    state: () => handle.state(),
    act: (action: AppAction) => act(() => handle.dispatch(action)),
  };
}

const button = (name: string, within_: HTMLElement = document.body) => within(within_).getByRole("button", { name });
const heading = (name: string) => screen.queryByRole("heading", { name });

describe("channels section layout", () => {
  test("no channel: the empty panel and both set-up cards", () => {
    renderSection({});
    expect(screen.getByText("Manage your messaging channels")).toBeTruthy();
    expect(heading("Connect your first channel")).toBeTruthy();
    expect(screen.getByText("Connect via QR code scan")).toBeTruthy();
    expect(screen.getByText("Connect a Telegram bot")).toBeTruthy();
    expect(heading("Connected")).toBeNull();
    expect(heading("Add a Channel")).toBeNull();
  });

  test.each([
    [{ whatsappDone: true, telegramDone: true }, false],
    [{ whatsappDone: true }, true],
    [{ telegramDone: true }, true],
  ])("connected %j: group labels shown=%s", (flags, labelled) => {
    renderSection(flags);
    expect(heading("Connected") !== null).toBe(labelled);
    expect(heading("Add a Channel") !== null).toBe(labelled);
    expect(heading("Connect your first channel")).toBeNull();
  });

  test("connected rows count their senders and expand on click", () => {
    renderSection({ whatsappDone: true, whatsappAllowFrom: "+15551234567, +442079460000", telegramDone: true, telegramAllowFrom: "100" });
    expect(screen.getByText("2 contacts allowed")).toBeTruthy();
    expect(screen.getByText("1 approved sender")).toBeTruthy();
    const row = screen.getByRole("button", { name: /Telegram/ });
    expect(row.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(row);
    expect(row.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("To add a sender, have them message your bot and approve the pairing request.")).toBeTruthy();
    fireEvent.click(row);
    expect(screen.queryByText("Approved senders")).toBeNull();
  });

  test.each([
    [{ whatsappRunning: true }, "whatsapp"],
    [{ whatsappRunning: true, whatsappDone: true }, null],
    [{ telegramValidated: true }, "telegram"],
    [{ telegramRunning: true, telegramDone: true }, null],
    [{ appMode: "setup", selectedChannel: "telegram" }, "telegram"],
    [{ appMode: "setup", selectedChannel: "telegram", telegramDone: true }, null],
    [{ appMode: "app", selectedChannel: "telegram" }, null],
  ] as const)("the card open at first for %j is %s", (fields, card) => {
    expect(initialSetupCard({ ...createInitialState(), ...fields })).toBe(card);
  });
});

describe("WhatsApp set-up", () => {
  test("a bracketed number lights Connect and reaches the login normalised", () => {
    const onLaunchWhatsApp = vi.fn();
    const store = renderSection({}, { onLaunchWhatsApp });
    fireEvent.click(button("Set Up", screen.getByRole("group", { name: "WhatsApp" })));
    expect(store.state().selectedChannel).toBe("whatsapp");
    const card = screen.getByRole("region", { name: "Set up WhatsApp" });
    const connect = button("Connect", card) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);

    const field = within(card).getByRole("textbox");
    fireEvent.change(field, { target: { value: "5551234567" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(connect.disabled).toBe(true);
    expect(screen.getByText("Each number must start with + followed by digits (e.g. +1 555 123 4567).")).toBeTruthy();
    fireEvent.click(button("Remove 5551234567", card));

    fireEvent.change(field, { target: { value: "(+1) 555 123 4567" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "+44 20 7946 0000" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(connect.disabled).toBe(false);
    fireEvent.click(connect);
    expect(onLaunchWhatsApp).toHaveBeenCalledWith("+15551234567, +442079460000");
  });

  test("numbers stored unnormalised still reach the login normalised", () => {
    const onLaunchWhatsApp = vi.fn();
    renderSection({ whatsappAllowFrom: "(+1) 555 123 4567" }, { onLaunchWhatsApp });
    fireEvent.click(button("Set Up", screen.getByRole("group", { name: "WhatsApp" })));
    fireEvent.click(button("Connect"));
    expect(onLaunchWhatsApp).toHaveBeenCalledWith("+15551234567");
  });

  test("the login output: the QR block in a pre, markup shown as text, Cancel cancels", () => {
    const onCancelChannelSetup = vi.fn();
    const output =
      "\u001b[36mStarting login\u001b[0m\r\n<img src=x onerror=alert(1)>\n\u001b[1m█▀▀▀▀█ ▄▄▄▄\u001b[0m\r\n█▄▄▄▄█ ▀▀▀▀\nWaiting for scan\n";
    const store = renderSection({ whatsappRunning: true, debug: true, whatsappOutput: "Starting login\n" }, { onCancelChannelSetup });
    const card = screen.getByRole("region", { name: "Set up WhatsApp" });
    expect(within(card).getByText("Generating QR code...")).toBeTruthy();
    expect(within(card).queryByRole("textbox")).toBeNull();

    store.act({ type: "APPEND_WHATSAPP_OUTPUT", text: output });
    const qr = within(card).getByLabelText("QR code");
    expect(qr.tagName).toBe("PRE");
    expect(qr.textContent).toBe("█▀▀▀▀█ ▄▄▄▄\n█▄▄▄▄█ ▀▀▀▀");
    expect(within(card).getByText(/Settings → Linked Devices/)).toBeTruthy();
    expect(within(card).getByText("Debug log")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(card.textContent).toContain("<img src=x onerror=alert(1)>");
    expect(card.textContent).not.toContain("\u001b");

    fireEvent.click(button("Cancel", card));
    expect(onCancelChannelSetup).toHaveBeenCalledWith("whatsapp");
    expect(screen.queryByRole("region", { name: "Set up WhatsApp" })).toBeNull();
  });

  test("a failed login shows its status in red in the card", () => {
    renderSection({ whatsappRunning: true, setupFailed: true, status: "Channel error: spawn failed" });
    expect(screen.getByRole("alert").textContent).toBe("Channel error: spawn failed");
  });

  test("a relink confirmed in the dialog opens the set-up card once unlinked", async () => {
    const onWhatsAppRelink = vi.fn();
    const store = renderSection({ whatsappDone: true, whatsappAllowFrom: "+15551234567" }, { onWhatsAppRelink });
    fireEvent.click(screen.getByRole("button", { name: /WhatsApp/ }));
    fireEvent.click(button("Relink"));
    const dialog = await screen.findByRole("dialog", { name: "Relink WhatsApp?" });
    expect(within(dialog).getByText("This will disconnect the current session. You'll need to scan a new QR code.")).toBeTruthy();
    fireEvent.click(button("Yes, Relink", dialog));
    expect(onWhatsAppRelink).toHaveBeenCalledOnce();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    store.act({ type: "SET_WHATSAPP_RELINKING", relinking: true });
    store.act({ type: "RESET_CHANNEL", channel: "whatsapp" });
    store.act({ type: "SET_CHANNEL_RUNNING", channel: "whatsapp", running: true });
    expect(screen.getByRole("region", { name: "Set up WhatsApp" })).toBeTruthy();
  });
});

describe("Telegram set-up", () => {
  test("the token field masks the token and keeps the example visible", () => {
    const onLaunchTelegram = vi.fn();
    renderSection({}, { onLaunchTelegram });
    fireEvent.click(button("Set Up", screen.getByRole("group", { name: "Telegram" })));
    const field = screen.getByLabelText("Bot token") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(field.placeholder).toMatch(/^\d+:[A-Za-z]+$/);
    const connect = button("Connect") as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "42:secret" } });
    fireEvent.click(connect);
    expect(onLaunchTelegram).toHaveBeenCalledWith("42:secret");
  });

  test("verifying disables the field; a validated bot waits for and shows a pairing request", async () => {
    let settle: (() => void) | undefined;
    const onApproveTelegramPairing = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
    const store = renderSection({ telegramRunning: true, telegramToken: "42:secret" }, { onApproveTelegramPairing });
    expect((screen.getByLabelText("Bot token") as HTMLInputElement).disabled).toBe(true);
    expect(button("Verifying...")).toBeTruthy();

    store.act({ type: "SET_TELEGRAM_VALIDATED", validated: true });
    store.act({ type: "SET_CHANNEL_RUNNING", channel: "telegram", running: false });
    expect(screen.getByText("Bot token verified")).toBeTruthy();
    expect(screen.getByText("Checking for pairing requests...")).toBeTruthy();

    store.act({ type: "SET_TELEGRAM_PAIRING_REQUESTS", requests: [{ id: "987654321", code: "K7Q2XY" }] });
    expect(screen.getByText("Pairing request received")).toBeTruthy();
    expect(screen.getByText("987654321")).toBeTruthy();
    fireEvent.click(button("Approve"));
    expect(onApproveTelegramPairing).toHaveBeenCalledWith("K7Q2XY");
    expect((button("Approving...") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => settle?.());
    expect(button("Approve")).toBeTruthy();
  });
});

describe("connected Telegram", () => {
  const connected = {
    telegramDone: true,
    telegramAllowFrom: "100, 200",
    telegramPairingRequests: [{ id: "300", code: "AAA111" }],
  };
  const openEditor = () => {
    fireEvent.click(screen.getByRole("button", { name: /Telegram/ }));
    fireEvent.click(button("Edit"));
  };

  test("a failed approval shows its text under the requests and keeps the request", async () => {
    const onApproveTelegramPairing = vi.fn(async () => {
      throw new Error("No pending pairing request found for code: AAA111");
    });
    renderSection(connected, { onApproveTelegramPairing });
    openEditor();
    expect(screen.getByText("Pairing request from 300")).toBeTruthy();
    expect(screen.getByText("Code: AAA111")).toBeTruthy();
    fireEvent.click(button("Approve"));
    expect(await screen.findByText("No pending pairing request found for code: AAA111")).toBeTruthy();
    expect(screen.getByText("Pairing request from 300")).toBeTruthy();
  });

  test("approved senders join the working copy; removed ones stay out until they appear anew", () => {
    const onSaveAllowlist = vi.fn();
    const store = renderSection(connected, { onSaveAllowlist });
    openEditor();
    expect(store.state().editingAllowlist).toBe("telegram");
    fireEvent.click(button("Remove 200"));
    store.act({ type: "SET_TELEGRAM_ALLOW_FROM", allowFrom: "100, 200, 300" });
    expect(screen.queryByRole("button", { name: "Remove 200" })).toBeNull();
    expect(button("Remove 300")).toBeTruthy();
    fireEvent.click(button("Save"));
    expect(onSaveAllowlist).toHaveBeenCalledWith("telegram", "100, 300");
  });

  test("Save is disabled on an empty working copy; Cancel closes the editor", () => {
    const store = renderSection({ ...connected, telegramAllowFrom: "100" });
    openEditor();
    fireEvent.click(button("Remove 100"));
    expect((button("Save") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("None")).toBeTruthy();
    fireEvent.click(button("Cancel"));
    expect(store.state().editingAllowlist).toBe("");
  });

  test("Disconnect asks first, then logs the channel out", async () => {
    const onChannelLogout = vi.fn();
    const store = renderSection(connected, { onChannelLogout });
    fireEvent.click(screen.getByRole("button", { name: /Telegram/ }));
    fireEvent.click(button("Disconnect"));
    const dialog = await screen.findByRole("dialog", { name: "Disconnect Telegram?" });
    fireEvent.click(button("Keep Connected", dialog));
    expect(onChannelLogout).not.toHaveBeenCalled();
    fireEvent.click(button("Disconnect"));
    fireEvent.click(button("Yes, Disconnect", await screen.findByRole("dialog")));
    expect(onChannelLogout).toHaveBeenCalledWith("telegram");
    store.act({ type: "SET_CHANNEL_DISCONNECTING", channel: "telegram" });
    expect((button("Disconnecting...") as HTMLButtonElement).disabled).toBe(true);
  });
});
