// Runs the instance heartbeat for as long as the store holds an account token.

import { useEffect } from "react";
import { createLogger, getTunnelUrl } from "@/lib/backend";
import { useAppStore } from "@/state";
import { InstanceHeartbeat, accountHeartbeatDeps } from "./instance-heartbeat";

const log = createLogger("heartbeat", "use-instance-heartbeat.ts");

export function useInstanceHeartbeat(): void {
  const { state } = useAppStore();
  const token = state.authSession?.token ?? null;
  useEffect(() => {
    if (!token) return;
    const beat = new InstanceHeartbeat(token, accountHeartbeatDeps(() => getTunnelUrl<string | null>(), log));
    return () => beat.stop();
  }, [token]);
}
