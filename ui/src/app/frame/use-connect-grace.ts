import { useEffect, useState } from "react";
import { CONNECT_GRACE_MS } from "../setup/wizard";

/**
 * True once the wizard has waited long enough for the gateway: 15 s after the
 * install finished without a connection. False while connected.
 */
export function useConnectGrace(connected: boolean, installDone: boolean): boolean {
  const [over, setOver] = useState(false);
  useEffect(() => {
    setOver(false);
    if (connected || !installDone) return;
    const timer = setTimeout(() => setOver(true), CONNECT_GRACE_MS);
    return () => clearTimeout(timer);
  }, [connected, installDone]);
  return over;
}
