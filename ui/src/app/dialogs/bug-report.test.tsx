import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { withFakeBridge, type FakeBridgeControl } from "@/testing/fake-bridge";
import { buildBugReport, redactSecrets, tidewellVersionLabel, type BugReportLogs } from "./bug-report";
import { BugReportModal, type BugReportModalProps } from "./bug-report-modal";

const BASE = "https://account.test";
const SHOT = "data:image/jpeg;base64,AAAA";
const LOGS: BugReportLogs = {
  mossling_logs: "app line",
  gateway_logs: "gateway line",
  extension_logs: "",
  os_version: "ProductName: macOS, ProductVersion: 15.1",
  app_version: "1.2.3",
  tidewell_version: "tidewell/ 2026.1.5",
};

interface Posted {
  url: string;
  headers: Headers;
  body: Record<string, unknown>;
}

let fake: FakeBridgeControl;
let posted: Posted[];

/** The account service answers every POST with this (or fails like the web view). */
function serve(answer: () => Response | Promise<Response>) {
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    posted.push({ url, headers: new Headers(init.headers), body: JSON.parse(String(init.body)) });
    return answer();
  });
}

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });

function Host(props: Partial<BugReportModalProps>) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <BugReportModal open={open} onClose={() => setOpen(false)} isDev={false} {...props} />
    </>
  );
}

const titleField = () => screen.getByPlaceholderText("Brief summary of the issue") as HTMLInputElement;
const submitButton = () => screen.getByRole("button", { name: /Submit Report|Collecting logs|Submitting/ });

async function fileReport(title: string, description = "") {
  fireEvent.change(titleField(), { target: { value: title } });
  fireEvent.change(screen.getByPlaceholderText("What happened? What did you expect?"), { target: { value: description } });
  fireEvent.click(submitButton());
}

beforeEach(() => {
  posted = [];
  localStorage.clear();
  fake = withFakeBridge({ authServerUrl: BASE, answers: { collect_bug_report_logs: { value: LOGS } } });
});
afterEach(() => vi.unstubAllGlobals());

describe("the report document", () => {
  const form = { title: "  word  ", description: " ", isDev: false, authEmail: null, screenshot: null };

  it.each([
    ["outside development, blanks around the title", form, { title: "[Prod] word", description: "(No description provided)" }],
    ["in development, with a description", { ...form, isDev: true, description: " it broke \n" }, { title: "[Dev] word", description: "it broke" }],
  ])("%s", (_, input, expected) => {
    expect(buildBugReport(input, LOGS)).toMatchObject(expected);
  });

  it("carries the system facts and logs, and the screenshot only when one is given", () => {
    const doc = buildBugReport({ ...form, authEmail: "a@b.c", screenshot: SHOT }, LOGS);
    expect(doc.systemInfo).toEqual({
      reporter: "a@b.c",
      environment: "Production",
      os: LOGS.os_version,
      mossling: "1.2.3",
      tidewell: "tidewell/ 2026.1.5",
    });
    expect(doc.rawLogs).toEqual({ mossling: "app line", gateway: "gateway line", extension: "" });
    expect(doc.screenshot).toBe(SHOT);
    const without = buildBugReport(form, LOGS);
    expect(without.systemInfo.reporter).toBe("unknown");
    expect("screenshot" in without).toBe(false);
  });

  it.each([
    ["Authorization: Bearer abc.def-ghi", "Authorization: Bearer [REDACTED]"],
    ["key sk-ant-api03-AbCdEf123456 set", "key sk-[REDACTED] set"],
    [`token qm_${"0a".repeat(32)} ok`, "token qm_[REDACTED] ok"],
    ["at https://calm-river-42.trycloudflare.com/x", "at https://[REDACTED-TUNNEL]/x"],
    ["start_tunnel: tunnel URL = https://calm.example.net", "start_tunnel: tunnel URL = https://[REDACTED-TUNNEL]"],
    ["Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [REDACTED]"],
    [`key AIza${"Sy0-_x".repeat(6)} set`, "key AIza[REDACTED] set"],
    [
      `GET https://api.telegram.org/bot7123456789:AAH${"x9_-".repeat(8)}/getMe failed`,
      "GET https://api.telegram.org/bot7123456789:[REDACTED]/getMe failed",
    ],
    ['config {"token":"my-own \\"gateway\\" secret","port":18789}', 'config {"token":"[REDACTED]","port":18789}'],
    ['{"botToken": "123:abc", "password":"hunter2"}', '{"botToken": "[REDACTED]", "password":"[REDACTED]"}'],
    [`GET /ws?token=qm_${"AB".repeat(32)}&x=1 password=hunter2`, "GET /ws?token=[REDACTED]&x=1 password=[REDACTED]"],
    [String.raw`{"m":"config {\"gatewayToken\":\"abc\",\"port\":1} loaded"}`, String.raw`{"m":"config {\"gatewayToken\":\"[REDACTED]\",\"port\":1} loaded"}`],
    ["refresh_token=r1 DB_PASSWORD=pw client_secret=c", "refresh_token=[REDACTED] DB_PASSWORD=[REDACTED] client_secret=[REDACTED]"],
    [String.raw`{"m":"GET /x?token=abc" failed"}`, String.raw`{"m":"GET /x?token=[REDACTED]" failed"}`],
    ["\u001b[1msk-ant-oat01-Q1w2E3r4T5y6_-zABCDEF\u001b[0m saved", "sk-[REDACTED] saved"],
    ["DB2_PASSWORD=hunter2 AWS_SECRET_ACCESS_KEY=abcd1234 x-api-key: k-123", "DB2_PASSWORD=[REDACTED] AWS_SECRET_ACCESS_KEY=[REDACTED] x-api-key: [REDACTED]"],
    ["sk-short and plain text stay", "sk-short and plain text stay"],
    ["at 2026-12-17T16:00:00.700+00:00 sessionTokens=12", "at 2026-12-17T16:00:00.700+00:00 sessionTokens=12"],
    ["Using basic auth, a bearer of news; Basic\nnext line", "Using basic auth, a bearer of news; Basic\nnext line"],
    ["9".repeat(5000) + ":x", "9".repeat(5000) + ":x"],
  ])("redacts %j", (input, expected) => {
    expect(redactSecrets(input)).toBe(expected);
  });

  it.each([
    ["tidewell/ 2026.1.5", "2026.1.5"],
    ["Tidewell 1.0", "1.0"],
    ["2.0.1", "2.0.1"],
  ])("lists gateway version %j as Tidewell %s", (input, expected) => {
    expect(tidewellVersionLabel(input)).toBe(expected);
  });
});

describe("BugReportModal", () => {
  it("keeps Submit Report disabled for a blank title and lists what will be attached", () => {
    render(<Host appVersion="1.2.3" tidewellVersion="tidewell/ 2026.1.5" screenshot={SHOT} />);
    fireEvent.change(titleField(), { target: { value: "   " } });
    expect(submitButton()).toHaveProperty("disabled", true);
    for (const item of ["Production", "Mossling v1.2.3", "Tidewell 2026.1.5", "App screenshot", "OS & system info"]) {
      expect(screen.getByText(item, { exact: false })).toBeTruthy();
    }
    fireEvent.click(screen.getByRole("checkbox"));
    expect(screen.queryByText("App screenshot")).toBeNull();
    expect(screen.getByAltText("App screenshot").className).toContain("opacity-40");
  });

  it("posts the scrubbed document with the stored token and shows the ticket", async () => {
    localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
    fake.answer("collect_bug_report_logs", { value: { ...LOGS, mossling_logs: "Bearer secret123" } });
    serve(() => json(200, { identifier: "BUG-7" }));
    render(<Host screenshot={SHOT} authEmail="owner@example.com" />);
    fireEvent.click(screen.getByRole("checkbox"));
    await fileReport("  Crash on send ");
    await screen.findByText("Ticket: BUG-7");
    expect(posted).toHaveLength(1);
    expect(posted[0].url).toBe(`${BASE}/api/bug-report`);
    expect(posted[0].headers.get("Authorization")).toBe("Bearer owner-token");
    expect(posted[0].headers.get("Content-Type")).toBe("application/json");
    expect(posted[0].body).toMatchObject({ title: "[Prod] Crash on send", description: "(No description provided)" });
    expect(posted[0].body.rawLogs).toMatchObject({ mossling: "Bearer [REDACTED]" });
    expect("screenshot" in posted[0].body).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByText("reopen"));
    expect(titleField().value).toBe("");
  });

  it("sends no Authorization without a stored token, and a success without identifier shows no ticket", async () => {
    serve(() => json(200, { ok: true }));
    render(<Host />);
    await fileReport("Crash");
    await screen.findByText("Bug report submitted");
    expect(posted[0].headers.has("Authorization")).toBe(false);
    expect(screen.queryByText(/Ticket:/)).toBeNull();
    expect(fake.callsOf("write_log").map((c) => c.message)).toContain("Bug report submitted successfully: no id");
  });

  const friendly = `Could not reach the bug-report server (${BASE}). Check your internet connection and try again.`;
  it.each<[string, () => Response]>([
    ["Load failed", () => { throw new TypeError("Load failed"); }],
    ["Failed to fetch", () => { throw new TypeError("Failed to fetch"); }],
    ["NetworkError when attempting to fetch resource.", () => { throw new TypeError("NetworkError when attempting to fetch resource."); }],
    ["Submission failed: Ticket tracker unavailable", () => json(500, { error: "Ticket tracker unavailable" })],
    ["Submission failed: Server returned 500", () => json(500, {})],
    ["Submission failed: Server returned 502", () => new Response("<html>Bad gateway</html>", { status: 502 })],
    ["Submission failed: Unexpected token", () => new Response("<html>Thanks</html>", { status: 200 })],
  ])("shows %j", async (expected, answer) => {
    serve(answer);
    render(<Host />);
    await fileReport("Crash");
    const alert = await screen.findByRole("alert");
    const text = expected.startsWith("Submission") ? expected : friendly;
    expect(alert.textContent).toContain(text);
    // From "error" the form is editable again.
    expect(titleField().disabled).toBe(false);
  });

  it.each<[string, () => Response, string | null, string]>([
    ["a null answer", () => json(200, null), null, "no id"],
    ["an identifier that is a number", () => json(200, { identifier: 42 }), null, "no id"],
    ["a list", () => json(200, ["BUG-1"]), null, "no id"],
    ["an error that is an object", () => json(500, { error: { code: 7 } }), "Submission failed: Server returned 500", ""],
    ["a null failure answer", () => json(400, null), "Submission failed: Server returned 400", ""],
  ])("reads %s without failing to draw", async (_, answer, failure, logged) => {
    serve(answer);
    render(<Host />);
    await fileReport("Crash");
    if (failure === null) {
      await screen.findByText("Bug report submitted");
      expect(screen.queryByText(/Ticket:/)).toBeNull();
      expect(fake.callsOf("write_log").map((c) => c.message)).toContain(`Bug report submitted successfully: ${logged}`);
    } else {
      expect((await screen.findByRole("alert")).textContent).toContain(failure);
    }
  });

  it("turns a failed log collection into the failure text", async () => {
    fake.answer("collect_bug_report_logs", { error: "no logs" });
    serve(() => json(200, {}));
    render(<Host />);
    await fileReport("Crash");
    expect((await screen.findByRole("alert")).textContent).toBe("Submission failed: no logs");
    expect(posted).toHaveLength(0);
  });

  it("cannot be dismissed while collecting logs", async () => {
    fake.answer("collect_bug_report_logs", { value: LOGS, delayMs: 300 });
    serve(() => json(200, { identifier: "BUG-8" }));
    render(<Host />);
    await fileReport("Crash");
    expect(submitButton().textContent).toBe("Collecting logs...");
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => {});
    await waitFor(() => expect(screen.getByText("Ticket: BUG-8")).toBeTruthy());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
