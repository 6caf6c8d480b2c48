// The chat benchmark's page: a chat of many history entries shown by the chat
// view, or the same entries as plain text in the same list, a chat of the
// replies that once took the page down, and a reply streamed by the stand-in
// gateway into the open chat at a fixed rate.

import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import { ChatView, useChatController } from "@/app/chat";
import type { GatewaySettings } from "@/lib/gateway";
import { AppStoreProvider, appReducer, createInitialState, useAppStore, type AppState, type ChatMessage } from "@/state";
import { fixtureHistory, HOSTILE_REPLIES } from "../e2e/chat-fixture";

declare global {
  interface Window {
    benchResult?: Record<string, number>;
  }
}

const params = new URLSearchParams(location.search);
const mode = params.get("mode") ?? "markdown";
const count = Number(params.get("n") ?? "1000");
const hostile = HOSTILE_REPLIES.flatMap((text, i) => [
  { role: "user", text: `question ${i}`, timestamp: i * 2 },
  { role: "assistant", text, timestamp: i * 2 + 1 },
]);
const messages: ChatMessage[] = (mode === "hostile" ? hostile : fixtureHistory(count)).map((e) => ({
  role: e.role as "user" | "assistant",
  text: e.text,
  timestamp: e.timestamp,
}));

function seeded(): AppState {
  const state = { ...createInitialState(), appMode: "app" as const };
  return appReducer(state, { type: "SET_CHAT_MESSAGES", chatId: "main", messages, generation: 0 });
}

function PlainList() {
  return (
    <section className="relative flex h-full min-h-0 flex-1 flex-col bg-white">
      <div className="h-full overflow-y-auto px-4 py-4">
        <div className="flex flex-col gap-4">
          {messages.map((m, i) => (
            <div key={i} className={m.role === "user" ? "flex justify-end" : "flex justify-start"}>
              <article className="max-w-[90%] rounded-2xl bg-zinc-100 px-4 py-2.5 text-sm whitespace-pre-wrap">{m.text}</article>
            </div>
          ))}
        </div>
      </div>
    </section>
  );
}

/**
 * The reply streamed by the stand-in gateway through the page's own chat
 * controller (gateway client, run tracking, sending chain) into the chat
 * view: when the final arrives, how long until its last word shows, and the
 * page's largest timer lag meanwhile (how long input would wait).
 */
function Streaming({ settings, lastWord }: { settings: GatewaySettings; lastWord: string }) {
  const { dispatch } = useAppStore();
  const chat = useChatController({ settings, onSettings: () => {} });
  useEffect(() => dispatch({ type: "SET_MODE", mode: "app" }), [dispatch]);
  window.benchConnected = chat.gatewayConnected;
  const send = chat.sendMessage;
  window.benchStart = () => {
    let finalAt: number | null = null;
    let lag = 0;
    let last = performance.now();
    const ticker = setInterval(() => {
      const now = performance.now();
      lag = Math.max(lag, now - last - 5);
      last = now;
    }, 5);
    let deltas = 0;
    let firstDeltaAt = 0;
    for (const socket of openSockets) {
      socket.addEventListener("message", (event) => {
        const data = typeof event.data === "string" ? event.data : "";
        if (data.includes('"state":"delta"') && data.includes('"type":"text"')) {
          if (deltas === 0) firstDeltaAt = performance.now();
          deltas += 1;
        }
        if (finalAt === null && data.includes('"state":"final"')) finalAt = performance.now();
      });
    }
    const check = () => {
      if (finalAt !== null && document.body.textContent?.includes(lastWord)) {
        clearInterval(ticker);
        window.benchResult = {
          backlogMs: Math.max(0, performance.now() - finalAt),
          maxTimerLagMs: lag,
          deltas,
          deltasPerSecond: (deltas * 1000) / Math.max(1, finalAt - firstDeltaAt),
        };
      } else requestAnimationFrame(check);
    };
    send("stream please");
    check();
  };
  return <ChatView {...chat.chatViewProps} dispatch={dispatch} />;
}

/** Every socket the page opens, so the bench can hear the final as the page does. */
const openSockets: WebSocket[] = [];
const NativeSocket = window.WebSocket;
window.WebSocket = class extends NativeSocket {
  constructor(url: string | URL, protocols?: string | string[]) {
    super(url, protocols);
    openSockets.push(this);
  }
};

declare global {
  interface Window {
    benchStart?: () => void;
    benchConnected?: boolean;
  }
}

const root = createRoot(document.getElementById("root")!);
if (mode === "stream") {
  const settings = { base_url: params.get("gateway") ?? "", token: params.get("token") || null, responses_enabled: true };
  root.render(
    <AppStoreProvider>
      <Streaming settings={settings} lastWord={params.get("last") ?? ""} />
    </AppStoreProvider>,
  );
} else {
  const t0 = performance.now();
  root.render(mode === "plain" ? <PlainList /> : <ChatView state={seeded()} onSendMessage={() => {}} />);
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      window.benchResult = { firstPaintMs: performance.now() - t0 };
    }),
  );
}
