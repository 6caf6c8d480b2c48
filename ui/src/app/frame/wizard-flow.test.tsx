// A fresh machine, signed in, from the loading screen through the install
// checklist and the two wizard steps into the dashboard.

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { FAKE_ACCOUNT_URL, installFakeAccount } from "@/testing/fake-account";
import { withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { AppStoreProvider } from "@/state";
import { Page } from "../page";
import { okResult as ok, pipelineAnswers } from "../setup/pipeline-fixture";

const nothing = { npm: false, bun: false, git: false, tidewell: false, workspace: false };

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(AUTH_TOKEN_KEY, "owner-token");
  installFakeAccount();
}, 30_000);

/** A fresh machine whose pipeline answers are `pipeline`. */
function freshMachine(pipeline: Record<string, FakeAnswerScript>) {
  return withFakeBridge({
    authServerUrl: FAKE_ACCOUNT_URL,
    answers: {
      ...pipeline,
      get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
      is_debug_mode: { value: false },
      check_runtimes: ok(),
      detect_tidewell: { value: { status: "not_found", endpoint: null, message: "", logs_path: null } },
      get_install_snapshot: { value: nothing },
      check_config_completeness: { value: {} },
      get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:18789", token: "t", responses_enabled: true } },
      write_identity_md: ok("Identity written to /home/u/.tidewell/workspace"),
      list_agents: { value: [{ id: "main", name: "Main", emoji: "", workspacePath: "/w" }] },
      set_pairing_owner: { value: null },
      write_log: { value: null },
    },
  });
}

const fill = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });

it("installs, configures and finishes into the dashboard with the first message", async () => {
  const bridge = freshMachine(pipelineAnswers());
  const sent: [string, { pending: boolean }][] = [];
  render(
    <AppStoreProvider>
      <Page
        gatewayConnected
        sendFirstMessage={(text, options) => void sent.push([text, options])}
        dashboard={() => <main aria-label="Dashboard">dashboard</main>}
      />
    </AppStoreProvider>,
  );

  await screen.findByRole("heading", { name: "Meet your assistant" }, { timeout: 15_000 });
  expect(screen.getByRole("list", { name: "Setup steps" }).textContent).toBe("PersonaFinish");
  fill("What should the bot call you?", "Ada");
  fill("Name your assistant", "Kit");
  fireEvent.change(screen.getByPlaceholderText("+"), { target: { value: "🙂🦊" } });
  fireEvent.click(screen.getByRole("button", { name: /A friend who happens to be really useful/ }));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));

  await screen.findByRole("heading", { name: "You're all set" }, { timeout: 15_000 });
  expect(screen.getByText("Tidewell is ready to use.")).toBeTruthy();
  expect(bridge.callsOf("write_identity_md")).toEqual([
    {
      userName: "Ada",
      botName: "Kit",
      nature: "A friend who happens to be really useful",
      vibe: "Casual, fun, and down-to-earth",
      emoji: "🦊",
    },
  ]);
  expect(bridge.callsOf("configure_managed_provider")).toEqual([{ authToken: "owner-token" }]);
  fireEvent.click(screen.getByRole("button", { name: "Finish" }));

  await screen.findByRole("main", { name: "Dashboard" }, { timeout: 15_000 });
  await waitFor(() => expect(sent).toHaveLength(1), { timeout: 5_000 });
  expect(sent[0]).toEqual([
    "Bootstrap: My name is Ada. Your name is Kit.\nYou are A friend who happens to be really useful.\n" +
      "Your vibe is Casual, fun, and down-to-earth.\nYour emoji is 🦊.",
    { pending: false },
  ]);
}, 30_000);

it("offers Retry at the finish step after a failed stage and runs the pipeline again from its first row", async () => {
  const failed = { value: { command: "", output: "bun: command not found", exit_code: 127 } };
  const bridge = freshMachine({ ...pipelineAnswers(), check_bun: [failed, ok("1.3.9")] });
  const sent: string[] = [];
  render(
    <AppStoreProvider>
      <Page
        gatewayConnected
        sendFirstMessage={(text) => void sent.push(text)}
        dashboard={() => <main aria-label="Dashboard">dashboard</main>}
      />
    </AppStoreProvider>,
  );

  await screen.findByRole("heading", { name: "Meet your assistant" }, { timeout: 15_000 });
  fill("What should the bot call you?", "Ada");
  fill("Name your assistant", "Kit");
  fireEvent.change(screen.getByPlaceholderText("+"), { target: { value: "🦊" } });
  fireEvent.click(screen.getByRole("button", { name: /A friend who happens to be really useful/ }));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));

  await screen.findByText("Bun not available. Please reinstall Mossling.", {}, { timeout: 15_000 });
  expect(screen.getByRole("heading", { name: "Finishing setup" })).toBeTruthy();
  expect(bridge.callsOf("check_npm")).toHaveLength(1);
  fireEvent.click(screen.getByRole("button", { name: "Retry" }));

  await screen.findByRole("heading", { name: "You're all set" }, { timeout: 15_000 });
  expect(bridge.callsOf("check_npm")).toHaveLength(2);
  expect(bridge.callsOf("check_bun")).toHaveLength(2);
  fireEvent.click(screen.getByRole("button", { name: "Finish" }));
  await screen.findByRole("main", { name: "Dashboard" }, { timeout: 15_000 });
  // The first message goes out a moment after Finish; the test ends only once it has.
  await waitFor(() => expect(sent).toHaveLength(1), { timeout: 5_000 });
}, 30_000);
