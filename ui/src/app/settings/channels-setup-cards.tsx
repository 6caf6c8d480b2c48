// The set-up cards of the channels not yet connected: WhatsApp by a QR-code
// login, Telegram by a bot token and the first pairing approval. Everything
// the login prints is shown as plain text, never as markup.

import { ChevronDown, Loader2 } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { Button } from "@/components/ui/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import { Input } from "@/components/ui/input";
import type { AppState } from "@/state/app-state";
import { cleanOutput, extractQrBlock, launchAllowlist, numbersReady } from "./channels-allowlist";
import { AllowlistEditor } from "./channels-allowlist-editor";
import { ChannelMark, FailureLine, Step, Waiting } from "./channels-parts";

/** A made-up token of the form BotFather hands out: the bot's number, a colon, letters. */
export const TELEGRAM_TOKEN_EXAMPLE = "123456789:ABCdefGhIJKlmNoPQRstuVWXyz";

function CardShell({ channel, title, busy, children }: {
  channel: "whatsapp" | "telegram";
  title: string;
  busy: boolean;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="rounded-xl border border-line bg-white p-5 shadow-sm">
      <header className="mb-4 flex items-center gap-3">
        <ChannelMark channel={channel} />
        <h3 className="text-base font-semibold text-ink">{title}</h3>
        {busy && (
          <span className="ml-auto flex items-center gap-1.5 text-xs text-ink-secondary">
            <Loader2 aria-hidden className="h-3.5 w-3.5 animate-spin" />
            Setting up...
          </span>
        )}
      </header>
      <div className="space-y-5">{children}</div>
    </section>
  );
}

const linkButton = "text-sm text-ink-secondary underline-offset-4 hover:text-ink hover:underline";

export interface WhatsAppCardProps {
  state: AppState;
  numbers: string[];
  onNumbersChange: (numbers: string[]) => void;
  onConnect: (allowFrom: string) => void;
  onCancel: () => void;
}

export function WhatsAppSetupCard({ state, numbers, onNumbersChange, onConnect, onCancel }: WhatsAppCardProps) {
  const running = state.whatsappRunning;
  const output = useMemo(() => cleanOutput(state.whatsappOutput), [state.whatsappOutput]);
  const qr = useMemo(() => extractQrBlock(output), [output]);
  const ready = numbersReady(numbers);

  return (
    <CardShell channel="whatsapp" title="Set up WhatsApp" busy={running}>
      <Step badge={running ? "✓" : "1"} done={running} title="Enter your phone number">
        <p className="text-sm text-ink-secondary">So only you can message your bot. Press Enter to add each number.</p>
        {!running && <AllowlistEditor channel="whatsapp" value={numbers} onChange={onNumbersChange} />}
      </Step>
      <Step badge="2" active={running} title="Scan the QR code">
        {running && (
          <p className="text-sm text-ink-secondary">
            {qr !== null
              ? "Open WhatsApp on your phone, go to Settings → Linked Devices, then scan the code below."
              : "Generating QR code..."}
          </p>
        )}
        {running && qr !== null && (
          <div className="inline-block rounded-lg border border-line bg-white p-3">
            <pre aria-label="QR code" className="m-0 font-mono text-[10px] leading-[1.1] whitespace-pre text-black">
              {qr}
            </pre>
          </div>
        )}
      </Step>
      {running ? (
        <button type="button" className={linkButton} onClick={onCancel}>
          Cancel
        </button>
      ) : (
        <div className="space-y-2">
          {numbers.length > 0 && !ready && (
            <p className="text-xs text-red-600">Each number must start with + followed by digits (e.g. +1 555 123 4567).</p>
          )}
          <div className="flex gap-2">
            <Button
              size="sm"
              className="bg-accent text-white hover:bg-accent-hover"
              disabled={!ready}
              onClick={() => onConnect(launchAllowlist(numbers))}
            >
              Connect
            </Button>
            <Button size="sm" variant="outline" onClick={onCancel}>
              Cancel
            </Button>
          </div>
        </div>
      )}
      {state.setupFailed ? (
        <FailureLine text={state.status} />
      ) : (
        state.debug && running && state.status !== "" && <p className="text-xs text-ink-secondary">{state.status}</p>
      )}
      {state.debug && output.trim() !== "" && <DebugLog output={output} />}
    </CardShell>
  );
}

function DebugLog({ output }: { output: string }) {
  return (
    <Collapsible className="group rounded-lg border border-line">
      <CollapsibleTrigger className="flex items-center gap-1.5 px-3 py-2 text-xs font-medium text-ink-secondary">
        <ChevronDown aria-hidden className="h-3.5 w-3.5 transition-transform group-open:rotate-180" />
        Debug log
      </CollapsibleTrigger>
      <CollapsibleContent>
        <pre className="max-h-64 overflow-auto border-t border-line bg-zinc-50 px-3 py-2 font-mono text-[11px] whitespace-pre-wrap text-zinc-700">
          {output}
        </pre>
      </CollapsibleContent>
    </Collapsible>
  );
}

export interface TelegramCardProps {
  state: AppState;
  token: string;
  onTokenChange: (token: string) => void;
  onConnect: (token: string) => void;
  onCancel: () => void;
  approving: string | null;
  approvalError: string | null;
  onApprove: (code: string) => void;
  onReject: (code: string) => void;
}

export function TelegramSetupCard(props: TelegramCardProps) {
  const { state } = props;
  const busy = state.telegramRunning || state.telegramValidated;
  return (
    <CardShell channel="telegram" title="Set up Telegram" busy={busy}>
      {state.telegramValidated ? <TelegramPairingSteps {...props} /> : <TelegramTokenSteps {...props} />}
    </CardShell>
  );
}

function TelegramTokenSteps({ state, token, onTokenChange, onConnect, onCancel }: TelegramCardProps) {
  const running = state.telegramRunning;
  return (
    <>
      <Step badge="1" title="Create a bot on Telegram">
        <p className="text-sm text-ink-secondary">
          Open Telegram, search for <strong className="font-semibold text-ink">@BotFather</strong>, and send{" "}
          <code className="rounded bg-zinc-100 px-1 py-0.5 font-mono text-xs text-ink">/newbot</code>. Follow the prompts to
          name your bot.
        </p>
      </Step>
      <Step badge="2" title="Paste the bot token">
        <p className="text-sm text-ink-secondary">BotFather will give you a token. Paste it here.</p>
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!running && token.trim() !== "") onConnect(token);
          }}
        >
          <Input
            type="password"
            aria-label="Bot token"
            autoComplete="off"
            spellCheck={false}
            placeholder={TELEGRAM_TOKEN_EXAMPLE}
            value={token}
            disabled={running}
            onChange={(e) => onTokenChange(e.target.value)}
            className="font-mono"
          />
          <Button type="submit" size="sm" className="h-9 bg-accent text-white hover:bg-accent-hover" disabled={running || token.trim() === ""}>
            {running ? "Verifying..." : "Connect"}
          </Button>
        </form>
      </Step>
      <button type="button" className={linkButton} onClick={onCancel}>
        Cancel
      </button>
      {state.setupFailed && <FailureLine text={state.status} />}
    </>
  );
}

function TelegramPairingSteps({ state, onCancel, approving, approvalError, onApprove, onReject }: TelegramCardProps) {
  const request = state.telegramPairingRequests[0];
  const verified = (
    <p className="flex items-center gap-2 text-sm font-medium text-green-700">
      <span className="flex h-6 w-6 items-center justify-center rounded-full bg-green-100">✓</span>
      Bot token verified
    </p>
  );
  if (!request) {
    return (
      <>
        {verified}
        <Step badge="!" active title="Send any message to your bot">
          <p className="text-sm text-ink-secondary">
            Open Telegram, find your bot, and send it any message. Your bot will reply with a pairing code — that's expected!
          </p>
        </Step>
        <div className="flex items-center justify-between">
          <Waiting text="Checking for pairing requests..." />
          <button type="button" className={linkButton} onClick={onCancel}>
            Cancel
          </button>
        </div>
      </>
    );
  }
  return (
    <>
      {verified}
      <div className="space-y-3 rounded-lg border border-blue-200 bg-blue-50/60 p-4">
        <p className="text-sm font-semibold text-ink">Pairing request received</p>
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
          <dt className="text-ink-secondary">Chat ID:</dt>
          <dd className="font-mono text-ink">{request.id}</dd>
          <dt className="text-ink-secondary">Code:</dt>
          <dd className="font-mono text-ink">{request.code}</dd>
        </dl>
        <p className="text-sm text-ink">Is this you?</p>
        <div className="flex flex-wrap gap-2">
          <Button
            size="sm"
            className="bg-accent text-white hover:bg-accent-hover"
            disabled={approving !== null}
            onClick={() => onApprove(request.code)}
          >
            {approving === request.code ? "Approving..." : "Approve"}
          </Button>
          <Button size="sm" variant="outline" disabled={approving !== null} onClick={() => onReject(request.code)}>
            Reject
          </Button>
          <Button size="sm" variant="ghost" className="ml-auto text-ink-secondary" onClick={onCancel}>
            Cancel Setup
          </Button>
        </div>
      </div>
      {approvalError && <FailureLine text={approvalError} />}
    </>
  );
}
