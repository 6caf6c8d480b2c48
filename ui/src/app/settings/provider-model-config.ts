// What the default-model picker reads and saves: the configured primary model,
// the providers with a stored credential, and the save of a new default.

import { asResult } from "@/app/setup/setup-steps";
import { checkExistingAuth, getTidewellProfile, saveProviderConfig } from "@/lib/backend";
import { PROVIDERS, fromGatewayModelId, modelIdsOf, modelLabel, toGatewayModelId, type ProviderId } from "@/lib/providers";

interface ProfileAnswer {
  primary_model?: unknown;
}

export { isManagedModel } from "@/app/setup/setup-steps";

/** The default agent's primary model in the interface's spelling; empty when unknown or unreadable. */
export async function readPrimaryModel(): Promise<string> {
  try {
    const profile = await getTidewellProfile<ProfileAnswer | null>();
    const model = profile?.primary_model;
    return typeof model === "string" ? fromGatewayModelId(model) : "";
  } catch {
    return "";
  }
}

/** The providers holding a stored credential, in table order; a failed check counts as none. */
export async function readConnectedProviders(): Promise<ProviderId[]> {
  const checks = PROVIDERS.map((p) =>
    checkExistingAuth<{ exists?: unknown } | null>(p.id).then(
      (auth) => auth?.exists === true,
      () => false,
    ),
  );
  const connected = await Promise.all(checks);
  return PROVIDERS.filter((_, i) => connected[i]).map((p) => p.id);
}

export interface ModelOption {
  id: string;
  label: string;
  disabled?: boolean;
}

export interface ModelGroup {
  label: string;
  options: ModelOption[];
}

/**
 * The picker's groups: the current model on its own (and not choosable) when
 * no connected provider lists it, then each connected provider's models.
 */
export function modelGroups(current: string, connected: readonly ProviderId[]): ModelGroup[] {
  const groups = PROVIDERS.filter((p) => connected.includes(p.id)).map((p) => ({
    label: p.name,
    options: modelIdsOf(p.id).map((id) => ({ id, label: modelLabel(id) })),
  }));
  const listed = groups.some((g) => g.options.some((o) => o.id === current));
  if (current === "" || listed) return groups;
  return [{ label: "Current", options: [{ id: current, label: `${current} (current)`, disabled: true }] }, ...groups];
}

export type SaveOutcome = { ok: true } | { ok: false; message: string };

/** The text a rejected save shows. */
export function saveRejectionText(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : null;
  if (text === null) return "Unknown error";
  return text === "" ? "Failed to save" : text;
}

/** Makes the model the gateway's default, Gemini ids in the configuration's spelling. */
export async function saveDefaultModel(model: string): Promise<SaveOutcome> {
  try {
    const result = asResult(await saveProviderConfig(toGatewayModelId(model)));
    if (result.exit_code === 0) return { ok: true };
    return { ok: false, message: result.output.trim() === "" ? "Failed to set model" : result.output };
  } catch (error) {
    return { ok: false, message: saveRejectionText(error) };
  }
}
