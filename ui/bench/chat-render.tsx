// The chat benchmark's page: a chat of many history entries shown by the chat
// view, or the same entries as plain text in the same list, and a reply
// streamed into the open chat at a fixed rate.

import { createRoot } from "react-dom/client";
import { ChatView } from "@/app/chat";
import { frameBatched } from "@/app/chat/frame-batch";
import { AppStoreProvider, appReducer, createInitialState, useAppStore, type AppState, type ChatMessage } from "@/state";
import { fixtureHistory } from "../e2e/chat-fixture";

declare global {
  interface Window {
    benchResult?: Record<string, number>;
  }
}

const params = new URLSearchParams(location.search);
const mode = params.get("mode") ?? "markdown";
const count = Number(params.get("n") ?? "1000");
const messages: ChatMessage[] = fixtureHistory(count).map((e) => ({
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

function Streaming() {
  const { state, dispatch } = useAppStore();
  window.benchStart = () => {
    const batched = frameBatched(dispatch);
    batched({ type: "SET_CHAT_BUSY", chatId: "main", busy: true });
    batched({ type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" });
    let sent = 0;
    let lag = 0;
    let last = performance.now();
    const total = Number(params.get("deltas") ?? "600");
    const timer = setInterval(() => {
      const now = performance.now();
      lag = Math.max(lag, now - last - 5);
      last = now;
      batched({ type: "APPEND_STREAMING_DELTA", chatId: "main", delta: `word${sent} ` });
      sent += 1;
      if (sent < total) return;
      clearInterval(timer);
      const ended = performance.now();
      const check = () => {
        if (document.body.textContent?.includes(`word${total - 1}`)) {
          window.benchResult = { backlogMs: performance.now() - ended, maxTimerLagMs: lag };
        } else requestAnimationFrame(check);
      };
      batched({ type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" });
      check();
    }, 5);
  };
  return <ChatView state={state} dispatch={dispatch} onSendMessage={() => {}} />;
}

declare global {
  interface Window {
    benchStart?: () => void;
  }
}

const root = createRoot(document.getElementById("root")!);
if (mode === "stream") {
  root.render(
    <AppStoreProvider>
      <Streaming />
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
