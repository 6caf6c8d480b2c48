// Starts the stand-in account service (built by the native build) for tests
// that talk to it over real HTTP.

import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";

export interface AccountStandin {
  url: string;
  stop(): void;
}

export function accountStandinPath(): string {
  const buildDir = process.env.MOSSLING_BUILD_DIR ?? path.resolve(__dirname, "../../../build");
  return path.join(buildDir, "standins/account/mossling-account");
}

export async function startAccountStandin(env: Record<string, string> = {}): Promise<AccountStandin> {
  const program = accountStandinPath();
  if (!existsSync(program)) {
    throw new Error(`the stand-in account service is not built (looked for ${program}); run scripts/build first`);
  }
  const child: ChildProcess = spawn(program, ["--port", "0"], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise<string>((resolve, reject) => {
    let seen = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /^listening on (\S+)$/m.exec(seen);
      if (match) resolve(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`the stand-in account service exited (${code}): ${seen}`)));
  });
  return { url, stop: () => void child.kill("SIGKILL") };
}
