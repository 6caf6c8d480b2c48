// Starts the stand-in gateway (built by the native build) on a free loopback
// port of a temporary HOME, for tests that speak the real protocol to it.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";

export interface GatewayStandin {
  baseUrl: string;
  port: number;
  pid: number;
  token: string | null;
  home: string;
  /** A control route of the stand-in ("/__standin/<route>"). */
  control<T = any>(route: string, body?: unknown): Promise<T>;
  stop(): void;
}

export function gatewayStandinPath(): string {
  const buildDir = process.env.MOSSLING_BUILD_DIR ?? path.resolve(__dirname, "../../../build");
  return path.join(buildDir, "standins/tidewell/tidewell");
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export interface StandinOptions {
  /** `gateway.auth.token` of the config; null starts it with no credential (auth mode "none"). */
  token?: string | null;
}

const LISTEN_MS = 10_000;

/**
 * Spawns a program and waits for its "listening" line; answers the child and
 * the line's match, or rejects with what it printed when it exits first.
 */
export function spawnListening(
  program: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  listening: RegExp,
): Promise<{ child: ChildProcess; match: RegExpMatchArray }> {
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    let seen = "";
    // A program that never says it listens is stopped, not left behind.
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`${path.basename(program)} did not start listening within ${LISTEN_MS} ms: ${seen}`));
    }, LISTEN_MS);
    const note = (chunk: Buffer) => {
      seen += chunk.toString();
      const match = listening.exec(seen);
      if (!match) return;
      clearTimeout(timer);
      resolve({ child, match });
    };
    child.stdout!.on("data", note);
    child.stderr!.on("data", note);
    child.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${path.basename(program)} exited (${code}): ${seen}`));
    });
  });
}

export async function startGatewayStandin(knobs: Record<string, string> = {}, options: StandinOptions = {}): Promise<GatewayStandin> {
  const program = gatewayStandinPath();
  if (!existsSync(program)) {
    throw new Error(`the stand-in gateway is not built (looked for ${program}); run scripts/build first`);
  }
  const home = mkdtempSync(path.join(tmpdir(), "mossling-gateway-"));
  const token = options.token === undefined ? "standin-shared-token" : options.token;
  mkdirSync(path.join(home, ".tidewell"), { recursive: true });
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
  // A free port can be taken by someone else before the gateway binds it; one
  // more try with another port settles that race.
  let child: ChildProcess | undefined;
  let port = 0;
  for (let attempt = 0; !child; attempt++) {
    port = await freePort();
    const gateway = token === null ? { port } : { port, auth: { token } };
    writeFileSync(path.join(home, ".tidewell", "tidewell.json"), JSON.stringify({ gateway }));
    try {
      ({ child } = await spawnListening(program, ["gateway"], env, new RegExp(`listening on ws://127\\.0\\.0\\.1:${port}\\b`)));
    } catch (error) {
      if (attempt > 0 || !/already in use/.test(String(error))) {
        rmSync(home, { recursive: true, force: true });
        throw error;
      }
    }
  }
  child.stdout!.resume();
  child.stderr!.resume();
  const baseUrl = `http://127.0.0.1:${port}`;
  return {
    baseUrl,
    port,
    pid: child.pid!,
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
