import { afterEach, describe, expect, it, vi } from "vitest";
import { appendPiece, NO_PIECES, PIECE_CHARS, piecesText } from "@/lib/text-pieces";
import { appReducer, createInitialState, type AppAction, type AppState } from "@/state";
import { DRAW_INTERVAL_MS, drawInterval, frameBatched, PIECE_WAIT_MS } from "./frame-batch";

const piece = (delta: string): AppAction => ({ type: "APPEND_STREAMING_DELTA", chatId: "main", delta });

const initial = createInitialState();
const withMain = (chat: Partial<AppState["chats"]["main"]>): AppState => ({
  ...initial,
  chats: { ...initial.chats, main: { ...initial.chats.main, ...chat } },
});

/** A store that records what reached it, and frames run by hand. */
function batched(start: Partial<AppState["chats"]["main"]> = {}) {
  let state = withMain(start);
  const seen: AppAction[] = [];
  const frames: (() => void)[] = [];
  const send = frameBatched(
    (action) => {
      seen.push(action);
      state = appReducer(state, action);
    },
    () => state,
    (flush) => frames.push(flush),
  );
  const frame = () => frames.splice(0).forEach((run) => run());
  return { seen, send, frame, state: () => state };
}

describe("streamed pieces", () => {
  it("go out together once a frame", () => {
    const { seen, send, frame } = batched();
    send(piece("a"));
    send(piece("b"));
    expect(seen).toEqual([]);
    frame();
    expect(seen).toEqual([piece("ab")]);
  });

  // Each piece of a reply comes with its phase: were that to let the pieces
  // through, the page would draw once a piece.
  const cases: [string, Partial<AppState["chats"]["main"]>, AppAction, AppAction[]][] = [
    [
      "the phase the chat has already is left out and the pieces wait",
      { streamingPhase: "receiving" },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      [],
    ],
    [
      "another phase goes after the pieces",
      { streamingPhase: "thinking" },
      { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" },
      [piece("ab"), { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" }],
    ],
    [
      "clearing a text that is empty until the pieces are through goes after them",
      { streamingText: "" },
      { type: "CLEAR_STREAMING", chatId: "main" },
      [piece("ab"), { type: "CLEAR_STREAMING", chatId: "main" }],
    ],
    [
      "ending the run goes after the pieces",
      { busy: true },
      { type: "SET_CHAT_BUSY", chatId: "main", busy: false },
      [piece("ab"), { type: "SET_CHAT_BUSY", chatId: "main", busy: false }],
    ],
  ];
  it.each(cases)("while pieces wait, %s", (_, start, action, expected) => {
    const { seen, send, frame, state } = batched(start);
    send(piece("a"));
    send(piece("b"));
    send(action);
    expect(seen).toEqual(expected);
    frame();
    // The store ends as it would with every action in order.
    expect(state()).toEqual([piece("a"), piece("b"), action].reduce(appReducer, withMain(start)));
  });

  it("an action with no piece waiting goes straight through, even one that changes nothing", () => {
    const { seen, send } = batched({ streamingPhase: "receiving" });
    const same: AppAction = { type: "SET_STREAMING_PHASE", chatId: "main", phase: "receiving" };
    send(same);
    expect(seen).toEqual([same]);
  });
});

describe("a sender that keeps its pieces", () => {
  /** The deltas as a sender sends them: each with its pieces before and after it. */
  function sent(deltas: string[], from: readonly string[] = NO_PIECES): AppAction[] {
    return deltas.map((delta) => {
      const to = appendPiece(from, delta);
      const action: AppAction = { type: "APPEND_STREAMING_DELTA", chatId: "main", delta, pieces: { from, to } };
      from = to;
      return action;
    });
  }
  const piecesOf = (action: AppAction) => (action.type === "APPEND_STREAMING_DELTA" ? action.pieces?.to : undefined);

  it("has the store keep its pieces, however its deltas are joined between drawings", () => {
    const { send, frame, state } = batched();
    const deltas = sent(["a".repeat(PIECE_CHARS - 1), "bb", "c", "d".repeat(PIECE_CHARS)]);
    send(deltas[0]);
    frame();
    deltas.slice(1).forEach(send);
    frame();
    expect(state().chats.main.streamingPieces).toBe(piecesOf(deltas[3]));
    expect(state().chats.main.streamingText).toBe(`${"a".repeat(PIECE_CHARS - 1)}bbc${"d".repeat(PIECE_CHARS)}`);
  });

  // The store's text is then its own again, and still every delta in order.
  it.each([
    ["another writer's delta comes between two of its own", (own: AppAction[]) => [own[0], piece("x"), own[1]], "axb"],
    ["its pieces start again", () => [...sent(["a"]), ...sent(["b"])], "ab"],
    ["the store's text was replaced meanwhile", (own: AppAction[]) => [own[0], { type: "CLEAR_STREAMING", chatId: "main" }, piece("x"), own[1]], "xb"],
  ] as [string, (own: AppAction[]) => AppAction[], string][])("when %s", (_, order, text) => {
    const { send, frame, state } = batched();
    const own = sent(["a", "b"]);
    for (const action of order(own)) {
      send(action);
      frame();
    }
    expect(state().chats.main.streamingText).toBe(text);
    expect(piecesText(state().chats.main.streamingPieces!)).toBe(text);
  });
});

describe("the page's own frames", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // A long streamed text is read whole at each drawing: its drawings come
  // further apart as it grows, a short one's at the fixed pace.
  it.each([
    { streamed: 0, interval: DRAW_INTERVAL_MS },
    { streamed: 1_000_000, interval: DRAW_INTERVAL_MS },
    { streamed: 10_000_000, interval: 200 },
  ])(
    "draw the first pieces within a frame and the next ones no sooner than $interval ms after, with $streamed characters streamed",
    ({ streamed, interval }) => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
      expect(drawInterval(streamed)).toBe(interval);
      let state = withMain({ streamingText: "x".repeat(streamed) });
      const seen: AppAction[] = [];
      const send = frameBatched(
        (action) => {
          seen.push(action);
          state = appReducer(state, action);
        },
        () => state,
      );
      send(piece("a"));
      vi.advanceTimersByTime(PIECE_WAIT_MS);
      expect(seen).toEqual([piece("a")]);
      send(piece("b"));
      send(piece("c"));
      vi.advanceTimersByTime(interval - PIECE_WAIT_MS - 1);
      expect(seen).toEqual([piece("a")]);
      vi.advanceTimersByTime(interval + PIECE_WAIT_MS);
      expect(seen).toEqual([piece("a"), piece("bc")]);
    },
  );
});
