// Starts the stand-in gateway (built by the native build) on a free loopback
// port of a temporary HOME, for tests that speak the real protocol to it.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export interface GatewayStandin {
  baseUrl: string;
  token: string;
  home: string;
  /** A control route of the stand-in ("/__standin/<route>"). */
  control<T = any>(route: string, body?: unknown): Promise<T>;
  stop(): void;
}

export function gatewayStandinPath(): string {
  const buildDir = process.env.MOSSLING_BUILD_DIR ?? path.resolve(__dirname, "../../../build");
  return path.join(buildDir, "test-runtimes/node/bin/tidewell");
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export async function startGatewayStandin(knobs: Record<string, string> = {}): Promise<GatewayStandin> {
  const program = gatewayStandinPath();
  if (!existsSync(program)) {
    throw new Error(`the stand-in gateway is not built (looked for ${program}); run scripts/build first`);
  }
  const home = mkdtempSync(path.join(tmpdir(), "mossling-gateway-"));
  const token = "standin-shared-token";
  const port = await freePort();
  mkdirSync(path.join(home, ".tidewell"), { recursive: true });
  writeFileSync(path.join(home, ".tidewell", "tidewell.json"), JSON.stringify({ gateway: { port, auth: { token } } }));
  const env: Record<string, string | undefined> = {
    ...process.env,
    HOME: home,
    TMPDIR: home,
    TIDEWELL_STATE_DIR: undefined,
    TIDEWELL_GATEWAY_TOKEN: undefined,
    TIDEWELL_GATEWAY_PASSWORD: undefined,
    TIDEWELL_FAKE_CONTROL_ROUTES: "1",
    TIDEWELL_FAKE_WS_TICK_MS: "0",
    TIDEWELL_FAKE_LOG: "home",
    ...knobs,
  };
  const child: ChildProcess = spawn(program, ["gateway"], { env, stdio: ["ignore", "pipe", "inherit"] });
  await new Promise<void>((resolve, reject) => {
    let seen = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      seen += chunk.toString();
      if (seen.includes(`listening on ws://127.0.0.1:${port}`)) resolve();
    });
    child.on("exit", (code) => reject(new Error(`the stand-in gateway exited (${code}): ${seen}`)));
  });
  child.stdout!.resume();
  const baseUrl = `http://127.0.0.1:${port}`;
  return {
    baseUrl,
    token,
    home,
    async control(route, body) {
      const response = await fetch(`${baseUrl}/__standin/${route}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`control ${route}: HTTP ${response.status} ${await response.text()}`);
      return response.json();
    },
    stop() {
      child.kill("SIGKILL");
      rmSync(home, { recursive: true, force: true });
    },
  };
}
