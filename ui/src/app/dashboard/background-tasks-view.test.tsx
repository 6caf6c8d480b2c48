import { fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import { pinTimeZoneAndLocale } from "./fixed-clock";
import { BackgroundTasksView, runDuration, runKind, runSessionLine, runStatusText, runTitle, type SubagentRun } from "./background-tasks-view";

let unpin: () => void;
beforeAll(() => {
  unpin = pinTimeZoneAndLocale();
});
afterAll(() => unpin());

describe("background run texts", () => {
  test.each<[SubagentRun, string, string]>([
    [{ active: false, outcome: "  OK ", status: "failed" }, "Completed", "completed"],
    [{ active: false, outcome: "Cancelled" }, "Failed", "failed"],
    [{ active: true, outcome: "ok", status: "waiting" }, "Waiting", "paused"],
    [{ active: true, status: "" }, "Running", "running"],
    [{ active: false }, "Completed", "completed"],
    [{ active: false, status: " PAUSED " }, "Paused", "paused"],
    [{ active: true, status: "thinking" }, "Thinking", "unknown"],
  ])("%j reads %s (%s)", (run, text, kind) => {
    expect(runStatusText(run)).toBe(text);
    expect(runKind(runStatusText(run))).toBe(kind);
  });

  test.each([
    [3_725, "1h 2m 5s"],
    [59, "59s"],
    [3_600, "1h 0m 0s"],
    [61, "1m 1s"],
    [0, "0s"],
  ])("a run of %i seconds lasted %s", (seconds, text) => {
    expect(runDuration({ startedAt: 1_000_000, endedAt: 1_000_000 + seconds * 1000 })).toBe(text);
  });

  test("no duration without both ends or when the end comes first", () => {
    expect(runDuration({ startedAt: 5 })).toBeNull();
    expect(runDuration({ startedAt: 5_000, endedAt: 4_000 })).toBeNull();
  });

  test("titles and session lines", () => {
    expect(runTitle({ childSessionKey: "agent:main:subagent:abc" })).toBe("Sub-agent abc");
    expect(runSessionLine({ childSessionKey: "agent:main:subagent:abc" })).toBe("Subagent abc");
    expect(runTitle({ label: "  Research  ", childSessionKey: "agent:main:subagent:abc" })).toBe("Research");
    expect(runSessionLine({})).toBe("Unknown session");
  });
});

describe("background tasks view", () => {
  test("active runs, a divider, past runs; a click or a key opens the run's session", () => {
    const onTaskClick = vi.fn();
    render(
      <BackgroundTasksView
        onTaskClick={onTaskClick}
        tasks={[
          { runId: "r1", childSessionKey: "agent:main:subagent:one", active: false, outcome: "ok" },
          { runId: "r2", childSessionKey: "agent:main:subagent:two", active: true, updatedAt: Date.now() - 90_000 },
        ]}
      />,
    );
    expect(screen.getByText("1 running")).toBeTruthy();
    expect(screen.getByText("1 non-running")).toBeTruthy();
    const sections = screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"));
    expect(sections).toEqual(["Active", "Past"]);
    expect(document.querySelectorAll("hr")).toHaveLength(1);
    expect(screen.getByText(/1 minute ago/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Sub-agent two" }));
    // A real button: Enter and the space bar press it as any button.
    const one = screen.getByRole("button", { name: "Sub-agent one" });
    expect(one.tagName).toBe("BUTTON");
    fireEvent.click(one);
    expect(onTaskClick.mock.calls).toEqual([["agent:main:subagent:two"], ["agent:main:subagent:one"]]);
    // Each card is a list item whose only control is that button.
    expect(screen.getAllByRole("listitem").map((item) => within(item).getAllByRole("button").length)).toEqual([1, 1]);
  });

  test("no runs", () => {
    render(<BackgroundTasksView tasks={[]} />);
    expect(screen.getByText("No tasks running right now.")).toBeTruthy();
    expect(screen.getByText("0 running")).toBeTruthy();
  });
});
