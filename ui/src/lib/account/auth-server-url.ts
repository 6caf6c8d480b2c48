// The one account-service address of the page. In the window the shell hands
// the page the address the backend itself uses (read at run time), so the
// page and the backend always talk to the same service; the build-time
// setting serves only where there is no window (browser mode).

import { shellBridge } from "@/lib/backend/bridge";
import { AUTH_SERVER_URL } from "@/lib/build-settings";

export function authServerUrl(): string {
  const fromShell = shellBridge()?.authServerUrl;
  return typeof fromShell === "string" && fromShell !== "" ? fromShell : AUTH_SERVER_URL;
}
