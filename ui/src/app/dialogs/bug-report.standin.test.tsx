// The bug-report dialog against the real stand-in account service: what the
// service receives, and its failure answers as the dialog shows them.

import { fireEvent, render, screen } from "@testing-library/react";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { startAccountStandin, type AccountStandin } from "@/testing/account-standin";
import { withFakeBridge } from "@/testing/fake-bridge";
import { BugReportModal } from "./bug-report-modal";

let service: AccountStandin;
let folder: string;
let knobs: string;

const setMode = (mode: string) => writeFileSync(knobs, JSON.stringify({ ACCOUNT_FAKE_BUG_REPORT_MODE: mode }));

beforeAll(async () => {
  folder = mkdtempSync(path.join(tmpdir(), "bug-report-standin-"));
  knobs = path.join(folder, "knobs.json");
  setMode("");
  service = await startAccountStandin({ ACCOUNT_FAKE_KNOBS_FILE: knobs });
});
afterAll(() => {
  service?.stop();
  rmSync(folder, { recursive: true, force: true });
});

beforeEach(() => {
  localStorage.clear();
  setMode("");
  withFakeBridge({
    authServerUrl: service.url,
    answers: {
      collect_bug_report_logs: {
        value: {
          mossling_logs: "INFO start_tunnel: tunnel URL = https://calm-river-42.example.net",
          gateway_logs: "",
          extension_logs: "",
          os_version: "Linux",
          app_version: "1.0.0",
          tidewell_version: "tidewell 2.0",
        },
      },
    },
  });
});

async function fileReport() {
  render(<BugReportModal open onClose={() => {}} isDev authEmail="owner@example.com" screenshot="data:image/jpeg;base64,AA" />);
  fireEvent.change(screen.getByPlaceholderText("Brief summary of the issue"), { target: { value: " Send fails " } });
  fireEvent.click(screen.getByRole("button", { name: "Submit Report" }));
}

describe("bug reports against the stand-in account service", () => {
  it("files the report under the signed-in user and shows the ticket", async () => {
    localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
    await fileReport();
    expect(await screen.findByText(/^Ticket: BUG-\d+$/, undefined, { timeout: 10_000 })).toBeTruthy();
    const reports = (await (await fetch(`${service.url}/standin/bug-reports`)).json()) as Array<Record<string, unknown>>;
    const last = reports[reports.length - 1] as { userId: string; contentType: string; body: Record<string, unknown> };
    expect(last.userId).toBe("u-1");
    expect(last.contentType).toBe("application/json");
    expect(last.body).toMatchObject({
      title: "[Dev] Send fails",
      description: "(No description provided)",
      systemInfo: { reporter: "owner@example.com", environment: "Dev", os: "Linux", mossling: "1.0.0", tidewell: "tidewell 2.0" },
      rawLogs: { mossling: "INFO start_tunnel: tunnel URL = https://[REDACTED-TUNNEL]" },
      screenshot: "data:image/jpeg;base64,AA",
    });
  });

  it.each([
    ["500", "Submission failed: Ticket tracker unavailable"],
    ["500-bare", "Submission failed: Server returned 500"],
  ])("shows the service's %s answer", async (mode, text) => {
    setMode(mode);
    await fileReport();
    expect((await screen.findByRole("alert", undefined, { timeout: 10_000 })).textContent).toBe(text);
  });
});
