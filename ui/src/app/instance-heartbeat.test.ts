import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FAKE_ACCOUNT_URL, installFakeAccount, type FakeAccount } from "@/testing/fake-account";
import { withFakeBridge } from "@/testing/fake-bridge";
import { HEARTBEAT_MS, InstanceHeartbeat, TUNNEL_CHECK_MS, accountHeartbeatDeps } from "./instance-heartbeat";

let account: FakeAccount;
let tunnel: string | null;
let lines: string[];
const registrations = () => account.callsTo("/api/instances/register");

function start(token = "owner-token") {
  const log = { info: (m: string) => lines.push(`INFO ${m}`), warn: (m: string) => lines.push(`WARN ${m}`) };
  return new InstanceHeartbeat(token, accountHeartbeatDeps(async () => tunnel, log));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
  withFakeBridge({ authServerUrl: FAKE_ACCOUNT_URL });
  account = installFakeAccount();
  tunnel = null;
  lines = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("instance heartbeat", () => {
  it("registers within one tunnel check of the tunnel's appearance, then every minute", async () => {
    const beat = start();
    await vi.advanceTimersByTimeAsync(2 * 60_000);
    expect(registrations()).toEqual([]);
    tunnel = "https://calm-river-42.example";
    await vi.advanceTimersByTimeAsync(TUNNEL_CHECK_MS);
    expect(registrations()).toHaveLength(1);
    expect(registrations()[0]).toMatchObject({
      method: "POST",
      authorization: "Bearer owner-token",
      body: { tunnelUrl: tunnel, deviceName: "Mac", proxyPort: 18800 },
    });
    expect(lines).toContain(`INFO Starting heartbeat for ${tunnel}`);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(registrations()).toHaveLength(2);
    beat.stop();
  });

  it("re-registers at once when the URL changes, and stops beating without a DELETE when it goes", async () => {
    tunnel = "https://one.example";
    const beat = start();
    await vi.advanceTimersByTimeAsync(0);
    tunnel = "https://two.example";
    await vi.advanceTimersByTimeAsync(TUNNEL_CHECK_MS);
    expect(registrations().map((c) => (c.body as { tunnelUrl: string }).tunnelUrl)).toEqual([
      "https://one.example",
      "https://two.example",
    ]);
    tunnel = null;
    await vi.advanceTimersByTimeAsync(TUNNEL_CHECK_MS + HEARTBEAT_MS * 2);
    expect(registrations().filter((c) => c.method === "POST")).toHaveLength(2);
    expect(registrations().filter((c) => c.method === "DELETE")).toHaveLength(0);
    beat.stop();
  });

  it("sends exactly one DELETE with the old token on sign-out and then nothing", async () => {
    tunnel = "https://one.example";
    const beat = start("owner-token");
    await vi.advanceTimersByTimeAsync(0);
    beat.stop();
    beat.stop();
    const count = account.calls.length;
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS * 3);
    const deletes = registrations().filter((c) => c.method === "DELETE");
    expect(deletes).toEqual([expect.objectContaining({ authorization: "Bearer owner-token" })]);
    expect(account.calls.length).toBe(count);
  });

  it("keeps beating after failed registrations, logging each", async () => {
    account.registerStatus = 503;
    tunnel = "https://one.example";
    const beat = start();
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(lines).toContain("WARN Initial registration failed: registration refused");
    expect(lines).toContain("WARN Heartbeat failed: registration refused");
    account.registerStatus = 200;
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(registrations().filter((c) => c.method === "POST")).toHaveLength(3);
    beat.stop();
  });
});
