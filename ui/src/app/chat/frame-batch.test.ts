import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppAction } from "@/state";
import { DRAW_WAIT_MS, frameBatched, streamDrawn } from "./frame-batch";

const delta = (text: string): AppAction => ({ type: "APPEND_STREAMING_DELTA", chatId: "main", delta: text });

function batched() {
  const seen: AppAction[] = [];
  const frames: (() => void)[] = [];
  const send = frameBatched((action) => seen.push(action), (flush) => frames.push(flush));
  const frame = () => frames.splice(0).forEach((run) => run());
  return { seen, send, frame };
}

describe("streamed pieces", () => {
  afterEach(() => {
    streamDrawn();
    vi.useRealTimers();
  });

  it("go out once a frame, and wait for the view to draw the last ones", () => {
    const { seen, send, frame } = batched();
    send(delta("a"));
    send(delta("b"));
    frame();
    expect(seen).toEqual([delta("ab")]);
    send(delta("c"));
    frame();
    send(delta("d"));
    expect(seen).toEqual([delta("ab")]);
    streamDrawn();
    expect(seen).toEqual([delta("ab"), delta("cd")]);
  });

  it("go out after a moment when no view draws them", () => {
    vi.useFakeTimers();
    const { seen, send, frame } = batched();
    send(delta("a"));
    frame();
    send(delta("b"));
    frame();
    vi.advanceTimersByTime(DRAW_WAIT_MS - 1);
    expect(seen).toEqual([delta("a")]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([delta("a"), delta("b")]);
  });

  it("go out before any other action, drawn or not, so the store sees the order they came in", () => {
    const { seen, send, frame } = batched();
    send(delta("a"));
    frame();
    send(delta("b"));
    const final: AppAction = { type: "SET_CHAT_BUSY", chatId: "main", busy: false };
    send(final);
    expect(seen).toEqual([delta("a"), delta("b"), final]);
  });
});
