// Keeps this machine registered with the account service under its public
// tunnel address while a user is signed in, so the user's phone can find the
// local proxy server through the account.

import { registerInstance, unregisterInstance, PROXY_PORT } from "@/lib/account/account-client";
import type { Logger } from "@/lib/backend";

export const TUNNEL_CHECK_MS = 30_000;
export const HEARTBEAT_MS = 60_000;
export const DEVICE_NAME = "Mac";

export interface HeartbeatDeps {
  getTunnelUrl(): Promise<string | null>;
  register(token: string, tunnelUrl: string): Promise<void>;
  unregister(token: string): Promise<void>;
  log: Pick<Logger, "info" | "warn">;
}

export const accountHeartbeatDeps = (getTunnelUrl: () => Promise<string | null>, log: HeartbeatDeps["log"]) => ({
  getTunnelUrl,
  register: (token: string, url: string) => registerInstance(token, url, DEVICE_NAME, PROXY_PORT),
  unregister: (token: string) => unregisterInstance(token),
  log,
});

/** One signed-in stretch: from a token's arrival to its departure. */
export class InstanceHeartbeat {
  private tunnelTimer: ReturnType<typeof setInterval> | null = null;
  private beatTimer: ReturnType<typeof setInterval> | null = null;
  private registeredUrl: string | null = null;
  private stopped = false;

  constructor(
    private readonly token: string,
    private readonly deps: HeartbeatDeps,
  ) {
    void this.checkTunnel();
    this.tunnelTimer = setInterval(() => void this.checkTunnel(), TUNNEL_CHECK_MS);
  }

  /** Ends the stretch: all timers stop and the machine is unregistered once. */
  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.tunnelTimer !== null) clearInterval(this.tunnelTimer);
    this.stopBeat();
    this.deps.unregister(this.token).catch(() => undefined);
  }

  private stopBeat(): void {
    if (this.beatTimer !== null) clearInterval(this.beatTimer);
    this.beatTimer = null;
    this.registeredUrl = null;
  }

  private async checkTunnel(): Promise<void> {
    let url: string | null;
    try {
      url = await this.deps.getTunnelUrl();
    } catch {
      return;
    }
    if (this.stopped) return;
    if (!url) {
      this.stopBeat();
      return;
    }
    if (url === this.registeredUrl && this.beatTimer !== null) return;
    this.stopBeat();
    this.registeredUrl = url;
    this.deps.log.info(`Starting heartbeat for ${url}`);
    this.deps.register(this.token, url).catch((error) => this.deps.log.warn(`Initial registration failed: ${message(error)}`));
    this.beatTimer = setInterval(() => {
      this.deps.register(this.token, url).catch((error) => this.deps.log.warn(`Heartbeat failed: ${message(error)}`));
    }, HEARTBEAT_MS);
  }
}

function message(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
