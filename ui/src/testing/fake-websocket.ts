// A scripted WebSocket for the gateway clients' tests: the test plays the
// gateway by opening the socket, handing it frames and closing it.

import type { SocketFactory, WebSocketLike } from "@/lib/gateway/protocol";

export class FakeSocket implements WebSocketLike {
  readyState = 0;
  readonly sent: Record<string, any>[] = [];
  /** Arguments of every `close` call the client made. */
  readonly closeCalls: unknown[][] = [];
  onopen: WebSocketLike["onopen"] = null;
  onmessage: WebSocketLike["onmessage"] = null;
  onclose: WebSocketLike["onclose"] = null;
  onerror: WebSocketLike["onerror"] = null;

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(JSON.parse(data));
  }

  close(...args: [code?: number, reason?: string]): void {
    this.closeCalls.push(args);
    if (this.readyState === 3) return;
    this.readyState = 3;
    queueMicrotask(() => this.onclose?.({ code: args[0] ?? 1005, reason: args[1] ?? "" }));
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  receive(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }

  /** The gateway ends the connection. */
  drop(code = 1006, reason = ""): void {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }

  fail(): void {
    this.onerror?.({});
  }

  /** Requests the client sent with this method. */
  requests(method: string): Record<string, any>[] {
    return this.sent.filter((f) => f.type === "req" && f.method === method);
  }

  /** Answers the last request with this method. */
  answer(method: string, result: { payload?: unknown; error?: string | null }): void {
    const request = this.requests(method).at(-1);
    if (!request) throw new Error(`no ${method} request was sent`);
    if (result.error !== undefined) {
      const error = result.error === null ? {} : { message: result.error };
      this.receive({ type: "res", id: request.id, ok: false, error });
    } else {
      this.receive({ type: "res", id: request.id, ok: true, payload: "payload" in result ? result.payload : {} });
    }
  }
}

export function fakeSockets(): { sockets: FakeSocket[]; factory: SocketFactory; last(): FakeSocket } {
  const sockets: FakeSocket[] = [];
  return {
    sockets,
    factory: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    last: () => {
      const socket = sockets.at(-1);
      if (!socket) throw new Error("no socket was opened");
      return socket;
    },
  };
}
