import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { AddAgentDialog, type AgentChoice, type NewAgent } from "./add-agent-dialog";

const AGENTS: AgentChoice[] = [
  { id: "main", name: "Main", emoji: "🌿" },
  { id: "ops", name: "", emoji: "" },
  { id: "qa", name: "Quality", emoji: "" },
];

function Host({ onSubmit, agents = AGENTS }: { onSubmit: (agent: NewAgent) => void; agents?: AgentChoice[] }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <AddAgentDialog open={open} onOpenChange={setOpen} agents={agents} onSubmit={onSubmit} />
    </>
  );
}

const nameField = () => screen.getByPlaceholderText("e.g. Research Assistant") as HTMLInputElement;
const createButton = () => screen.getByRole("button", { name: "Create Agent" });

describe("AddAgentDialog", () => {
  it("keeps Create Agent disabled for a blank name", () => {
    render(<Host onSubmit={() => {}} />);
    expect(document.activeElement).toBe(nameField());
    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(createButton()).toHaveProperty("disabled", true);
  });

  it("submits trimmed texts with visible-to in the order checked, then clears and closes", () => {
    const onSubmit = vi.fn();
    render(<Host onSubmit={onSubmit} />);
    fireEvent.change(nameField(), { target: { value: "  Researcher " } });
    fireEvent.change(screen.getByPlaceholderText("Describe what this agent should handle..."), {
      target: { value: " finds papers \n" },
    });
    const box = (label: string) => screen.getByText(label).closest("label")!.querySelector("button")!;
    fireEvent.click(box("Quality"));
    fireEvent.click(box("Main"));
    fireEvent.click(box("ops"));
    fireEvent.click(box("ops"));
    fireEvent.click(createButton());
    expect(onSubmit).toHaveBeenCalledWith({ name: "Researcher", emoji: "", description: "finds papers", visibleTo: ["qa", "main"] });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByText("reopen"));
    expect(nameField().value).toBe("");
  });

  it("shows each agent's emoji or initial, and no visible-to list without agents", () => {
    const { unmount } = render(<Host onSubmit={() => {}} />);
    expect(screen.getByText("🌿")).toBeTruthy();
    expect(screen.getByText("O")).toBeTruthy();
    expect(screen.getByText("Q")).toBeTruthy();
    unmount();
    render(<Host onSubmit={() => {}} agents={[]} />);
    expect(screen.queryByText("Visible to")).toBeNull();
  });

  it("clears the fields when closed by Cancel", () => {
    render(<Host onSubmit={() => {}} />);
    fireEvent.change(nameField(), { target: { value: "Draft" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByText("reopen"));
    expect(nameField().value).toBe("");
  });
});
