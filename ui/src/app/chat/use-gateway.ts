// The gateway side of the chat controller: the page's one gateway client,
// connected while the page is active and has settings, the run tracking over
// it, the counters the page's other views follow, and fresh settings after an
// authentication rejection.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createLogger, errorText, getTidewellChatConfig, isShellPresent } from "@/lib/backend";
import {
  GatewayClient,
  refusedGatewayUrl,
  gatewayUrl,
  watchCronEvents,
  type GatewaySettings,
  type GatewayState,
} from "@/lib/gateway";
import { openWebSocket, type SocketFactory } from "@/lib/gateway/protocol";
import type { AppAction, AppState, ChatMessage } from "@/state";
import { RunTracker } from "./run-tracker";

const log = createLogger("gateway", "use-gateway");

export const GATEWAY_TIMING = {
  probeTimeoutMs: 2_000,
  refreshSpacingMs: 5_000,
  maxRefreshes: 3,
  /** While a run streams, session activity from its events raises the counter at most this often. */
  activityCoalesceMs: 500,
};

export interface GatewayInputs {
  settings: GatewaySettings | null;
  /** Stores fresh settings read after an authentication rejection. */
  onSettings(settings: GatewaySettings): void;
  active: boolean;
  getState(): AppState;
  dispatch(action: AppAction): void;
  /** The history reload of the page's history sync; settles with the loaded messages, or null. */
  reloadHistory(reason: string, generation?: number): Promise<ChatMessage[] | null> | void;
  sessionKey: string;
  activeChatId: string;
  createSocket?: SocketFactory;
}

const AUTH_REJECTION = /token_mismatch|unauthorized/i;

/** Opens a plain socket to see whether anything answers (browser mode only). */
function probeGateway(url: string, onReachable: () => void, createSocket: SocketFactory): () => void {
  let done = false;
  const socket = createSocket(url);
  const finish = () => {
    done = true;
    clearTimeout(timer);
    try {
      socket.close();
    } catch {
      // Already closed.
    }
  };
  const timer = setTimeout(() => {
    if (done) return;
    log.info("Gateway probe timed out, skipping connection");
    finish();
  }, GATEWAY_TIMING.probeTimeoutMs);
  socket.onopen = () => {
    if (done) return;
    finish();
    onReachable();
  };
  socket.onerror = () => {
    if (done) return;
    log.info("Gateway not reachable in browser mode, skipping connection");
    finish();
  };
  return () => {
    if (!done) finish();
  };
}

export function useGateway(inputs: GatewayInputs) {
  const latest = useRef(inputs);
  latest.current = inputs;
  const createSocket = inputs.createSocket ?? openWebSocket;

  const [gatewayState, setGatewayState] = useState<GatewayState>("disconnected");
  const [sessionActivityCounter, setSessionActivity] = useState(0);
  const [cronEventCounter, setCronEvents] = useState(0);

  const client = useMemo(() => {
    log.info("GatewayClient created");
    return new GatewayClient(createSocket);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const activityTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const raiseActivityNow = useCallback(() => setSessionActivity((n) => n + 1), []);
  // A stream sends many events a second; the session list and the background
  // runs follow at most every half second, with one last raise after the burst.
  const raiseActivitySoon = useCallback(() => {
    if (activityTimer.current !== null) return;
    activityTimer.current = setTimeout(() => {
      activityTimer.current = null;
      raiseActivityNow();
    }, GATEWAY_TIMING.activityCoalesceMs);
  }, [raiseActivityNow]);

  const tracker = useMemo(
    () =>
      new RunTracker({
        getState: () => latest.current.getState(),
        dispatch: (action) => latest.current.dispatch(action),
        client: () => client,
        reloadHistory: (reason, generation) => latest.current.reloadHistory(reason, generation),
        onSessionActivity: raiseActivitySoon,
      }),
    [client, raiseActivitySoon],
  );

  const refresh = useRef({ running: false, startedAt: -Infinity, count: 0 });

  useEffect(() => {
    const offs = [
      client.onEvent((name, payload) => tracker.handleEvent(name, payload)),
      client.onGap(() => tracker.handleGap()),
      client.onStateChange((next) => {
        setGatewayState(next);
        tracker.handleStateChange(next);
        if (next === "connected") {
          refresh.current.count = 0;
          raiseActivityNow();
        }
      }),
      watchCronEvents(client, () => setCronEvents((n) => n + 1)),
    ];
    return () => {
      for (const off of offs) off();
    };
  }, [client, tracker, raiseActivityNow]);

  useEffect(
    () => () => {
      tracker.dispose();
      client.dispose();
      if (activityTimer.current !== null) clearTimeout(activityTimer.current);
    },
    [client, tracker],
  );

  const connectNow = useCallback(() => {
    const { settings, active } = latest.current;
    if (active && settings) client.connect(settings);
    else client.disconnect();
  }, [client]);

  // Asked by the client when the gateway refused our credentials.
  useEffect(
    () =>
      client.onConnectRejected(({ message }) => {
        if (!AUTH_REJECTION.test(message)) return false;
        const r = refresh.current;
        const now = Date.now();
        if (r.running || now - r.startedAt < GATEWAY_TIMING.refreshSpacingMs) return false;
        if (r.count >= GATEWAY_TIMING.maxRefreshes) {
          log.warn("Config refresh max retries reached — falling back to reconnect");
          return false;
        }
        r.count += 1;
        r.running = true;
        r.startedAt = now;
        log.info("Refreshing gateway config due to auth rejection");
        getTidewellChatConfig<GatewaySettings>()
          .then(
            (fresh) => latest.current.onSettings(fresh),
            (error) => log.warn(`Config refresh failed: ${errorText(error)}`),
          )
          .finally(() => {
            r.running = false;
            // Settings that did not change still deserve a new attempt.
            setTimeout(connectNow, 0);
          });
        return true;
      }),
    [client, connectNow],
  );

  const settings = inputs.settings;
  const connectionKey = settings ? `${settings.base_url}|${settings.token ?? ""}` : "";
  useEffect(() => {
    if (!inputs.active || !settings) {
      client.disconnect();
      return;
    }
    const url = gatewayUrl(settings.base_url);
    if (isShellPresent() || refusedGatewayUrl(url) !== null) {
      client.connect(settings);
      return;
    }
    return probeGateway(url, () => client.connect(settings), createSocket);
  }, [inputs.active, connectionKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // The active chat's history follows every change of connection and chat.
  useEffect(() => {
    if (gatewayState === "connected") latest.current.reloadHistory("on-connect-or-session-change");
  }, [gatewayState, inputs.sessionKey, inputs.activeChatId]);

  const sendChatMessage = useCallback(
    (message: string, attachments?: unknown[], target?: Parameters<RunTracker["sendChatMessage"]>[2]) =>
      tracker.sendChatMessage(message, attachments, target),
    [tracker],
  );
  const abortChat = useCallback(() => tracker.abortChat(), [tracker]);
  const run = useCallback(() => tracker.run(), [tracker]);

  return { client, tracker, gatewayState, sessionActivityCounter, cronEventCounter, sendChatMessage, abortChat, run };
}
