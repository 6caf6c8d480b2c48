// Loaded on demand: only the update check and the bug report ask for the
// version, so it stays out of the start-up chunk.
import { shellBridge } from "./bridge";

export async function readShellAppVersion(): Promise<string> {
  const bridge = shellBridge();
  if (!bridge) throw "Shell bridge not present";
  return bridge.appVersion();
}
