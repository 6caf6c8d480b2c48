import { beforeEach, describe, expect, it } from "vitest";
import { withFakeBridge, type FakeAnswer, type FakeAnswerScript, type FakeBridgeControl } from "@/testing/fake-bridge";
import { testStore, type TestStore } from "@/testing/test-store";
import type { AppState } from "@/state/app-state";
import { ChannelFlows, isWhatsAppLinked } from "./channel-flows";
import { parsePairingListOutput } from "./pairing";
import { SetupSteps } from "./setup-steps";

const ok = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });
const fail = (output = "no") => ({ value: { command: "", output, exit_code: 1 } });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

let bridge: FakeBridgeControl;
let store: TestStore;
let flows: ChannelFlows;
let lines: string[];

function setUp(answers: Record<string, FakeAnswerScript> = {}, initial: Partial<AppState> = {}) {
  bridge = withFakeBridge({
    answers: { run_whatsapp_login: { value: null }, stop_whatsapp_login: { value: null }, enable_bundled_channel_plugins: ok(), ...answers },
  });
  store = testStore(initial);
  lines = [];
  const log = {
    log: (m: string) => void lines.push(`DEBUG ${m}`),
    info: (m: string) => void lines.push(`INFO ${m}`),
    warn: (m: string) => void lines.push(`WARN ${m}`),
    error: (m: string) => void lines.push(`ERROR ${m}`),
  };
  flows = new ChannelFlows(new SetupSteps({ dispatch: store.dispatch, getState: store.getState, log }));
}

const pairingJson = (...codes: string[]) =>
  JSON.stringify({ channel: "telegram", requests: codes.map((code, i) => ({ id: String(100 + i), code })) });

beforeEach(() => setUp());

describe("WhatsApp link detection", () => {
  it.each([
    ["\u2705 Linked!", true],
    ["WhatsApp Web Session Ready", true],
    ["device SUCCESSFULLY LINKED", true],
    ["Linked after restart", true],
    ["Scan this QR code", false],
    ["linked devices: 0", false],
  ])("%s", (chunk, linked) => expect(isWhatsAppLinked(chunk)).toBe(linked));
});

describe("WhatsApp login", () => {
  it("starts the login with the trimmed allow-list and connects on the linked text", async () => {
    await flows.runWhatsAppSetup(" +4911, +4922 ");
    expect(bridge.callsOf("run_whatsapp_login")).toEqual([{ allowFrom: "+4911, +4922" }]);
    expect([store.state.whatsappRunning, store.state.status]).toEqual([true, "Scan the QR code with your phone."]);
    flows.onWhatsAppOutput("QR ▄▄▄\n");
    flows.onWhatsAppOutput(42);
    flows.onWhatsAppOutput("Linked after restart\n");
    await settle();
    expect(store.state).toMatchObject({
      whatsappDone: true,
      whatsappRunning: false,
      status: "Channel connected successfully.",
      whatsappOutput: "QR ▄▄▄\nLinked after restart\n",
    });
    expect(bridge.callsOf("enable_bundled_channel_plugins")).toEqual([{ channels: ["whatsapp"] }]);

    // The login then exits non-zero: already handled, nothing changes.
    flows.onWhatsAppDone(1);
    expect(store.state.setupFailed).toBe(false);
    expect(store.state.whatsappDone).toBe(true);
    expect(lines).toContain("INFO whatsapp-done: exitCode=1 alreadyHandled=true");
    expect(bridge.callsOf("enable_bundled_channel_plugins")).toHaveLength(1);
  });

  it.each([
    ["answers a failure", fail("enable whatsapp: Error: config is locked"), "enable whatsapp: Error: config is locked"],
    ["is refused", { error: "Failed to read tidewell.json" }, "Failed to read tidewell.json"],
  ])("tells it when the plugin switch after the link %s", async (_, answer, why) => {
    setUp({ enable_bundled_channel_plugins: answer });
    await flows.runWhatsAppSetup("+4911");
    flows.onWhatsAppOutput("Linked after restart\n");
    await settle();
    await settle();
    expect([store.state.status, store.state.setupFailed]).toEqual([
      `WhatsApp is linked, but its plugin could not be switched on: ${why}`,
      true,
    ]);
    expect(store.state.whatsappDone).toBe(true);
  });

  it("keeps a plugin switch failure that comes after a sign-out from the next user", async () => {
    setUp({ enable_bundled_channel_plugins: { ...fail("locked"), delayMs: 30 } });
    await flows.runWhatsAppSetup("+4911");
    flows.onWhatsAppOutput("Linked after restart\n");
    flows.signedOut();
    store.dispatch({ type: "RESET_SETUP" });
    await new Promise((resolve) => setTimeout(resolve, 60));
    expect([store.state.status, store.state.setupFailed]).toEqual(["Ready to start setup.", false]);
  });

  it("counts a clean exit as linked and cycles the plugin once", async () => {
    await flows.runWhatsAppSetup("+4911");
    flows.onWhatsAppDone(0);
    flows.onWhatsAppOutput("successfully linked");
    await settle();
    expect(store.state.whatsappDone).toBe(true);
    expect(bridge.callsOf("stop_whatsapp_login")).toHaveLength(1);
    expect(bridge.callsOf("enable_bundled_channel_plugins")).toHaveLength(1);
    expect(lines).toContain("INFO restartGatewayOnce: killing login CLI + cycling WhatsApp plugin enabled");
  });

  it.each([
    ["a non-zero exit", () => flows.onWhatsAppDone(3), "Channel login exited. Check the output above and try again."],
    ["a non-number exit", () => flows.onWhatsAppDone("x"), "Channel login exited. Check the output above and try again."],
    ["an error event", () => flows.onWhatsAppError("socket closed"), "Channel error: socket closed"],
    ["an empty error event", () => flows.onWhatsAppError(null), "Channel error: Unknown error"],
  ])("fails on %s", async (_, event, status) => {
    await flows.runWhatsAppSetup("+4911");
    event();
    expect([store.state.status, store.state.setupFailed, store.state.whatsappRunning, store.state.whatsappDone]).toEqual([
      status,
      true,
      false,
      false,
    ]);
  });

  it("ignores events after a cancel, and the cancel stops the backend login", async () => {
    await flows.runWhatsAppSetup("+4911");
    flows.cancelChannelSetup("whatsapp");
    expect(bridge.callsOf("stop_whatsapp_login")).toHaveLength(1);
    flows.onWhatsAppOutput("\u2705 linked");
    flows.onWhatsAppDone(0);
    flows.onWhatsAppError("late");
    expect(store.state).toMatchObject({ whatsappDone: false, whatsappOutput: "", whatsappAllowFrom: "", status: "", setupFailed: false });
  });

  it("needs an allow-list and refuses a second login while one runs", async () => {
    await flows.runWhatsAppSetup("  ");
    await flows.runWhatsAppSetup("+1");
    await flows.runWhatsAppSetup("+2");
    expect(bridge.callsOf("run_whatsapp_login")).toEqual([{ allowFrom: "+1" }]);
  });

  it("relinks by logging out first, keeping the allow-list", async () => {
    setUp({ logout_channel: ok() }, { whatsappDone: true, whatsappAllowFrom: "+4911" });
    const relink = flows.runWhatsAppRelink();
    expect(store.state.whatsappRelinking).toBe(true);
    await relink;
    expect(bridge.callsOf("logout_channel")).toEqual([{ channel: "whatsapp" }]);
    expect(bridge.callsOf("run_whatsapp_login")).toEqual([{ allowFrom: "+4911" }]);
    expect(store.state).toMatchObject({
      whatsappDone: false,
      whatsappRunning: true,
      whatsappAllowFrom: "+4911",
      status: "Relinking \u2014 scan the QR code with your phone.",
    });
    flows.onWhatsAppOutput("\u2705");
    expect(lines).toContain("INFO WhatsApp linked detected (relink=true)");
    expect(store.state.whatsappRelinking).toBe(false);

    setUp({ logout_channel: fail("busy") }, { whatsappDone: true });
    await flows.runWhatsAppRelink();
    expect([store.state.status, store.state.whatsappRelinking]).toEqual(["Failed to unlink: busy", false]);
  });

  // Twins: a first link and a relink whose login fails to start both leave
  // nothing marked running under the red error.
  it.each([
    ["a first link", () => flows.runWhatsAppSetup("+4911"), "Failed to start channel login: spawn failed"],
    ["a relink", () => flows.runWhatsAppRelink(), "Error relinking: spawn failed"],
  ])("%s whose login fails to start clears its running marks", async (_name, start, status) => {
    setUp({ logout_channel: ok(), run_whatsapp_login: { error: "spawn failed" } }, { whatsappDone: true, whatsappAllowFrom: "+4911" });
    await start();
    expect([store.state.status, store.state.setupFailed, store.state.whatsappRunning, store.state.whatsappRelinking]).toEqual([
      status,
      true,
      false,
      false,
    ]);
  });
});

describe("Telegram", () => {
  it("verifies, adds and then validates the bot, logging both steps", async () => {
    setUp({ verify_telegram_token: ok("bot @kit_bot"), add_telegram_channel: ok("") });
    await flows.runTelegramSetup(" 123456789:AAH-abcdefghijklmnopqrstuvwxyz0123 ");
    expect(bridge.callsOf("add_telegram_channel")).toEqual([{ token: "123456789:AAH-abcdefghijklmnopqrstuvwxyz0123" }]);
    expect(store.state).toMatchObject({
      telegramValidated: true,
      telegramRunning: false,
      status: "Telegram configured. Send your bot a message to complete setup.",
    });
    expect(store.state.log).toBe("\n$ verify telegram token\nbot @kit_bot\n\n$ tidewell channels add --channel telegram\n(no output)\n");
  });

  it.each([
    [{ verify_telegram_token: fail() }, "Invalid bot token. Double-check the token from @BotFather."],
    [{ verify_telegram_token: ok(), add_telegram_channel: fail() }, "Telegram channel configuration failed. Check logs and try again."],
    [{ verify_telegram_token: { error: "offline" } }, "Failed to connect Telegram: offline"],
  ])("stops with its failure text (%#)", async (answers, status) => {
    setUp(answers);
    await flows.runTelegramSetup("tok");
    expect([store.state.status, store.state.setupFailed, store.state.telegramRunning, store.state.telegramValidated]).toEqual([
      status,
      true,
      false,
      false,
    ]);
  });

  // As the backend answers a token check: only Telegram refusing the token says it is wrong.
  const unreachable = (exit_code: number, why: string) => ({ value: { command: "GET", output: `Could not reach Telegram: ${why}`, exit_code } });
  it.each([
    ["refused (401/404)", { verify_telegram_token: { value: { command: "GET", output: "", exit_code: 22 } } }, "Invalid bot token. Double-check the token from @BotFather."],
    ["no name lookup", { verify_telegram_token: unreachable(6, "Could not resolve host: api.telegram.org") }, "Could not reach Telegram: Could not resolve host: api.telegram.org"],
    ["connection refused", { verify_telegram_token: unreachable(7, "Failed to connect") }, "Could not reach Telegram: Failed to connect"],
    ["time-out", { verify_telegram_token: unreachable(28, "no complete answer within 30 s") }, "Could not reach Telegram: no complete answer within 30 s"],
    [
      "unreachable at the add's own check",
      { verify_telegram_token: ok(), add_telegram_channel: { value: { command: "verify telegram token", output: "Could not reach Telegram: SSL connect error", exit_code: 1 } } },
      "Could not reach Telegram: SSL connect error",
    ],
  ])("a token check that got no verdict is not a bad token: %s", async (_name, answers, status) => {
    setUp(answers);
    await flows.runTelegramSetup("123:abc");
    expect([store.state.status, store.state.setupFailed, store.state.telegramValidated]).toEqual([status, true, false]);
  });

  it("never brings back a rejected pairing code, and approving connects", async () => {
    setUp({
      list_telegram_pairing: ok(`log line\n${pairingJson("AAA111", "BBB222")}\n> `),
      approve_telegram_pairing: ok(),
      check_telegram_configured: { value: { configured: true, allowFrom: "100" } },
    }, { telegramValidated: true });
    await flows.pollPairing();
    expect(store.state.telegramPairingRequests.map((r) => r.code)).toEqual(["AAA111", "BBB222"]);
    flows.rejectTelegramPairingRequest("BBB222");
    await flows.pollPairing();
    expect(store.state.telegramPairingRequests.map((r) => r.code)).toEqual(["AAA111"]);
    expect(bridge.callsOf("approve_telegram_pairing")).toEqual([]);

    expect(await flows.approveTelegramPairingRequest("AAA111")).toBeNull();
    expect(store.state).toMatchObject({ telegramDone: true, status: "Telegram connected!", telegramAllowFrom: "100" });
    expect(store.state.telegramPairingRequests).toEqual([]);
  });

  it("shows the approval's own failure text", async () => {
    setUp({ approve_telegram_pairing: [fail("No pending pairing request found for code: X"), fail(""), { error: "gone" }] });
    for (const expected of [
      "No pending pairing request found for code: X",
      "Failed to approve pairing request.",
      "Error approving pairing request: gone",
    ]) {
      expect(await flows.approveTelegramPairingRequest("X")).toBe(expected);
      expect([store.state.status, store.state.setupFailed]).toEqual([expected, true]);
    }
  });

  it("cancels by forgetting everything and logging the added channel out", async () => {
    setUp({ list_telegram_pairing: ok(pairingJson("AAA111")), logout_channel: ok() }, { telegramValidated: true, telegramToken: "t" });
    flows.rejectTelegramPairingRequest("AAA111");
    flows.cancelTelegramSetup();
    expect(bridge.callsOf("logout_channel")).toEqual([{ channel: "telegram" }]);
    expect(store.state).toMatchObject({ telegramValidated: false, telegramToken: "", telegramPairingRequests: [], status: "" });
    await flows.pollPairing();
    expect(bridge.callsOf("list_telegram_pairing")).toEqual([]);
  });
});

describe("a Telegram set-up left while it runs", () => {
  const later = (answer: FakeAnswer, delayMs = 20): FakeAnswer => ({ ...answer, delayMs });
  const wait = () => new Promise((resolve) => setTimeout(resolve, 60));

  it.each([
    ["cancelled while the token is checked", "verify", "cancel", [], []],
    ["cancelled while the channel is added", "add", "cancel", [{ token: "123:abc" }], [{ channel: "telegram" }]],
    ["signed out while the token is checked", "verify", "sign-out", [], []],
    ["signed out while the channel is added", "add", "sign-out", [{ token: "123:abc" }], [{ channel: "telegram" }]],
  ])("%s: nothing of it is left", async (_name, slow, leave, added, loggedOut) => {
    setUp({
      verify_telegram_token: slow === "verify" ? later(ok()) : ok(),
      add_telegram_channel: slow === "add" ? later(ok()) : ok(),
      logout_channel: ok(),
      list_telegram_pairing: ok(pairingJson("AAA111")),
    });
    const run = flows.runTelegramSetup("123:abc");
    await new Promise((resolve) => setTimeout(resolve, 5));
    if (leave === "cancel") flows.cancelTelegramSetup();
    else flows.signedOut();
    await run;
    await wait();
    expect(bridge.callsOf("add_telegram_channel")).toEqual(added);
    expect(bridge.callsOf("logout_channel")).toEqual(loggedOut);
    expect(store.state).toMatchObject({ telegramValidated: false, telegramRunning: false });
    expect(store.state.status).not.toMatch(/Telegram configured/);
  });

  it("a set-up cancelled and started again keeps the channel the new one added", async () => {
    setUp({
      verify_telegram_token: ok(),
      add_telegram_channel: [later(ok(), 80), later(ok(), 10)],
      logout_channel: ok(),
    });
    const first = flows.runTelegramSetup("123:abc");
    await new Promise((resolve) => setTimeout(resolve, 5));
    flows.cancelTelegramSetup();
    await flows.runTelegramSetup("123:abc");
    await first;
    await wait();
    expect(bridge.callsOf("add_telegram_channel")).toHaveLength(2);
    expect(bridge.callsOf("logout_channel")).toEqual([]);
    expect(store.state).toMatchObject({ telegramValidated: true, status: "Telegram configured. Send your bot a message to complete setup." });
  });

  it("a set-up started after a cancel adds its channel only once the cancel's log-out has ended", async () => {
    const order: string[] = [];
    setUp({
      verify_telegram_token: ok(),
      add_telegram_channel: { handler: () => (order.push("add"), { command: "", output: "", exit_code: 0 }) },
      logout_channel: { handler: () => (order.push("logout"), { command: "", output: "", exit_code: 0 }), delayMs: 40 },
    }, { telegramValidated: true });
    flows.cancelTelegramSetup();
    await flows.runTelegramSetup("456:def");
    expect(order).toEqual(["logout", "add"]);
    expect(store.state).toMatchObject({ telegramValidated: true });
  });

  it("polls again for a channel the settings find configured after a cancel", async () => {
    setUp({
      list_telegram_pairing: ok(pairingJson("AAA111")),
      check_telegram_configured: { value: { configured: true, allowFrom: "" } },
    });
    flows.cancelTelegramSetup();
    await flows.checkConnectedChannels(() => true);
    await flows.pollPairing();
    expect(bridge.callsOf("list_telegram_pairing")).toHaveLength(2);
    expect(store.state.telegramPairingRequests.map((r) => r.code)).toEqual(["AAA111"]);
  });
});

describe("a WhatsApp login cancelled and started again", () => {
  it.each([
    ["ends with done", (f: ChannelFlows) => f.onWhatsAppDone(1)],
    ["ends with an error", (f: ChannelFlows) => f.onWhatsAppError("Process error: gone")],
  ])("the stopped login's late end (%s) is not the new login's", async (_name, lateEnd) => {
    await flows.runWhatsAppSetup("+15551234567");
    flows.cancelWhatsAppSetup();
    await flows.runWhatsAppSetup("+15557654321");
    lateEnd(flows);
    expect([store.state.whatsappRunning, store.state.setupFailed, store.state.status]).toEqual([true, false, "Scan the QR code with your phone."]);
    flows.onWhatsAppDone(0);
    expect([store.state.whatsappRunning, store.state.whatsappDone, store.state.status]).toEqual([false, true, "Channel connected successfully."]);
  });
});

describe("a sign-out during a WhatsApp login", () => {
  it("stops the login, and what it says afterwards reaches nobody", async () => {
    await flows.runWhatsAppSetup("+15551234567");
    flows.signedOut();
    expect(bridge.callsOf("stop_whatsapp_login")).toHaveLength(1);
    flows.onWhatsAppOutput("Linked after restart\n");
    flows.onWhatsAppDone(0);
    await settle();
    expect(store.state.whatsappDone).toBe(false);
    expect(bridge.callsOf("enable_bundled_channel_plugins")).toEqual([]);
    // Nothing running: a sign-out stops nothing.
    flows.signedOut();
    expect(bridge.callsOf("stop_whatsapp_login")).toHaveLength(1);
  });
});

describe("pairing list output", () => {
  const log = { log: () => undefined, info: () => undefined, warn: () => undefined, error: (m: string) => void lines.push(m) };
  it.each([
    ["noise around the object", `\u001b[33m[plugins] loaded\u001b[0m\n${pairingJson("K7Q2")}\nDone.\n$ `, ["K7Q2"]],
    ["braces inside strings", `{"requests":[{"id":"1","code":"A}B","meta":{"n":"{x"}}]} trailing }`, ["A}B"]],
    ["a bell inside the JSON", `{"requests":[{"id":"1",\u0007"code":"Z9"}]}`, ["Z9"]],
    ["no object", "No pending telegram pairing requests.", []],
    ["no requests key", `{"channel":"telegram"}`, []],
    ["an object that never closes", `{"requests":[{"id":"1"`, []],
  ])("%s", (_, text, codes) => {
    expect(parsePairingListOutput(text, log).map((r) => r.code)).toEqual(codes);
  });

  it("logs bad JSON and yields nothing", () => {
    expect(parsePairingListOutput("x {requests: [1,]} y", log)).toEqual([]);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(
      /^parsePairingListOutput: JSON\.parse failed: .+\njsonStr_len=16\njsonStr_last50="\{requests: \[1,\]\}"$/s,
    );
  });
});

describe("allow-lists, log-out and the settings check", () => {
  it("saves an allow-list into the channel's field and closes the editor", async () => {
    setUp({ set_channel_allowlist: [ok(), fail("bad number"), { error: "x" }] }, { editingAllowlist: "telegram" });
    await flows.saveChannelAllowlist("telegram", "1, 2");
    expect(store.state).toMatchObject({ editingAllowlist: "", telegramAllowFrom: "1, 2", status: "Allowlist updated.", setupFailed: false });
    await flows.saveChannelAllowlist("whatsapp", "+1");
    expect(store.state.status).toBe("Failed to update allowlist: bad number");
    await flows.saveChannelAllowlist("whatsapp", "+1");
    expect(store.state.status).toBe("Error updating allowlist: x");
  });

  it("logs out by resetting the channel and restarting the gateway in the background", async () => {
    setUp(
      { logout_channel: [ok(), fail("locked")], restart_tidewell_gateway: { error: "ignored" } },
      { whatsappDone: true, whatsappAllowFrom: "+1", whatsappOutput: "qr" },
    );
    await flows.runChannelLogout("whatsapp");
    await settle();
    expect(store.state).toMatchObject({ whatsappDone: false, whatsappAllowFrom: "", whatsappOutput: "", channelDisconnecting: "" });
    expect(bridge.callsOf("restart_tidewell_gateway")).toHaveLength(1);
    await flows.runChannelLogout("telegram");
    expect([store.state.status, store.state.channelDisconnecting]).toEqual(["Failed to disconnect telegram. locked", ""]);
  });

  it("reads which channels are connected, dropping a Telegram answer that comes too late", async () => {
    setUp({
      check_whatsapp_linked: { value: { linked: true, allowFrom: "+1" } },
      check_telegram_configured: { value: { configured: true, allowFrom: "" } },
      list_telegram_pairing: ok(pairingJson("P1")),
    });
    await flows.checkConnectedChannels(() => true);
    expect(store.state).toMatchObject({ whatsappDone: true, whatsappAllowFrom: "+1", telegramValidated: true });
    expect(store.state.telegramPairingRequests.map((r) => r.code)).toEqual(["P1"]);

    setUp({
      check_whatsapp_linked: { value: { linked: true, allowFrom: "" } },
      check_telegram_configured: { value: { configured: true, allowFrom: "42" } },
    });
    await flows.checkConnectedChannels(() => false);
    expect(store.state).toMatchObject({ whatsappDone: true, telegramDone: false, telegramAllowFrom: "" });
  });
});
