// What the wizard's buttons do, without React: the persona presets, the
// footer's label and state, saving the persona and finishing into the
// dashboard with the assistant's first message.

import type { Dispatch } from "react";
import { readAgentList } from "@/lib/answers";
import { callBackend, errorText, type Logger } from "@/lib/backend";
import type { AppAction } from "@/state/actions";
import type { AppState, Persona } from "@/state/app-state";
import { asResult } from "./setup-steps";

export interface PersonaPreset {
  id: string;
  nature: string;
  vibe: string;
  emoji: string;
}

export const PERSONA_PRESETS: readonly PersonaPreset[] = [
  {
    id: "professional",
    nature: "Professional assistant who handles work tasks",
    vibe: "Polished, concise, and efficient",
    emoji: "\u{1F4BC}",
  },
  { id: "personal", nature: "Personal assistant for day-to-day life", vibe: "Warm, helpful, and proactive", emoji: "\u{1F31F}" },
  { id: "buddy", nature: "A friend who happens to be really useful", vibe: "Casual, fun, and down-to-earth", emoji: "\u{1F91D}" },
  {
    id: "spokesperson",
    nature: "Your representative who talks to people for you",
    vibe: "Friendly, tactful, and personable",
    emoji: "\u{1F4AC}",
  },
];

export const WIZARD_STEPS = ["Persona", "Finish"] as const;
export const CONNECT_GRACE_MS = 15_000;
export const FIRST_MESSAGE_DELAY_MS = 500;

const PERSONA_FIELDS = ["userName", "botName", "nature", "vibe", "emoji"] as const;

export const personaComplete = (persona: Persona) => PERSONA_FIELDS.every((field) => persona[field].trim() !== "");

/** What the finish step's forward button runs again: the pipeline from its first row, or the provider save alone. */
export type FooterRetry = "pipeline" | "provider" | null;

export interface FooterState {
  backVisible: boolean;
  backEnabled: boolean;
  forwardLabel: string;
  forwardEnabled: boolean;
  /** The forward button retries instead of finishing. */
  forwardRetries: FooterRetry;
}

/** Set-up is finished: the configuration and the gateway, and an AI provider for the assistant. */
export const setupComplete = (s: AppState) => s.finishDone && s.providerConfigured;

export function footerState(s: AppState, gatewayConnected: boolean, connectGraceOver: boolean): FooterState {
  // With the identity filled in there is no persona step to go back to.
  const backVisible = s.step > 1 && !s.identityFilled;
  const backEnabled = backVisible && !s.isRunning;
  if (s.step === 1) {
    const complete = personaComplete(s.persona);
    return {
      backVisible,
      backEnabled,
      forwardLabel: complete ? "Continue" : "Fill in all fields",
      forwardEnabled: complete,
      forwardRetries: null,
    };
  }
  if (s.isRunning) {
    return { backVisible, backEnabled, forwardLabel: "Configuring...", forwardEnabled: false, forwardRetries: null };
  }
  // Unfinished with nothing running (a failed stage, a set-up stopped before
  // its end, a gateway that would not start) would otherwise leave the user
  // at a disabled button: the finish step runs set-up again from its first
  // row, or, when only the AI provider is missing, its save alone.
  if (!s.finishDone) {
    return { backVisible, backEnabled, forwardLabel: "Retry", forwardEnabled: true, forwardRetries: "pipeline" };
  }
  if (!s.providerConfigured) {
    return { backVisible, backEnabled, forwardLabel: "Retry", forwardEnabled: true, forwardRetries: "provider" };
  }
  const reachable = gatewayConnected || connectGraceOver;
  return {
    backVisible,
    backEnabled,
    forwardLabel: reachable ? "Finish" : "Connecting...",
    forwardEnabled: reachable,
    forwardRetries: null,
  };
}

/** The bootstrap message the assistant gets first; null without both names. */
export function buildFirstMessage(persona: Persona): string | null {
  const userName = persona.userName.trim();
  const botName = persona.botName.trim();
  if (userName === "" || botName === "") return null;
  const lines = [`Bootstrap: My name is ${userName}. Your name is ${botName}.`];
  const nature = persona.nature.trim();
  const vibe = persona.vibe.trim();
  const emoji = persona.emoji.trim();
  if (nature !== "") lines.push(`You are ${nature}.`);
  if (vibe !== "") lines.push(`Your vibe is ${vibe}.`);
  if (emoji !== "") lines.push(`Your emoji is ${emoji}.`);
  return lines.join("\n");
}

/**
 * Hands the first message to the chat: `pending` false means send it now,
 * true means keep it until the gateway connects.
 */
export type SendFirstMessage = (text: string, options: { pending: boolean }) => void;

export interface WizardDeps {
  dispatch: Dispatch<AppAction>;
  getState(): AppState;
  log: Logger;
}

/** Forward at the persona step: writes the identity once, and goes on even when that fails. */
export async function continueFromPersona({ dispatch, getState, log }: WizardDeps): Promise<void> {
  const s = getState();
  if (!personaComplete(s.persona)) return;
  // An identity filled in is never written over by the wizard.
  if (!s.personaSaved && !s.identityFilled) {
    const p = s.persona;
    try {
      const answer = asResult(
        await callBackend("write_identity_md", {
          userName: p.userName.trim(),
          botName: p.botName.trim(),
          nature: p.nature.trim(),
          vibe: p.vibe.trim(),
          emoji: p.emoji.trim(),
        }),
      );
      if (answer.exit_code === 0) dispatch({ type: "SET_PERSONA_SAVED", saved: true });
      else log.warn(`Failed to write IDENTITY.md: ${answer.output}`);
    } catch (error) {
      log.warn(`Failed to write IDENTITY.md: ${errorText(error)}`);
    }
  }
  dispatch({ type: "SET_STEP", step: 2 });
}

export interface FinishDeps extends WizardDeps {
  /** Loads the gateway's connection settings unless the page has them already. */
  ensureGatewaySettings(): Promise<void>;
  gatewayConnected: boolean;
  sendFirstMessage?: SendFirstMessage;
}

/** Finish: into the dashboard, with the persona's first message on its way. */
export async function finishWizard(deps: FinishDeps): Promise<void> {
  const { dispatch, getState } = deps;
  if (!setupComplete(getState())) return;
  await deps.ensureGatewaySettings().catch(() => undefined);
  // The first message introduces the persona once: never over an identity filled in before.
  const message = getState().identityFilled ? null : buildFirstMessage(getState().persona);
  callBackend<unknown>("list_agents")
    .then((answer) => {
      const agents = readAgentList(answer);
      if (agents.length > 0) dispatch({ type: "SET_AGENTS", agents });
    })
    .catch(() => undefined);
  dispatch({ type: "SET_MODE", mode: "app" });
  if (message === null || !deps.sendFirstMessage) return;
  const send = deps.sendFirstMessage;
  if (deps.gatewayConnected) setTimeout(() => send(message, { pending: false }), FIRST_MESSAGE_DELAY_MS);
  else send(message, { pending: true });
}
