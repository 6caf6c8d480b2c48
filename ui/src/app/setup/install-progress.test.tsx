import { render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { describe, expect, test } from "vitest";
import { AppStoreProvider, useAppStore, type AppAction } from "@/state";
import { InstallProgress } from "./install-progress";

function Seeded({ actions }: { actions: AppAction[] }) {
  const { dispatch } = useAppStore();
  useEffect(() => actions.forEach(dispatch), [actions, dispatch]);
  return <InstallProgress />;
}

const renderProgress = (actions: AppAction[]) =>
  render(
    <AppStoreProvider>
      <Seeded actions={actions} />
    </AppStoreProvider>,
  );

describe("install progress", () => {
  test("each row reads its state in words after its label; the marks stay silent", () => {
    renderProgress([
      { type: "UPDATE_CHECKLIST", item: "npm", status: "done" },
      { type: "UPDATE_CHECKLIST", item: "bun", status: "failed" },
      { type: "UPDATE_CHECKLIST", item: "git", status: "running" },
    ]);
    const rows = screen.getAllByRole("listitem").slice(0, 4).map((row) => row.textContent);
    expect(rows).toEqual(["Node.js: done", "!Bun: failed", "Git: in progress", "Tidewell: not started"]);
    // The "!" is drawn for the eye only.
    expect(screen.getByText("!").getAttribute("aria-hidden")).toBe("true");
    for (const row of screen.getAllByRole("listitem")) expect(row.querySelector("[aria-label]")).toBeNull();
  });

  test("the log of a failed setup is a tab stop, so the keyboard can scroll to its end", () => {
    renderProgress([
      { type: "SET_DEBUG", debug: true },
      { type: "APPEND_LOG", text: "node: command not found\n" },
    ]);
    const log = screen.getByLabelText("Setup log");
    expect(log.tabIndex).toBe(0);
    expect(log.textContent).toContain("node: command not found");
  });
});
