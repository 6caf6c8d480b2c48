// A stand-in for the desktop shell's bridge, for tests in jsdom (Vitest) and
// in plain Chromium (Playwright's init script). It answers commands from a
// script, records every call and emits events on demand, so shell-mode flows
// can be driven without the native window.
//
// `installFakeBridge` must stay self-contained (no imports, no outside names):
// Playwright sends its source text into the page.

import type { BackendEvent, DownloadEvent, ShellBridge } from "@/lib/backend/bridge";

/**
 * One scripted answer. `value` resolves, `error` rejects with that text (as
 * the real shell does), `handler` computes the answer from the arguments
 * (in-process tests only: functions do not cross into a Playwright page).
 * `delayMs` holds the answer back that long.
 */
export interface FakeAnswer {
  value?: unknown;
  error?: string;
  handler?: (args: Record<string, unknown>) => unknown;
  delayMs?: number;
}

/** A list answers call by call; its last entry repeats. */
export type FakeAnswerScript = FakeAnswer | FakeAnswer[];

/**
 * `answers` also scripts the shell's plugin operations under their own names:
 * "deep_link.get_current", "updater.check", "updater.download",
 * "updater.install", "updater.download_and_install" and "process.restart".
 * Unscripted, the launch had no deep link, the check finds no update, a
 * restart resolves, and downloads and installs reject as the shell does
 * without a checked update. `downloadEvents` are handed to a download's
 * `onEvent`, in order, before it settles.
 */
export interface FakeBridgeScript {
  answers?: Record<string, FakeAnswerScript>;
  appVersion?: string;
  downloadEvents?: DownloadEvent[];
  /** The account-service address the shell hands the page. */
  authServerUrl?: string;
}

/** check_config_completeness's answer for a gateway configuration with nothing missing. */
export const COMPLETE_CONFIG: FakeAnswer = {
  value: {
    has_provider: true, has_gateway: true, has_gateway_mode: true, has_gateway_token: true, has_insecure_auth: false,
    has_responses_enabled: true, has_hooks: true, has_commands: true, has_messages: true, has_meta: true,
    has_memory: true, has_session_reset_mode: true, has_agents_list: true,
  },
};

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeControl {
  calls: FakeCall[];
  callsOf(command: string): Record<string, unknown>[];
  answer(command: string, script: FakeAnswerScript): void;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __MOSSLING_FAKE__?: FakeBridgeControl;
  }
}

export function installFakeBridge(script: FakeBridgeScript = {}): void {
  const target = window as Window & { __MOSSLING_BRIDGE__?: ShellBridge };
  const answers = new Map<string, FakeAnswer[]>();
  const served = new Map<string, number>();
  const listeners = new Map<number, { event: string; handler: (e: BackendEvent) => void }>();
  const calls: FakeCall[] = [];
  let nextId = 1;

  const setAnswer = (command: string, entry: FakeAnswerScript) => {
    answers.set(command, Array.isArray(entry) ? entry.slice() : [entry]);
    served.set(command, 0);
  };
  for (const [command, entry] of Object.entries(script.answers ?? {})) setAnswer(command, entry);

  const nextAnswer = (command: string): FakeAnswer | undefined => {
    const list = answers.get(command);
    if (!list || list.length === 0) return undefined;
    const index = served.get(command) ?? 0;
    served.set(command, index + 1);
    return list[Math.min(index, list.length - 1)];
  };

  const clone = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // Records the call and settles it from its script; `fallback` answers when
  // nothing is scripted, `beforeValue` runs just before a value resolves.
  const answerCall = (
    command: string,
    args: Record<string, unknown>,
    fallback?: FakeAnswer,
    beforeValue?: () => void,
  ): Promise<unknown> => {
    calls.push({ command, args: clone(args ?? {}) });
    const entry = nextAnswer(command) ?? fallback;
    return new Promise((resolve, reject) => {
      const settle = () => {
        // The real dispatcher refuses names it does not know with this text.
        if (!entry) return reject(`Command ${command} not found`);
        if (entry.error !== undefined) return reject(entry.error);
        try {
          beforeValue?.();
          resolve(entry.handler ? entry.handler(args ?? {}) : clone(entry.value));
        } catch (error) {
          reject(error instanceof Error ? error.message : String(error));
        }
      };
      if (entry?.delayMs) setTimeout(settle, entry.delayMs);
      else settle();
    });
  };

  // What the shell answers for a plugin operation nobody scripted.
  const noUpdate = { error: "No update to download: check for updates first" };
  const plugin = <T>(op: string, args: Record<string, unknown>, fallback: FakeAnswer, before?: () => void) =>
    answerCall(op, args, fallback, before) as Promise<T>;
  const download = (op: string, version: string, onEvent: (e: DownloadEvent) => void) =>
    plugin<void>(op, { version }, noUpdate, () => {
      for (const e of script.downloadEvents ?? []) onEvent(clone(e));
    });

  target.__MOSSLING_BRIDGE__ = {
    invoke: (command, args) => answerCall(command, args ?? {}),
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return Promise.resolve(id);
    },
    unlisten(_event, id) {
      listeners.delete(id);
      return Promise.resolve();
    },
    appVersion() {
      return Promise.resolve(script.appVersion ?? "0.0.0-fake");
    },
    deepLink: {
      getCurrent: () => plugin("deep_link.get_current", {}, { value: null }),
    },
    updater: {
      check: () => plugin("updater.check", {}, { value: null }),
      download: (version, onEvent) => download("updater.download", version, onEvent),
      install: (version) =>
        plugin("updater.install", { version }, { error: "No downloaded update to install: download it first" }),
      downloadAndInstall: (version, onEvent) => download("updater.download_and_install", version, onEvent),
    },
    process: {
      relaunch: () => plugin("process.restart", {}, { value: null }),
    },
    authServerUrl: script.authServerUrl,
  };

  target.__MOSSLING_FAKE__ = {
    calls,
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    answer: setAnswer,
    emit(event, payload) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event === event) listener.handler({ event, id, payload: clone(payload) });
      }
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
  };
}

/** In-process helper: installs the fake and hands back its control. */
export function withFakeBridge(script: FakeBridgeScript = {}): FakeBridgeControl {
  installFakeBridge(script);
  return window.__MOSSLING_FAKE__!;
}

export function removeFakeBridge(): void {
  delete window.__MOSSLING_BRIDGE__;
  delete window.__MOSSLING_FAKE__;
}
