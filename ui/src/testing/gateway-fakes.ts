// Helpers for tests of the gateway clients under fake timers: signing runs on
// the platform's crypto, which settles on real I/O, not on the fake clock.

import { vi } from "vitest";
import { FakeSocket } from "./fake-websocket";

const realImmediate = globalThis.setImmediate;

/** Waits (on real I/O turns, not fake time) until `condition` holds. */
export async function until(condition: () => boolean, what = "condition"): Promise<void> {
  // `performance.now` keeps real time while the tests fake the clock; a busy
  // machine may take a while to sign.
  const deadline = performance.now() + 10_000;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => realImmediate(resolve));
  }
}

export const CHALLENGE = { type: "event", event: "connect.challenge", payload: { nonce: " n-1 ", ts: 1 } };

/** Opens the socket, sends the challenge and waits for the connect request. */
export async function openAndChallenge(socket: FakeSocket): Promise<Record<string, any>> {
  socket.open();
  socket.receive(CHALLENGE);
  await until(() => socket.requests("connect").length === 1, "the connect request");
  return socket.requests("connect")[0];
}

export async function handshake(socket: FakeSocket, auth?: unknown): Promise<Record<string, any>> {
  const request = await openAndChallenge(socket);
  socket.answer("connect", { payload: { protocol: 3, ...(auth !== undefined && { auth }) } });
  return request;
}

/** Browser-mode log lines go to the console; tests keep it quiet. */
export function quietConsole(): void {
  for (const level of ["debug", "info", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
}
