import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ScheduledTaskNotice } from "./scheduled-task-notice";

const JOB = { id: "job-1", name: "Morning digest" };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
});
afterEach(() => vi.useRealTimers());

function setup() {
  const onDismiss = vi.fn();
  const onClick = vi.fn();
  const view = render(<ScheduledTaskNotice job={JOB} onDismiss={onDismiss} onClick={onClick} />);
  act(() => vi.advanceTimersByTime(16));
  return { onDismiss, onClick, view, card: screen.getByRole("status") };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("ScheduledTaskNotice", () => {
  it("slides in on the next frame, out 8 s after it arrived, and dismisses 300 ms later", () => {
    const onDismiss = vi.fn();
    render(<ScheduledTaskNotice job={JOB} onDismiss={onDismiss} onClick={() => {}} />);
    const card = screen.getByRole("status");
    expect(card.style.transform).toBe("translateX(120%)");
    advance(16);
    expect(card.style.transform).toBe("translateX(0)");
    expect(screen.getByText("Morning digest")).toBeTruthy();
    advance(8_000 - 16 - 1);
    expect(card.style.transform).toBe("translateX(0)");
    advance(1);
    expect(card.style.transform).toBe("translateX(120%)");
    advance(299);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("stays while hovered and hides 8 s after the pointer leaves", () => {
    const { onDismiss, card } = setup();
    fireEvent.mouseEnter(card);
    advance(20_000);
    expect(card.style.transform).toBe("translateX(0)");
    fireEvent.mouseLeave(card);
    advance(8_000 + 300);
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("runs the click handler 150 ms after a click, and never the dismiss timer", () => {
    const { onDismiss, onClick, card } = setup();
    fireEvent.click(card);
    expect(card.style.transform).toBe("translateX(120%)");
    advance(150);
    expect(onClick).toHaveBeenCalledTimes(1);
    advance(10_000);
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it("can be opened from the keyboard: the card's text is a button whose click is the card's", () => {
    const { onClick } = setup();
    const open = screen.getByRole("button", { name: /New scheduled task/ });
    open.focus();
    fireEvent.click(open);
    advance(150);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("after a click, the pointer leaving the hidden card fires nothing more", () => {
    const { onDismiss, onClick, card } = setup();
    fireEvent.mouseEnter(card);
    fireEvent.click(card);
    fireEvent.mouseLeave(card);
    advance(20_000);
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it("after the close cross, the pointer leaving fires no second dismiss", () => {
    const { onDismiss, onClick, card } = setup();
    fireEvent.mouseEnter(card);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    fireEvent.mouseLeave(card);
    advance(20_000);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("the close cross dismisses without counting as a click", () => {
    const { onDismiss, onClick } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    advance(300);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("hides at once and stops the timer when the job goes away", () => {
    const { onDismiss, onClick, view } = setup();
    view.rerender(<ScheduledTaskNotice job={null} onDismiss={onDismiss} onClick={onClick} />);
    expect(screen.queryByRole("status")).toBeNull();
    advance(10_000);
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it("shows the job id when the job has no name", () => {
    render(<ScheduledTaskNotice job={{ id: "cron-7" }} onDismiss={() => {}} onClick={() => {}} />);
    expect(screen.getByText("cron-7")).toBeTruthy();
  });
});
