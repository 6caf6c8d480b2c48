// The mailbox reads a thread's conversation from the stand-in gateway over a
// real one-shot connection, as the page does.

import { fireEvent, render, screen } from "@testing-library/react";
import { afterAll, beforeAll, expect, test, vi } from "vitest";
import { withFakeBridge } from "@/testing/fake-bridge";
import { quietConsole } from "@/testing/gateway-fakes";
import { startGatewayStandin, type GatewayStandin } from "@/testing/gateway-standin";
import { MailboxView } from "./mailbox-view";

vi.setConfig({ testTimeout: 30_000 });

const KEY = "agent:scout:mailbox:thread-7";
let gateway: GatewayStandin;

beforeAll(async () => {
  gateway = await startGatewayStandin();
}, 20_000);
afterAll(() => gateway?.stop());

const entry = (role: string, text: string) => ({ role, content: [{ type: "text", text }] });

test("a thread's conversation shows a reply the history repeats once", async () => {
  quietConsole();
  await gateway.control(`history/${encodeURIComponent(KEY)}`, {
    entries: [entry("user", "When is the train?"), entry("assistant", "At 8:10."), entry("assistant", "At 8:10."), entry("user", "Thanks")],
  });
  withFakeBridge({ answers: { get_tidewell_chat_config: { value: { base_url: gateway.baseUrl, token: gateway.token, responses_enabled: true } } } });
  const thread = {
    id: "thread-7",
    from_agent: "main",
    to_agent: "scout",
    topic: "Train times",
    session_key: KEY,
    status: "open",
    updated_at: Math.floor(Date.now() / 1000),
  };
  render(<MailboxView threads={[thread]} loading={false} onRefresh={() => {}} />);
  fireEvent.click(screen.getByText("Train times"));
  await screen.findByText("Thanks", {}, { timeout: 15_000 });
  expect(screen.getAllByText("At 8:10.")).toHaveLength(1);
});
