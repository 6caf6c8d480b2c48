// Filing a bug report with the account service: the document the service
// receives, the scrubbing of secrets out of it, the one POST and the texts a
// failure turns into.

import stripAnsi from "strip-ansi";
import { accountRequest } from "@/lib/account/account-client";
import { authServerUrl } from "@/lib/account/auth-server-url";
import { readStoredToken } from "@/lib/account/token-storage";
import { callBackend, createLogger, errorText } from "@/lib/backend";

const log = createLogger("bug-report", "bug-report-modal");

/** The answer of `collect_bug_report_logs`. */
export interface BugReportLogs {
  mossling_logs: string;
  gateway_logs: string;
  extension_logs: string;
  os_version: string;
  app_version: string;
  tidewell_version: string;
}

export interface BugReportForm {
  title: string;
  description: string;
  isDev: boolean;
  authEmail: string | null | undefined;
  /** The screenshot data URL, only when the user keeps it attached. */
  screenshot: string | null | undefined;
}

export interface BugReportDocument {
  title: string;
  description: string;
  systemInfo: { reporter: string; environment: "Dev" | "Production"; os: string; mossling: string; tidewell: string };
  rawLogs: { mossling: string; gateway: string; extension: string };
  screenshot?: string;
}

export const NO_DESCRIPTION = "(No description provided)";

export function buildBugReport(form: BugReportForm, logs: BugReportLogs): BugReportDocument {
  const description = form.description.trim();
  const doc: BugReportDocument = {
    title: `[${form.isDev ? "Dev" : "Prod"}] ${form.title.trim()}`,
    description: description === "" ? NO_DESCRIPTION : description,
    systemInfo: {
      reporter: form.authEmail || "unknown",
      environment: form.isDev ? "Dev" : "Production",
      os: text(logs.os_version),
      mossling: text(logs.app_version),
      tidewell: text(logs.tidewell_version),
    },
    rawLogs: { mossling: text(logs.mossling_logs), gateway: text(logs.gateway_logs), extension: text(logs.extension_logs) },
  };
  if (form.screenshot) doc.screenshot = form.screenshot;
  return doc;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

// Shapes of secrets that end up in log lines: bearer and basic credentials,
// provider keys ("sk-...", Google's "AIza..."), Telegram bot tokens (also
// inside the Bot API's URLs), values named as secrets in JSON (also inside
// our own log's JSON lines) or in a query or environment line (token=...,
// DB_PASSWORD=...), the gateway's own token ("qm_" and 64 hex digits) and
// public tunnel addresses, which let anyone reach the proxy. Each starts only
// where a word or a quote starts: a long line costs one pass, not one per
// character.
const SECRET_NAME = "[A-Za-z0-9_]*(?:token|secret|password|passwd|api_?key|private_?key|access_?key)";
const SECRET_SHAPES: [RegExp, string][] = [
  [/\b(Bearer[ \t]+)[A-Za-z0-9._~+/=-]{8,}/gi, "$1[REDACTED]"],
  [/\b(Authorization:[ \t]*Basic[ \t]+)[A-Za-z0-9+/=]+/gi, "$1[REDACTED]"],
  [/\b((?:x-api-key|api-key|x-auth-token):[ \t]*)[^\s"'\\]+/gi, "$1[REDACTED]"],
  [/\bsk-[A-Za-z0-9_-]{8,}/g, "sk-[REDACTED]"],
  [/\bAIza[0-9A-Za-z_-]{30,}/g, "AIza[REDACTED]"],
  [/(?<!\d)(\d{6,}):[A-Za-z0-9_-]{30,}/g, "$1:[REDACTED]"],
  [new RegExp(`("${SECRET_NAME}"\\s*:\\s*")(?:[^"\\\\]|\\\\.)*"`, "gi"), '$1[REDACTED]"'],
  [new RegExp(`(\\\\"${SECRET_NAME}\\\\"\\s*:\\s*\\\\")(?:(?!\\\\").)*\\\\"`, "gi"), '$1[REDACTED]\\"'],
  [new RegExp(`(?<![A-Za-z0-9_])(${SECRET_NAME}=)[^\\s&"'\\\\]+`, "gi"), "$1[REDACTED]"],
  [/\bqm_[0-9a-f]{64}\b/g, "qm_[REDACTED]"],
  [/\bhttps:\/\/[a-z0-9-]+\.trycloudflare\.com\b/gi, "https://[REDACTED-TUNNEL]"],
  [/((?:tunnel URL = |tunnel already running at )https?:\/\/)\S+/g, "$1[REDACTED-TUNNEL]"],
];

export function redactSecrets(value: string): string {
  // Terminal colours glue anything to a secret's start: they go first.
  return SECRET_SHAPES.reduce((out, [shape, replacement]) => out.replace(shape, replacement), stripAnsi(value));
}

/** Every text the user did not choose to send verbatim goes through the scrubber. */
export function redactReport(doc: BugReportDocument): BugReportDocument {
  return {
    ...doc,
    title: redactSecrets(doc.title),
    description: redactSecrets(doc.description),
    rawLogs: {
      mossling: redactSecrets(doc.rawLogs.mossling),
      gateway: redactSecrets(doc.rawLogs.gateway),
      extension: redactSecrets(doc.rawLogs.extension),
    },
  };
}

// What the web views say when the request never reached a server.
const NETWORK_FAILURES = new Set(["Load failed", "Failed to fetch", "NetworkError when attempting to fetch resource."]);

export function submissionErrorText(message: string, base: string): string {
  if (NETWORK_FAILURES.has(message)) {
    return `Could not reach the bug-report server (${base}). Check your internet connection and try again.`;
  }
  return `Submission failed: ${message}`;
}

/** "Tidewell" plus the bare version: a leading word tidewell and an optional "/" are dropped. */
export function tidewellVersionLabel(version: string): string {
  return version.replace(/^tidewell\s*\/?/i, "").trim();
}

/**
 * The answer's JSON object. A success must be JSON (its parse error is the
 * failure); a failure page that is not JSON (a proxy's HTML) is read as
 * having no error text, so the status is what the user sees.
 */
async function readAnswer(response: Response): Promise<{ identifier?: unknown; error?: unknown }> {
  const body = await response.text();
  let answer: unknown;
  try {
    answer = JSON.parse(body);
  } catch (error) {
    if (response.ok) throw error;
    return {};
  }
  return answer && typeof answer === "object" ? answer : {};
}

export type SubmitPhase = "collecting" | "submitting";

/**
 * The upload carries the logs and a screenshot: on a slow line it takes far
 * longer than the account service's other calls, so it has a limit of its own.
 */
export const BUG_REPORT_TIMEOUT_MS = 60_000;
const BUG_REPORT_LIMIT = {
  ms: BUG_REPORT_TIMEOUT_MS,
  timeoutText: `The bug-report server did not answer within ${BUG_REPORT_TIMEOUT_MS / 1000} seconds.`,
};

/** The ticket identifier (or null); throws the text the dialog shows. */
export async function submitBugReport(
  form: BugReportForm,
  onPhase: (phase: SubmitPhase) => void,
): Promise<string | null> {
  const base = authServerUrl();
  const url = `${base}/api/bug-report`;
  onPhase("collecting");
  log.info(`Submitting bug report to ${url}`);
  try {
    const logs = await callBackend<BugReportLogs>("collect_bug_report_logs");
    onPhase("submitting");
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    const token = readStoredToken();
    if (token) headers.Authorization = `Bearer ${token}`;
    const doc = redactReport(buildBugReport(form, logs ?? ({} as BugReportLogs)));
    const init = { method: "POST", headers, body: JSON.stringify(doc) };
    const [response, fields] = await accountRequest(
      "/api/bug-report",
      init,
      async (r) => [r, await readAnswer(r)] as const,
      BUG_REPORT_LIMIT,
    );
    if (!response.ok) throw typeof fields.error === "string" && fields.error !== "" ? fields.error : `Server returned ${response.status}`;
    const identifier = typeof fields.identifier === "string" && fields.identifier !== "" ? fields.identifier : null;
    log.info(`Bug report submitted successfully: ${identifier ?? "no id"}`);
    return identifier;
  } catch (error) {
    const message = errorText(error);
    log.error(`Bug report submission failed: ${message} (endpoint: ${url})`);
    throw submissionErrorText(message, base);
  }
}
