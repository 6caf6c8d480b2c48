// What the memory settings view does with the backend: reads the gateway
// configuration once, writes each change as one key, switches the search
// back-end, installs QMD and loads the statistics. Framework-free; the view's
// hook renders its state.

import {
  callBackend,
  checkClaudeCli,
  checkQmdAvailable,
  ensureGatewayRunning,
  errorText,
  listCustomSkills,
  readMemoryStats,
  runTidewellConfigSet,
  type CommandResult,
  type MemoryStats,
} from "@/lib/backend";
import {
  CLAUDE_MODEL_KEY,
  MEMORY_KEYS,
  defaultMemorySettings,
  readClaudeModel,
  readMemorySettings,
  type ClaudeModel,
  type MemoryBackend,
  type MemoryField,
  type MemorySettings,
} from "./memory-config";
import { readCustomSkills } from "../skills/skill-answers";

/** Saving a "memory." key restarts nothing by itself; the gateway is nudged this long after. */
export const GATEWAY_NUDGE_DELAY_MS = 3_000;

export const LOAD_FAILED = "Failed to load memory configuration";
export const QMD_NOT_ON_PATH =
  "QMD was installed but is not on PATH. The binary may be in a bun global directory that isn't in your shell PATH. Try restarting the app or adding bun's global bin to your PATH.";

/** A skill record of `list_custom_skills`, as far as the checkpoint card reads it. */
export interface CheckpointSkill {
  name: string;
  dir_name: string;
  description?: string;
  install_status?: string;
  metadata?: { version?: string | null } | null;
}

export interface MemoryViewState {
  settings: MemorySettings;
  claudeModel: ClaudeModel;
  loading: boolean;
  saving: MemoryField | null;
  error: string | null;
  /** null while unknown. */
  qmdAvailable: boolean | null;
  installingQmd: boolean;
  claudeAvailable: boolean | null;
  stats: MemoryStats | null;
  checkpointLoading: boolean;
  checkpoint: CheckpointSkill | null;
  /** The last failed save of a typed field, shown beside it. */
  fieldErrors: Partial<Record<MemoryField, string>>;
}

export const initialMemoryViewState = (): MemoryViewState => ({
  settings: defaultMemorySettings(),
  claudeModel: "sonnet",
  loading: true,
  saving: null,
  error: null,
  qmdAvailable: null,
  installingQmd: false,
  claudeAvailable: null,
  stats: null,
  checkpointLoading: true,
  checkpoint: null,
  fieldErrors: {},
});

/** The first skill whose name or folder mentions "checkpoint", any case. */
export function findCheckpointSkill(skills: unknown): CheckpointSkill | null {
  if (!Array.isArray(skills)) return null;
  const found = skills.find((skill: Partial<CheckpointSkill> | null) =>
    [skill?.name, skill?.dir_name].some((name) => typeof name === "string" && name.toLowerCase().includes("checkpoint")),
  );
  return found ?? null;
}

const succeeded = (result: CommandResult | null | undefined) => !!result && result.exit_code === 0;

export class MemorySettingsController {
  private state = initialMemoryViewState();
  private alive = true;
  /** Typed fields with a write under way, and the newest value typed since. */
  private readonly typedWrites = new Map<MemoryField, { next: { value: unknown } | null }>();

  constructor(private readonly onChange: (state: MemoryViewState) => void) {}

  get current(): MemoryViewState {
    return this.state;
  }

  private set(changes: Partial<MemoryViewState>): void {
    if (!this.alive) return;
    const before = this.state;
    this.state = { ...before, ...changes };
    this.onChange(this.state);
    // QMD's presence is looked up whenever the loaded back-end becomes "qmd".
    const isQmd = !this.state.loading && this.state.settings.memoryBackend === "qmd";
    const wasQmd = !before.loading && before.settings.memoryBackend === "qmd";
    if (isQmd && !wasQmd) void this.checkQmd();
  }

  private setSettings(changes: Partial<MemorySettings>): void {
    this.set({ settings: { ...this.state.settings, ...changes } });
  }

  dispose(): void {
    this.alive = false;
  }

  /** First display: everything, including whether the Claude command line exists. */
  open(): void {
    this.reload();
    void checkClaudeCli<CommandResult>().then(
      (result) => this.set({ claudeAvailable: succeeded(result) }),
      () => this.set({ claudeAvailable: false }),
    );
  }

  reload(): void {
    void this.load();
    void this.loadCheckpoint();
    void readMemoryStats().then(
      (stats) => this.set({ stats }),
      () => this.set({ stats: null }),
    );
  }

  async load(): Promise<void> {
    this.set({ loading: true, error: null });
    let settings = defaultMemorySettings();
    let claudeModel = this.state.claudeModel;
    let error: string | null = null;
    try {
      const result = await callBackend<CommandResult>("read_tidewell_config_raw");
      if (succeeded(result) && result.output !== "") {
        const config: unknown = JSON.parse(result.output);
        settings = readMemorySettings(config);
        claudeModel = readClaudeModel(config) ?? claudeModel;
      }
    } catch {
      error = LOAD_FAILED;
    }
    const qmdAvailable = settings.memoryBackend === "qmd" ? this.state.qmdAvailable : null;
    this.set({ settings, claudeModel, qmdAvailable, error, loading: false });
  }

  private async loadCheckpoint(): Promise<void> {
    this.set({ checkpointLoading: true });
    let checkpoint: CheckpointSkill | null = null;
    try {
      checkpoint = findCheckpointSkill(readCustomSkills(await listCustomSkills()));
    } catch {
      // No skill list: the card offers the skill as not installed.
    }
    this.set({ checkpoint, checkpointLoading: false });
  }

  private async checkQmd(): Promise<void> {
    try {
      this.set({ qmdAvailable: succeeded(await checkQmdAvailable<CommandResult>()) });
    } catch {
      this.set({ qmdAvailable: false });
    }
  }

  /** Shows a typed value without saving it (fields that save when they lose focus). */
  edit<F extends MemoryField>(field: F, value: MemorySettings[F]): void {
    this.setSettings({ [field]: value } as Partial<MemorySettings>);
  }

  /**
   * Shows the value at once and writes its key. With `restore`, a failed write
   * puts the previous value back; without, the typed value stays on screen.
   */
  async save<F extends MemoryField>(field: F, value: MemorySettings[F], restore: boolean): Promise<void> {
    const previous = this.state.settings[field];
    this.setSettings({ [field]: value } as Partial<MemorySettings>);
    this.set({ saving: field, error: null });
    const failure = await this.writeKey(field, value);
    if (failure !== null) {
      this.set({ error: failure });
      if (restore) this.setSettings({ [field]: previous } as Partial<MemorySettings>);
    }
    if (this.state.saving === field) this.set({ saving: null });
  }

  /**
   * A value the user typed, once typing settled. It shows at once and is
   * written after any write of the same field still under way, so a slow
   * backend never drops what was typed meanwhile; of the values typed during
   * one write only the newest is written. A failure stays beside the field
   * and keeps the typed value: putting the old one back would overwrite what
   * the user is still looking at.
   */
  saveTyped<F extends MemoryField>(field: F, value: MemorySettings[F]): void {
    this.setSettings({ [field]: value } as Partial<MemorySettings>);
    const queue = this.typedWrites.get(field);
    if (queue) {
      queue.next = { value };
      return;
    }
    void this.writeTyped(field, value);
  }

  private async writeTyped(field: MemoryField, first: unknown): Promise<void> {
    const queue: { next: { value: unknown } | null } = { next: null };
    this.typedWrites.set(field, queue);
    let value: { value: unknown } | null = { value: first };
    while (value) {
      this.setFieldError(field, null);
      const failure = await this.writeKey(field, value.value as MemorySettings[MemoryField]);
      if (failure !== null) this.setFieldError(field, failure);
      value = queue.next;
      queue.next = null;
    }
    this.typedWrites.delete(field);
  }

  private setFieldError(field: MemoryField, message: string | null): void {
    const fieldErrors = { ...this.state.fieldErrors };
    if (message === null) delete fieldErrors[field];
    else fieldErrors[field] = message;
    this.set({ fieldErrors });
  }

  /** Writes one key; the failure text, or null when it was written. */
  private async writeKey<F extends MemoryField>(field: F, value: MemorySettings[F]): Promise<string | null> {
    const [key] = MEMORY_KEYS[field];
    try {
      const result = await runTidewellConfigSet<CommandResult>(key, value);
      if (!succeeded(result)) return `Failed to save ${field}: ${result?.output ?? ""}`;
      if (key.startsWith("memory.")) this.nudgeGateway();
      return null;
    } catch {
      return `Failed to save ${field}`;
    }
  }

  async setBackend(backend: MemoryBackend): Promise<void> {
    const previous = this.state.settings.memoryBackend;
    if (backend !== "qmd") this.set({ qmdAvailable: null });
    if (backend !== "claude") return this.save("memoryBackend", backend, true);

    // The Claude back-end needs its own settings file; the backend command
    // writes that and the key together.
    this.setSettings({ memoryBackend: backend });
    this.set({ saving: "memoryBackend", error: null });
    let failure: string | null = null;
    try {
      const result = await callBackend<CommandResult>("setup_claude_memory");
      if (!succeeded(result)) failure = result?.output ?? "";
    } catch (rejection) {
      failure = errorText(rejection);
    }
    if (failure === null) {
      this.nudgeGateway();
    } else {
      this.set({ error: `Failed to configure Claude: ${failure}` });
      this.setSettings({ memoryBackend: previous });
    }
    if (this.state.saving === "memoryBackend") this.set({ saving: null });
  }

  async installQmd(): Promise<void> {
    this.set({ installingQmd: true, error: null });
    try {
      const install = await callBackend<CommandResult>("ensure_qmd_installed");
      if (succeeded(install)) {
        const available = succeeded(await checkQmdAvailable<CommandResult>());
        this.set(available ? { qmdAvailable: true } : { qmdAvailable: false, error: QMD_NOT_ON_PATH });
      } else {
        this.set({ qmdAvailable: false, error: `QMD install failed: ${install?.output ?? ""}` });
      }
    } catch {
      this.set({ error: "Failed to install QMD" });
    }
    this.set({ installingQmd: false });
  }

  /** The search test's model; written to the configuration without waiting for the answer. */
  setClaudeModel(model: ClaudeModel): void {
    this.set({ claudeModel: model });
    void runTidewellConfigSet(CLAUDE_MODEL_KEY, model).catch(() => {});
  }

  // The gateway picks up memory changes on its next start; make sure it runs.
  private nudgeGateway(): void {
    setTimeout(() => void ensureGatewayRunning().catch(() => {}), GATEWAY_NUDGE_DELAY_MS);
  }
}
