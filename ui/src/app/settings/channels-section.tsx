// The Channels section of the settings tab: the connected channels with their
// allow-lists, the set-up cards of the others, and the relink and disconnect
// confirmations. The view only shows the store's channel fields and calls the
// channel flows through its bindings.

import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import type { SettingsSectionsProps } from "@/app/dashboard/slots";
import { errorText } from "@/lib/backend";
import type { AppState } from "@/state/app-state";
import { splitAllowlist, type ChannelKind } from "./channels-allowlist";
import { allowListOf, ConnectedChannelRow } from "./channels-connected";
import { ChannelMark, CHANNELS, DisconnectDialog, RelinkDialog, type ChannelInfo } from "./channels-parts";
import { TelegramSetupCard, WhatsAppSetupCard } from "./channels-setup-cards";

const isConnected = (state: AppState, channel: ChannelKind) =>
  channel === "whatsapp" ? state.whatsappDone : state.telegramDone;

const isChannel = (text: string): text is ChannelKind => text === "whatsapp" || text === "telegram";

/** The set-up card open when the section first shows: a login under way, else the wizard's choice. */
export function initialSetupCard(state: AppState): ChannelKind | null {
  if (state.whatsappRunning && !state.whatsappDone) return "whatsapp";
  if ((state.telegramRunning || state.telegramValidated) && !state.telegramDone) return "telegram";
  const chosen = state.selectedChannel;
  if (state.appMode === "setup" && isChannel(chosen) && !isConnected(state, chosen)) return chosen;
  return null;
}

/**
 * The working copy of an allow-list being edited. While Telegram's is open,
 * senders that newly appear in the store (an approval just added them) join
 * it; senders the user took out stay out unless they appear anew.
 */
function useWorkingCopy(state: AppState) {
  const [working, setWorking] = useState<string[]>([]);
  const seenTelegram = useRef(splitAllowlist(state.telegramAllowFrom));
  useEffect(() => {
    const now = splitAllowlist(state.telegramAllowFrom);
    const before = new Set(seenTelegram.current);
    seenTelegram.current = now;
    if (state.editingAllowlist !== "telegram") return;
    const fresh = now.filter((entry) => !before.has(entry));
    if (fresh.length > 0) setWorking((w) => [...w, ...fresh.filter((entry) => !w.includes(entry))]);
  }, [state.telegramAllowFrom, state.editingAllowlist]);
  return [working, setWorking] as const;
}

export function ChannelsSection(props: SettingsSectionsProps) {
  const { state, dispatch } = props;
  const [expanded, setExpanded] = useState<ChannelKind | null>(null);
  const [openCard, setOpenCard] = useState<ChannelKind | null>(() => initialSetupCard(state));
  const [confirmDisconnect, setConfirmDisconnect] = useState<ChannelKind | null>(null);
  const [relinkOpen, setRelinkOpen] = useState(false);
  const [working, setWorking] = useWorkingCopy(state);
  const [approving, setApproving] = useState<string | null>(null);
  const [approvalError, setApprovalError] = useState<string | null>(null);
  const [numbers, setNumbers] = useState(() => splitAllowlist(state.whatsappAllowFrom));
  const [token, setToken] = useState(state.telegramToken);
  const { whatsappDone, telegramDone } = state;

  // A relink unlinks first; the set-up card then walks through the new scan.
  // Unlinking also clears the relinking mark, so a login that runs while
  // WhatsApp is not connected opens the card as well.
  const { whatsappRelinking, whatsappRunning } = state;
  useEffect(() => {
    if ((!whatsappRelinking && !whatsappRunning) || whatsappDone) return;
    setOpenCard("whatsapp");
    setExpanded(null);
  }, [whatsappRelinking, whatsappRunning, whatsappDone]);
  // A card whose channel got connected has done its job.
  useEffect(() => {
    if (openCard === "whatsapp" ? whatsappDone : openCard === "telegram" && telegramDone) setOpenCard(null);
  }, [openCard, whatsappDone, telegramDone]);

  const editAllowlist = (channel: string) =>
    props.onEditingAllowlistChange
      ? props.onEditingAllowlistChange(channel)
      : dispatch({ type: "SET_EDITING_ALLOWLIST", channel });

  const setUp = (channel: ChannelKind) => {
    if (channel === "whatsapp") setNumbers(splitAllowlist(state.whatsappAllowFrom));
    else setToken(state.telegramToken);
    setOpenCard(channel);
    setExpanded(null);
    dispatch({ type: "SET_CHANNEL", channel });
  };
  const cancelSetup = (channel: ChannelKind) => {
    props.onCancelChannelSetup?.(channel);
    setOpenCard(null);
  };
  const approve = async (code: string) => {
    setApproving(code);
    setApprovalError(null);
    try {
      await props.onApproveTelegramPairing?.(code);
    } catch (failure) {
      setApprovalError(errorText(failure));
    } finally {
      setApproving(null);
    }
  };
  const reject = (code: string) => props.onRejectTelegramPairing?.(code);

  const connected = CHANNELS.filter((c) => isConnected(state, c.id));
  const unconnected = CHANNELS.filter((c) => !isConnected(state, c.id));
  const labelled = connected.length > 0 && unconnected.length > 0;

  const connectedRow = (info: ChannelInfo) => (
    <ConnectedChannelRow
      key={info.id}
      info={info}
      state={state}
      expanded={expanded === info.id}
      onToggle={() => {
        setExpanded((e) => (e === info.id ? null : info.id));
        setConfirmDisconnect(null);
      }}
      working={working}
      onWorkingChange={setWorking}
      onEdit={() => {
        setWorking(splitAllowlist(allowListOf(state, info.id)));
        editAllowlist(info.id);
      }}
      onCancelEdit={() => {
        setWorking([]);
        editAllowlist("");
      }}
      onSave={() => props.onSaveAllowlist?.(info.id, working.join(", "))}
      approving={approving}
      approvalError={approvalError}
      onApprove={(code) => void approve(code)}
      onReject={reject}
      onRelink={() => setRelinkOpen(true)}
      onDisconnect={() => setConfirmDisconnect(info.id)}
    />
  );

  const setupCard = (info: ChannelInfo) => {
    if (openCard !== info.id) return <ClosedCard key={info.id} info={info} onSetUp={() => setUp(info.id)} />;
    if (info.id === "whatsapp") {
      return (
        <WhatsAppSetupCard
          key={info.id}
          state={state}
          numbers={numbers}
          onNumbersChange={setNumbers}
          onConnect={(allowFrom) => props.onLaunchWhatsApp?.(allowFrom)}
          onCancel={() => cancelSetup("whatsapp")}
        />
      );
    }
    return (
      <TelegramSetupCard
        key={info.id}
        state={state}
        token={token}
        onTokenChange={setToken}
        onConnect={(t) => props.onLaunchTelegram?.(t)}
        onCancel={() => cancelSetup("telegram")}
        approving={approving}
        approvalError={approvalError}
        onApprove={(code) => void approve(code)}
        onReject={reject}
      />
    );
  };

  return (
    <section aria-label="Channels" className="flex flex-col gap-4">
      <header>
        <h2 className="text-lg font-semibold text-ink">Channels</h2>
        <p className="text-sm text-ink-secondary">Manage your messaging channels</p>
      </header>
      {connected.length > 0 ? (
        <>
          {labelled && <GroupLabel text="Connected" />}
          <div className="flex flex-col gap-2">{connected.map(connectedRow)}</div>
          {labelled && <GroupLabel text="Add a Channel" />}
          <div className="flex flex-col gap-2">{unconnected.map(setupCard)}</div>
        </>
      ) : (
        <>
          <div className="flex flex-col items-center rounded-xl border border-dashed border-line-strong px-6 py-8 text-center">
            <span aria-hidden className="text-3xl">
              💬
            </span>
            <h3 className="mt-2 text-sm font-semibold text-ink">Connect your first channel</h3>
            <p className="mt-1 max-w-sm text-sm text-ink-secondary">
              Your assistant can send and receive messages on WhatsApp and Telegram. Pick one to get started.
            </p>
          </div>
          <div className="flex flex-col gap-2">{CHANNELS.map(setupCard)}</div>
        </>
      )}
      <RelinkDialog
        open={relinkOpen}
        onClose={() => setRelinkOpen(false)}
        onConfirm={() => {
          setRelinkOpen(false);
          props.onWhatsAppRelink?.();
        }}
      />
      <DisconnectDialog
        channel={confirmDisconnect}
        onClose={() => setConfirmDisconnect(null)}
        onConfirm={(channel) => {
          props.onChannelLogout?.(channel);
          setConfirmDisconnect(null);
        }}
      />
    </section>
  );
}

function GroupLabel({ text }: { text: string }) {
  return <h3 className="mt-1 text-xs font-semibold tracking-wide text-ink-tertiary">{text}</h3>;
}

function ClosedCard({ info, onSetUp }: { info: ChannelInfo; onSetUp: () => void }) {
  return (
    <div role="group" aria-label={info.name} className="flex items-center gap-3 rounded-xl border border-line bg-white px-4 py-3">
      <ChannelMark channel={info.id} faded />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-semibold text-ink">{info.name}</p>
        <p className="text-xs text-ink-secondary">{info.setupLine}</p>
      </div>
      <Button size="sm" variant="outline" onClick={onSetUp}>
        Set Up
      </Button>
    </div>
  );
}
