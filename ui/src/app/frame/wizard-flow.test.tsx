// A fresh machine, signed in, from the loading screen through the install
// checklist and the two wizard steps into the dashboard.

import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import { AUTH_TOKEN_KEY } from "@/lib/account/token-storage";
import { FAKE_ACCOUNT_URL, installFakeAccount } from "@/testing/fake-account";
import { COMPLETE_CONFIG, withFakeBridge, type FakeAnswerScript } from "@/testing/fake-bridge";
import { AppStoreProvider } from "@/state";
import { Page } from "../page";
import { okResult as ok, pipelineAnswers } from "../setup/pipeline-fixture";
import { FIRST_MESSAGE_DELAY_MS } from "../setup/wizard";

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

// "Re-run setup" with the gateway down goes through the wizard: the identity
// the user wrote their own way is theirs (no persona step, no write, no
// first message), and the wizard ends with the same result line a re-run
// without it shows, the failed checks and the user's values kept included.
it("a re-run through the wizard keeps an identity written by hand and tells what the checks found", async () => {
  const keptHooks = "skills.allowBundled (skills.allowBundled is a text, not an array)";
  const keptPlugins = "plugins.allow (plugins.allow is a text, not an array)";
  const memory = "Cannot add the qmd server to /home/u/.mcporter/mcporter.json: mcpServers is an array, not an object";
  const bridge = withFakeBridge({
    authServerUrl: FAKE_ACCOUNT_URL,
    answers: {
      ...pipelineAnswers(),
      get_app_environment: { value: { isDev: false, updatesEnabled: false, runningFromApplications: true } },
      is_debug_mode: { value: false },
      check_runtimes: ok(),
      detect_tidewell: [
        { value: { status: "running_healthy", endpoint: "http://127.0.0.1:18789", message: "", logs_path: null } },
        { value: { status: "installed_not_running", endpoint: null, message: "", logs_path: null } },
      ],
      ensure_gateway_running: { value: { command: "", output: "launchd refused", exit_code: 1 } },
      get_install_snapshot: { value: { npm: true, bun: true, git: true, tidewell: true, workspace: true } },
      check_config_completeness: COMPLETE_CONFIG,
      sanitize_tidewell_browser_config: ok("No browser config changes needed"),
      get_tidewell_profile: { value: { identity_md: "Name: Kit\nA fox who keeps my notes.\n", primary_model: "anthropic/claude-opus-4" } },
      setup_qmd_memory: { value: { command: "", output: memory, exit_code: 1 } },
      merge_tidewell_hooks_config: ok(`Hooks config written to /home/u/.tidewell/tidewell.json. Kept: ${keptHooks}`),
      remediate_missing_config: ok(`Fixed: browser.profiles.tidewell. Kept: ${keptPlugins}`),
      get_tidewell_chat_config: { value: { base_url: "http://127.0.0.1:18789", token: "t", responses_enabled: true } },
      list_agents: { value: [{ id: "main", name: "Kit", emoji: "", workspacePath: "/w" }] },
      start_proxy_server: { value: 18800 },
      check_existing_auth: { value: { exists: false, kind: "", masked: "" } },
      get_tidewell_chat_debug: { value: {} },
      set_pairing_owner: { value: null },
      write_log: { value: null },
    },
  });
  const sent: string[] = [];
  render(
    <AppStoreProvider>
      <Page
        gatewayConnected
        sendFirstMessage={(text) => void sent.push(text)}
        dashboard={(bindings) => (
          <main aria-label="Dashboard">
            <button onClick={bindings.onRerunSetup}>Re-run setup</button>
            {bindings.setupCheck ? <p>{`Set-up checked: ${bindings.setupCheck.text}`}</p> : null}
          </main>
        )}
      />
    </AppStoreProvider>,
  );
  fireEvent.click(await screen.findByRole("button", { name: "Re-run setup" }, { timeout: 15_000 }));

  await screen.findByRole("heading", { name: "You're all set" }, { timeout: 15_000 });
  const line =
    `Set-up checked: Tidewell is running, but not every check passed: memory set-up: ${memory}.` +
    ` Kept your own values: ${keptHooks}, ${keptPlugins}.`;
  expect(screen.getByRole("status").textContent).toBe(line);
  expect(screen.queryByRole("heading", { name: "Meet your assistant" })).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Finish" }));

  await screen.findByRole("main", { name: "Dashboard" }, { timeout: 15_000 });
  expect(screen.getByText(line)).toBeTruthy();
  // A first message would leave FIRST_MESSAGE_DELAY_MS after Finish; none may.
  await new Promise((resolve) => setTimeout(resolve, 2 * FIRST_MESSAGE_DELAY_MS));
  expect(sent).toEqual([]);
  expect(bridge.callsOf("write_identity_md")).toEqual([]);
}, 30_000);
