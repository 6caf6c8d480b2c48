import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { SkillsViewProps } from "@/app/dashboard/slots";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import type { AgentSummary } from "@/state/app-state";
import { gw, hub } from "./skill-fixtures";
import type { CustomSkillInfo } from "./skill-lists";
import { SkillsView } from "./skills-view";
import { MAX_OUTPUT_CHARS, OUTPUT_BATCH_MS } from "./use-skill-operations";

const agent = (id: string): AgentSummary => ({ id, name: id.toUpperCase(), emoji: "", workspacePath: `/w/${id}` });
const ok = (output = "") => ({ value: { command: "", output, exit_code: 0 } });

function renderView(customSkills: CustomSkillInfo[], extra: Partial<SkillsViewProps> = {}) {
  const props: SkillsViewProps = {
    skills: [],
    loading: false,
    onRefresh: vi.fn(),
    customSkills,
    customSkillsLoading: false,
    onRefreshCustomSkills: vi.fn(),
    agentSkills: [],
    agentSkillsLoading: false,
    onRefreshAgentSkills: vi.fn(),
    agentName: "Scout",
    agents: [agent("main")],
    activeAgentId: "main",
    onNotifySkillChange: vi.fn(),
    debug: false,
    devMode: false,
    ...extra,
  };
  const view = render(<SkillsView {...props} />);
  return { ...view, props };
}

const bridge = (answers: Record<string, FakeAnswerScript> = {}) =>
  withFakeBridge({ answers: { write_log: { value: null }, ensure_gateway_running: { value: null }, ...answers } });

const row = (title: string) => screen.getByRole("listitem", { name: title });
/** Failed rows fold away; the error shows once the row is opened. */
const openRow = async (title: string) => {
  await within(row(title)).findByRole("button", { name: "Retry" });
  fireEvent.click(within(row(title)).getByRole("button", { name: new RegExp(title) }));
};

afterEach(() => vi.useRealTimers());

describe("install", () => {
  test("events that arrive before the install call answers still end in installed, no earlier than 600 ms", async () => {
    const fake = bridge({ install_custom_skill: { value: null, delayMs: 50 } });
    const { props } = renderView([hub("notes")]);
    await waitFor(() => expect(fake.listenerCount("skill-op-done")).toBe(1));
    const started = Date.now();
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    fake.emit("skill-op-output", "copied\n");
    fake.emit("skill-op-done", 0);
    expect(within(row("notes")).getByText("Installing")).toBeTruthy();
    await waitFor(() => expect(props.onNotifySkillChange).toHaveBeenCalledWith("notes", "installed"));
    expect(Date.now() - started).toBeGreaterThanOrEqual(590);
    expect(fake.callsOf("install_custom_skill")).toEqual([{ skillName: "notes", agentIds: null }]);
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(1);
    expect(props.onRefresh).toHaveBeenCalled();
    expect(props.onRefreshCustomSkills).toHaveBeenCalled();
    expect(props.onRefreshAgentSkills).toHaveBeenCalled();
    expect(screen.queryByText("Installing")).toBeNull();
  });

  test("with two agents the picker sends both; Install is off with none chosen", async () => {
    const fake = bridge({ install_custom_skill: { value: null } });
    renderView([hub("notes")], { agents: [agent("main"), agent("scout")] });
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Install to Agents")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Select all" }));
    expect((within(dialog).getByRole("button", { name: "Install" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Select all" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Install" }));
    await waitFor(() => expect(fake.callsOf("install_custom_skill")).toEqual([{ skillName: "notes", agentIds: ["main", "scout"] }]));
  });

  test("a failed script shows its error line and tells the host nothing", async () => {
    const fake = bridge({ install_custom_skill: { value: null } });
    const { props } = renderView([hub("notes"), hub("other")]);
    await waitFor(() => expect(fake.listenerCount("skill-op-done")).toBe(1));
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    expect((within(row("other")).getByRole("button", { name: "Install" }) as HTMLButtonElement).disabled).toBe(true);
    fake.emit("skill-op-output", "error: no space left\n");
    fake.emit("skill-op-output", "cleaning up\n\n");
    fake.emit("skill-op-done", 2);
    await openRow("notes");
    expect(within(row("notes")).getByText("error: no space left")).toBeTruthy();
    expect(within(row("notes")).getByRole("button", { name: "Retry" })).toBeTruthy();
    expect(props.onNotifySkillChange).not.toHaveBeenCalled();
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(0);
    expect(props.onRefreshCustomSkills).toHaveBeenCalled();
  });

  test("in debug mode the output shows in runs of lines laid out only in view; past its bound the oldest lines go", async () => {
    const fake = bridge({ install_custom_skill: { value: null } });
    renderView([hub("notes")], { debug: true });
    await waitFor(() => expect(fake.listenerCount("skill-op-output")).toBe(1));
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    const line = (i: number) => `step ${i} of the install, ${"x".repeat(60)}\n`;
    const drawn = () => act(() => new Promise((resolve) => setTimeout(resolve, OUTPUT_BATCH_MS + 10)));
    act(() => {
      for (let i = 0; i < 2_000; i += 1) fake.emit("skill-op-output", line(i));
    });
    await drawn();
    const box = screen.getByLabelText("Script output");
    const runs = [...box.children] as HTMLElement[];
    expect(runs.length).toBeGreaterThan(10);
    expect(runs.every((run) => run.style.contentVisibility === "auto")).toBe(true);
    const first = runs[0];
    act(() => fake.emit("skill-op-output", "error: one more line\n"));
    await drawn();
    expect(box.children[0]).toBe(first);
    expect(box.textContent).toBe(Array.from({ length: 2_000 }, (_, i) => line(i)).join("") + "error: one more line\n");
    // Past the bound, whole lines from the end.
    const long = `${"y".repeat(99)}\n`.repeat(MAX_OUTPUT_CHARS / 100);
    act(() => fake.emit("skill-op-output", long));
    await drawn();
    expect(box.textContent!.length).toBeLessThanOrEqual(MAX_OUTPUT_CHARS);
    expect(box.textContent).toMatch(/^y+\n/);
    expect(box.textContent!.endsWith(long.slice(-1_000))).toBe(true);
  });

  test.each([
    ["with blanks", `{"data": [${"\"QUJD\", ".repeat(8_000)}"end"]}\n`],
    ["with no blank", `{"data":"${"QUJD".repeat(20_000)}"}\n`],
  ])("in debug mode a line of the output longer than a run (%s) is drawn as one line", async (_, long) => {
    const fake = bridge({ install_custom_skill: { value: null } });
    renderView([hub("notes")], { debug: true });
    await waitFor(() => expect(fake.listenerCount("skill-op-output")).toBe(1));
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    const lines = (from: number) => Array.from({ length: 500 }, (_, i) => `step ${from + i} of the install\n`).join("");
    const output = lines(0) + long + lines(500);
    act(() => {
      // As a script prints it: the long line comes in pieces too.
      for (let at = 0; at < output.length; at += 3_000) fake.emit("skill-op-output", output.slice(at, at + 3_000));
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, OUTPUT_BATCH_MS + 10)));
    const elements = [...screen.getByLabelText("Script output").children] as HTMLElement[];
    const runs = elements.map((run) => run.textContent!);
    expect(runs.length).toBeGreaterThan(2);
    expect(runs.join("")).toBe(output);
    // A block ends where a line ends; a piece of a line cut where it has no
    // blank is drawn within that line, and laid out with it.
    const inLine = elements.filter((run) => run.classList.contains("in-line"));
    elements.slice(0, -1).forEach((run, i) => expect(runs[i].endsWith("\n") || inLine.includes(run)).toBe(true));
    inLine.forEach((run) => expect(run.style.contentVisibility).toBe(""));
    expect(runs.some((run) => run.includes(long)) || inLine.map((run) => run.textContent).join("").includes(long)).toBe(true);
  });

  test("an empty output with exit 2 names the code; a rejected install shows its text", async () => {
    const fake = bridge({ install_custom_skill: [{ value: null }, { error: 'Skill "gone" not found in skills/' }] });
    renderView([hub("notes"), hub("gone")]);
    await waitFor(() => expect(fake.listenerCount("skill-op-done")).toBe(1));
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    fake.emit("skill-op-done", 2);
    await openRow("notes");
    expect(screen.getByText("Process exited with code 2")).toBeTruthy();
    fireEvent.click(within(row("gone")).getByRole("button", { name: "Install" }));
    await openRow("gone");
    expect(screen.getByText('Skill "gone" not found in skills/')).toBeTruthy();
  });

  const NOT_SET_UP =
    'Cancelled install of "notes"; the earlier version is back, but its install.sh failed (exit code 3) when it ' +
    'ran again; install "notes" again to set it up';
  test.each([
    ["returns the skill to available", { command: "", output: 'Cancelled install of "notes"', exit_code: 0 }, null],
    ["finding the install already over, too", { command: "", output: "No install in progress", exit_code: 1 }, null],
    ["shows why the earlier version is not set up", { command: "", output: NOT_SET_UP, exit_code: 1 }, NOT_SET_UP],
  ])("Cancel stops the script and %s", async (_, answer, error) => {
    const fake = bridge({ install_custom_skill: { value: null }, cancel_skill_install: { value: answer } });
    const { props } = renderView([hub("notes")]);
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    fireEvent.click(await within(row("notes")).findByRole("button", { name: "Cancel" }));
    if (error === null) {
      expect(await within(row("notes")).findByRole("button", { name: "Install" })).toBeTruthy();
    } else {
      await openRow("notes");
      expect(screen.getByText(error)).toBeTruthy();
    }
    expect(fake.callsOf("cancel_skill_install")).toHaveLength(1);
    expect(props.onRefreshCustomSkills).toHaveBeenCalled();
  });

  test("a Cancel that finds the script already ended well leaves the success its own", async () => {
    const fake = bridge({
      install_custom_skill: { value: null },
      cancel_skill_install: { value: { command: "", output: "No install in progress", exit_code: 1 } },
      ensure_gateway_running: { value: { command: "", output: "", exit_code: 0 } },
      focus_window: { value: null },
    });
    const { props } = renderView([hub("notes")]);
    await waitFor(() => expect(fake.listenerCount("skill-op-done")).toBe(1));
    fireEvent.click(within(row("notes")).getByRole("button", { name: "Install" }));
    const cancel = await within(row("notes")).findByRole("button", { name: "Cancel" });
    fake.emit("skill-op-done", 0); // held a moment before it shows
    fireEvent.click(cancel);
    await waitFor(() => expect(props.onNotifySkillChange).toHaveBeenCalledWith("notes", "installed"));
    expect(fake.callsOf("ensure_gateway_running")).toHaveLength(1);
  });

  test("uninstall from the agent's own section names the agent", async () => {
    const fake = bridge({ uninstall_custom_skill: { value: null } });
    const { props } = renderView([], { agentSkills: [hub("mine", { source: "agent", install_status: "installed" })], activeAgentId: "scout" });
    fireEvent.click(within(row("mine")).getByRole("button", { name: /mine/ }));
    fireEvent.click(within(row("mine")).getByRole("button", { name: "Uninstall" }));
    await waitFor(() => expect(fake.callsOf("uninstall_custom_skill")).toEqual([{ skillName: "mine", agentId: "scout" }]));
    fake.emit("skill-op-done", 0);
    await waitFor(() => expect(props.onNotifySkillChange).toHaveBeenCalledWith("mine", "removed"));
  });
});

describe("permissions", () => {
  const perms = [
    { id: "cal", label: "Calendar", check_command: "probe cal", tcc_service: "Calendar" },
    { id: "rem", label: "Reminders", check_command: "probe rem", tcc_service: "Reminders" },
  ];

  test("a check that fails twice denies the install; Retry resets each service and starts over", async () => {
    const fake = bridge({
      check_skill_permission: { handler: () => ({ command: "", output: "", exit_code: 1 }) },
      reset_tcc_permission: ok(),
      install_custom_skill: { value: null },
    });
    let calProbes = 0;
    fake.answer("check_skill_permission", {
      handler: (args) => ({ command: "", output: "", exit_code: args.checkCommand === "probe cal" && ++calProbes >= 2 ? 0 : 1 }),
    });
    renderView([hub("cal", {}, { permissions: perms })]);
    fireEvent.click(within(row("cal")).getByRole("button", { name: "Install" }));
    expect(await screen.findByText("Accept the permission popup to continue")).toBeTruthy();
    await within(row("cal")).findByRole("button", { name: "Retry" }, { timeout: 4000 });
    await openRow("cal");
    expect(screen.getByText("Permission denied. Click Retry to try again.")).toBeTruthy();
    expect(fake.callsOf("check_skill_permission").map((a) => a.checkCommand)).toEqual(["probe cal", "probe cal", "probe rem", "probe rem"]);
    expect(fake.callsOf("install_custom_skill")).toHaveLength(0);

    fake.answer("check_skill_permission", ok());
    fireEvent.click(within(row("cal")).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(fake.callsOf("reset_tcc_permission")).toEqual([{ tccService: "Calendar" }, { tccService: "Reminders" }]));
    await waitFor(() => expect(fake.callsOf("install_custom_skill")).toEqual([{ skillName: "cal", agentIds: null }]), { timeout: 3000 });
  }, 10_000);
});

describe("readiness and linked accounts", () => {
  test("a bundle id is ready without a probe; a rejected probe reads as needing set-up", async () => {
    const fake = bridge({ check_skill_readiness: { error: "timed out" } });
    renderView([
      hub("app", { install_status: "installed" }, { permissions: [{ id: "a", label: "A", check_command: "x", target_bundle_id: "com.x" }] }),
      hub("probe", { install_status: "installed" }, { readiness_check: { command: "bun check", label: "c" } }),
    ]);
    await waitFor(() => expect(within(row("probe")).getByRole("status", { name: "Needs setup" })).toBeTruthy());
    expect(within(row("app")).getByRole("status", { name: "Ready" })).toBeTruthy();
    expect(fake.callsOf("check_skill_readiness")).toEqual([{ skillName: "probe", checkCommand: "bun check" }]);
  });

  test("accounts from the readiness output; removal quotes the name", async () => {
    const accounts = { accounts: [{ name: "o'neil", ok: false, email: "o@x.com", displayName: "O", orgName: "Acme" }] };
    const fake = bridge({ check_skill_readiness: ok(JSON.stringify(accounts)) });
    renderView([hub("google", { install_status: "installed" }, { readiness_check: { command: "bun check", label: "c" } })]);
    fireEvent.click(within(row("google")).getByRole("button", { name: /google/ }));
    expect(await screen.findByText("Linked Accounts")).toBeTruthy();
    expect(screen.getByText("o@x.com")).toBeTruthy();
    expect(screen.getByText("O · Acme · o'neil")).toBeTruthy();
    expect(screen.getByText("Expired")).toBeTruthy();
    expect(within(row("google")).getByRole("status", { name: "Needs setup" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() =>
      expect(fake.callsOf("check_skill_readiness").map((a) => a.checkCommand)).toContain("bun run scripts/auth.ts remove 'o'\\''neil'"),
    );
  });

  test("a reconnect polls every 3 s until the account is back", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const expired = ok(JSON.stringify({ accounts: [{ name: "work", ok: false }] }));
    const fake = bridge({ check_skill_readiness: expired });
    renderView([hub("google", { install_status: "installed" }, { readiness_check: { command: "bun check", label: "c" } })]);
    fireEvent.click(within(row("google")).getByRole("button", { name: /google/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Reconnect" }));
    expect(await screen.findByText("Reconnecting...")).toBeTruthy();
    const reads = () => fake.callsOf("check_skill_readiness").filter((a) => a.checkCommand === "bun check").length;
    const before = reads();
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    await waitFor(() => expect(reads()).toBe(before + 1));
    fake.answer("check_skill_readiness", ok(JSON.stringify({ accounts: [{ name: "work", ok: true }] })));
    await act(async () => vi.advanceTimersByTimeAsync(3_000));
    await waitFor(() => expect(screen.queryByText("Reconnecting...")).toBeNull());
    const settled = reads();
    await act(async () => vi.advanceTimersByTimeAsync(9_000));
    expect(reads()).toBe(settled);
    expect(fake.callsOf("check_skill_readiness").map((a) => a.checkCommand)).toContain(
      "nohup bun run scripts/auth.ts login --account 'work' --force > /dev/null 2>&1 &",
    );
  });

  test("an account that never comes back stops polling after 100 raises", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const fake = bridge({ check_skill_readiness: ok(JSON.stringify({ accounts: [{ name: "work", ok: false }] })) });
    renderView([hub("google", { install_status: "installed" }, { readiness_check: { command: "bun check", label: "c" } })]);
    fireEvent.click(within(row("google")).getByRole("button", { name: /google/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Reconnect" }));
    await screen.findByText("Reconnecting...");
    const reads = () => fake.callsOf("check_skill_readiness").filter((a) => a.checkCommand === "bun check").length;
    const before = reads();
    for (let i = 0; i < 9; i++) await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(screen.getByText("Reconnecting...")).toBeTruthy();
    expect(reads()).toBeGreaterThan(before);
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    await waitFor(() => expect(screen.queryByText("Reconnecting...")).toBeNull());
    const stopped = reads();
    await act(async () => vi.advanceTimersByTimeAsync(30_000));
    expect(reads()).toBe(stopped);
  }, 20_000);
});

describe("page", () => {
  test("sections, tags and the empty and update states", async () => {
    const fake = bridge({
      sync_skill_hub: { value: { command: "GET hub", output: "", exit_code: 0 } },
      check_and_update_skill_versions: [{ value: [] }, { value: ["a", "b"] }],
    });
    const { props } = renderView([hub("apple-notes", { install_status: "installed" }), hub("todo", { source: "user" })], {
      skills: [gw("weather"), gw("apple-note")],
    });
    expect(screen.getByRole("button", { name: "Scout's Skills (0)" })).toBeTruthy();
    expect(screen.getByText("No agent-specific skills")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Shared Skills (2)" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Available (1)" })).toBeTruthy();
    expect(within(row("weather")).getByText("Tidewell")).toBeTruthy();
    expect(within(row("apple-notes")).getByText("Mossling")).toBeTruthy();
    expect(within(row("todo")).getByText("Custom")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Check Updates" }));
    expect(await screen.findByText("Skills up to date ✓")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check Updates" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(fake.callsOf("check_and_update_skill_versions")).toHaveLength(1);
    expect(props.onRefresh).not.toHaveBeenCalled();
  });

  // Nothing found to update is "up to date" only when the hub was brought up to date first.
  test.each([
    ["the hub synced", { value: { command: "GET hub", output: "", exit_code: 0 } }, [], "Skills up to date ✓", null],
    ["the sync refused", { error: "offline" }, [], "Could not update the skill hub", "offline"],
    [
      "the sync answered a failure",
      { value: { command: "GET hub", output: "curl: (7) Failed to connect", exit_code: 7 } },
      [],
      "Could not update the skill hub",
      "curl: (7) Failed to connect",
    ],
    ["the sync failed but a skill was updated", { error: "offline" }, ["a"], "Updated 1 skill", null],
  ] as const)("check updates when %s", async (_, sync, updated, shown, reason) => {
    bridge({ sync_skill_hub: sync, check_and_update_skill_versions: { value: [...updated] } });
    renderView([hub("apple-notes", { install_status: "installed" })]);
    fireEvent.click(screen.getByRole("button", { name: "Check Updates" }));
    const text = await screen.findByText(shown);
    if (reason !== null) expect(text.getAttribute("title")).toBe(reason);
    expect(screen.queryByText("Skills up to date ✓") !== null).toBe(shown === "Skills up to date ✓");
  });

  test("nothing to show", () => {
    bridge();
    renderView([], { loading: true });
    expect(screen.getByText("Loading skills...")).toBeTruthy();
  });
});
