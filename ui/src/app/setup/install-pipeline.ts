// The install-and-configure pipeline: from the runtimes shipped with the
// application to a configured, running gateway with the default skills. Each
// stage reports in the checklist and the status line; the first failing stage
// ends the run.

import {
  checkBun,
  checkConfigCompleteness,
  checkGit,
  checkNpm,
  checkTidewell,
  ensureGatewayRunning,
  errorText,
  installCustomSkill,
  mergeTidewellHooksConfig,
  registerCustomSkill,
  remediateMissingConfig,
  restartTidewellGateway,
  runTidewellConfigGet,
  runTidewellConfigSet,
  runTidewellConfigSetGatewayToken,
  runTidewellSetupWorkspace,
  setupQmdMemory,
  syncSkillHub,
  type CommandResult,
} from "@/lib/backend";
import type { ChecklistStatus, FinishChecklist, InstallChecklist } from "@/state/app-state";
import { DEFAULT_INSTALLED_SKILL, DEFAULT_SKILLS, MAIN_AGENT_ID, MAIN_AGENT_SKILLS } from "./default-skills";
import { newSetupCheckOutcome, noteCheck, noteRepair, setupCheckReport, type SetupCheckOutcome } from "./setup-check";
import { accountToken, asResult, restartNeedsFollowUp, type SetupSteps } from "./setup-steps";

type Row = { install: keyof InstallChecklist } | { finish: keyof FinishChecklist } | null;

const RETRY = "Something went wrong. Please retry.";

/** Extra browser and skill settings; their results do not decide anything. */
export const EXTRA_CONFIG: readonly [string, string][] = [
  ["browser.defaultProfile", "tidewell"],
  ["browser.profiles.tidewell.cdpPort", "9222"],
  ["browser.profiles.tidewell.driver", "tidewell"],
  ["browser.profiles.tidewell.color", "#4285F4"],
];

const ignoreFailure = async (work: () => Promise<unknown>) => {
  try {
    await work();
  } catch {
    // This stage may fail without stopping setup.
  }
};

class StageFailed extends Error {}

export class InstallPipeline {
  /** The row of the stage in progress, so an unexpected error can mark it. */
  private current: Row = null;
  /** What the checks of this run found, for its result line. */
  private outcome: SetupCheckOutcome = newSetupCheckOutcome();

  constructor(private readonly steps: SetupSteps) {}

  private mark(row: Row, status: ChecklistStatus): void {
    const { dispatch } = this.steps.deps;
    if (row && "install" in row) dispatch({ type: "UPDATE_CHECKLIST", item: row.install, status });
    else if (row) dispatch({ type: "UPDATE_FINISH_CHECKLIST", item: row.finish, status });
  }

  /** One stage: status, row running, the work, row done or failed. */
  private async stage(status: string | null, row: Row, work: () => Promise<boolean>, failure: string) {
    if (status !== null) this.steps.status(status);
    this.current = row;
    this.mark(row, "running");
    const ok = await work();
    this.current = null;
    if (!ok) {
      this.mark(row, "failed");
      this.steps.status(failure, true);
      throw new StageFailed(failure);
    }
    this.mark(row, "done");
  }

  async run(): Promise<void> {
    const start = this.steps.state;
    if (start.isRunning) return;
    const token = accountToken(start);
    const managed = token !== "" && start.apiKey.trim() === "";
    this.reset();
    try {
      await this.install(token);
      if (managed) {
        await this.stage(
          "Configuring managed provider...",
          null,
          async () => {
            const saved = await this.steps.adoptManagedProvider(token);
            if (saved) this.steps.markProviderSaved();
            return saved;
          },
          "Could not configure managed provider. Please retry.",
        );
      }
      await this.configure();
      this.steps.status("Tidewell installed and configured. Continue to Finish.");
      this.steps.deps.dispatch({ type: "SET_FINISH_DONE", finishDone: true });
      // The same line a re-run from the dashboard ends with: the checks that
      // failed without stopping set-up, and the user's values they kept.
      this.steps.deps.dispatch({ type: "SET_SETUP_CHECK", report: setupCheckReport(this.outcome) });
    } catch (error) {
      if (!(error instanceof StageFailed)) {
        // Never leave a spinner behind on a row whose stage broke off.
        this.mark(this.current, "failed");
        this.steps.status(`Unexpected error: ${errorText(error)}`, true);
      }
    } finally {
      this.current = null;
      this.steps.setRunning(false);
    }
  }

  private reset(): void {
    const { dispatch } = this.steps.deps;
    for (const item of ["npm", "bun", "git", "tidewell", "workspace"] as const) {
      dispatch({ type: "UPDATE_CHECKLIST", item, status: "idle" });
    }
    for (const item of ["gatewayMode", "gatewayToken", "responsesEnabled", "hooks"] as const) {
      dispatch({ type: "UPDATE_FINISH_CHECKLIST", item, status: "idle" });
    }
    dispatch({ type: "SET_INSTALL_DONE", installDone: false });
    dispatch({ type: "SET_FINISH_DONE", finishDone: false });
    dispatch({ type: "SET_SETUP_CHECK", report: null });
    this.outcome = newSetupCheckOutcome();
    this.steps.setRunning(true);
    this.steps.status("Checking Node.js...");
  }

  /** Stages 1 to 10: runtimes, workspace, skill hub, default skills, memory. */
  private async install(token: string): Promise<void> {
    const { steps } = this;
    const tools = [
      ["Checking Node.js...", "npm", "node --version", checkNpm, "Node.js"],
      ["Checking Bun...", "bun", "bun --version", checkBun, "Bun"],
      ["Checking Git...", "git", "git --version", checkGit, "Git"],
      [
        "Checking Tidewell CLI...",
        "tidewell",
        "command -v tidewell >/dev/null 2>&1 && tidewell --version",
        checkTidewell,
        "Tidewell CLI",
      ],
    ] as const;
    for (const [status, item, label, check, tool] of tools) {
      await this.stage(
        status,
        { install: item },
        () => steps.runStep(label, check),
        `${tool} not available. Please reinstall Mossling.`,
      );
    }
    await this.stage(
      "Initializing Tidewell workspace...",
      { install: "workspace" },
      () => steps.runStep("tidewell setup --workspace ~/.tidewell/workspace", runTidewellSetupWorkspace),
      "Workspace initialization failed. Please retry.",
    );

    steps.status("Syncing skill hub...");
    await ignoreFailure(() => steps.runStep("sync skill hub", () => syncSkillHub(token)));

    await this.stage(
      "Registering default bundled skills...",
      null,
      async () => {
        for (const name of DEFAULT_SKILLS) {
          const label = `register custom skill ${name}`;
          if (!(await steps.runStep(label, () => registerCustomSkill(name, null)))) return false;
        }
        return true;
      },
      "Failed to register bundled skills. Please retry setup.",
    );

    steps.status("Registering main-agent skills...");
    for (const name of MAIN_AGENT_SKILLS) {
      const label = `register main-agent skill ${name}`;
      await ignoreFailure(() => steps.runStep(label, () => registerCustomSkill(name, MAIN_AGENT_ID)));
    }

    await this.stage(
      "Installing default skills...",
      null,
      () =>
        steps.runStep(`install custom skill ${DEFAULT_INSTALLED_SKILL}`, async () => {
          try {
            await installCustomSkill(DEFAULT_INSTALLED_SKILL, null);
            return { command: "", output: `Skill "${DEFAULT_INSTALLED_SKILL}" installed.\n`, exit_code: 0 };
          } catch (error) {
            return { command: "", output: errorText(error), exit_code: 1 };
          }
        }),
      "Failed to install default skills. Please retry setup.",
    );

    steps.status("Setting up memory search...");
    noteCheck(this.outcome, "memory set-up", await this.answerOf("setup QMD memory", setupQmdMemory));
  }

  /**
   * A check that does not stop set-up: its answer, logged under `label`
   * when given; a rejection is a failed answer with its text.
   */
  private async answerOf(label: string | null, check: () => Promise<unknown>): Promise<CommandResult> {
    try {
      return label === null ? asResult(await check()) : await this.steps.runStepResult(label, check);
    } catch (error) {
      return { command: "", output: errorText(error), exit_code: 1 };
    }
  }

  /**
   * Stage 13: a gateway token only where there is none. An existing one is
   * what the gateway's other clients connect with; a new one would lock them out.
   */
  private async gatewayToken(): Promise<boolean> {
    const { steps } = this;
    let hasToken: boolean;
    try {
      hasToken = (await checkConfigCompleteness<{ has_gateway_token?: unknown } | null>())?.has_gateway_token === true;
    } catch (error) {
      // Unknown is not "none": a token that may be there is not replaced.
      steps.appendLog(`\nCould not read the gateway's configuration: ${errorText(error)}\n`);
      return false;
    }
    if (hasToken) {
      steps.appendLog("\nKeeping the gateway's existing token\n");
      return true;
    }
    return steps.runStep("tidewell config set gateway.auth.token <generated>", runTidewellConfigSetGatewayToken);
  }

  /** Stages 12 to 19: the gateway's configuration and its restart. */
  private async configure(): Promise<void> {
    const { steps } = this;
    const set = (key: string, value: string) =>
      steps.runStep(`tidewell config set ${key} ${value}`, () => runTidewellConfigSet(key, value));

    steps.deps.dispatch({ type: "SET_INSTALL_DONE", installDone: true });
    await this.stage("Configuring local mode...", { finish: "gatewayMode" }, () => set("gateway.mode", "local"), RETRY);
    await this.stage("Setting up security...", { finish: "gatewayToken" }, () => this.gatewayToken(), RETRY);

    await set("skills.load.watch", "true");
    for (const [key, value] of EXTRA_CONFIG) await set(key, value);

    const resetMode = asResult(await runTidewellConfigGet("session.reset.mode"));
    if (resetMode.exit_code !== 0 || resetMode.output.trim() === "") await set("session.reset.mode", "manual");

    await this.stage(
      "Enabling live chat...",
      { finish: "responsesEnabled" },
      () => set("gateway.http.endpoints.responses.enabled", "true"),
      RETRY,
    );
    await this.stage(
      "Configuring smart features...",
      { finish: "hooks" },
      async () => {
        const merged = await steps.runStepResult("merge hooks config into tidewell.json", mergeTidewellHooksConfig);
        noteCheck(this.outcome, "hooks", merged);
        return merged.exit_code === 0;
      },
      RETRY,
    );

    noteRepair(this.outcome, await this.answerOf(null, remediateMissingConfig));

    await this.stage(
      "Restarting gateway...",
      null,
      async () => {
        let started = false;
        try {
          const restart = await steps.runStepResult("tidewell gateway restart", restartTidewellGateway);
          started = !restartNeedsFollowUp(restart) || (await steps.runStep("ensure gateway running", ensureGatewayRunning));
          return started;
        } finally {
          // What this start found is what the finished mark rests on.
          steps.deps.dispatch({ type: "SET_GATEWAY_HEALTHY", healthy: started });
        }
      },
      "Gateway failed to start. Please retry.",
    );
  }
}
