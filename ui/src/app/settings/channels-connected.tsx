// A connected channel's row: its allow-list with the editor, the pending
// Telegram pairing requests while editing, and the relink and disconnect
// buttons.

import { Button } from "@/components/ui/button";
import type { AppState } from "@/state/app-state";
import { splitAllowlist, type ChannelKind } from "./channels-allowlist";
import { AllowlistEditor } from "./channels-allowlist-editor";
import { ChannelMark, FailureLine, PairingRequestPanel, Waiting, type ChannelInfo } from "./channels-parts";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function allowListOf(state: AppState, channel: ChannelKind): string {
  return channel === "whatsapp" ? state.whatsappAllowFrom : state.telegramAllowFrom;
}

export interface ConnectedRowProps {
  info: ChannelInfo;
  state: AppState;
  expanded: boolean;
  onToggle: () => void;
  /** The working copy of the allow-list while the store says this channel is being edited. */
  working: string[];
  onWorkingChange: (entries: string[]) => void;
  onEdit: () => void;
  onCancelEdit: () => void;
  onSave: () => void;
  approving: string | null;
  approvalError: string | null;
  onApprove: (code: string) => void;
  onReject: (code: string) => void;
  onRelink: () => void;
  onDisconnect: () => void;
}

export function ConnectedChannelRow(props: ConnectedRowProps) {
  const { info, state, expanded, onToggle } = props;
  const count = splitAllowlist(allowListOf(state, info.id)).length;
  const countText = info.id === "telegram" ? plural(count, "approved sender") : `${plural(count, "contact")} allowed`;
  return (
    <div className="overflow-hidden rounded-xl border border-line bg-white shadow-sm">
      <button
        type="button"
        aria-expanded={expanded}
        onClick={onToggle}
        className="flex w-full items-center gap-3 px-4 py-3 text-left transition-colors hover:bg-zinc-50"
      >
        <ChannelMark channel={info.id} />
        <span className="min-w-0 flex-1">
          <span className="block text-sm font-semibold text-ink">{info.name}</span>
          <span className="block text-xs text-ink-secondary">{countText}</span>
        </span>
        <span className="inline-flex items-center gap-1.5 rounded-full bg-green-100 px-2.5 py-0.5 text-xs font-medium text-green-700">
          <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-green-500" />
          Connected
        </span>
        <span aria-hidden className="w-4 text-center text-xs text-ink-tertiary">
          {expanded ? "▴" : "▾"}
        </span>
      </button>
      {expanded && (
        <div className="space-y-4 border-t border-line px-4 py-4">
          {info.id === "telegram" ? <TelegramBody {...props} /> : <WhatsAppBody {...props} />}
          <ButtonRow {...props} />
        </div>
      )}
    </div>
  );
}

function EditHeader({ title, editing, canSave, onEdit, onCancelEdit, onSave }: {
  title: string;
  editing: boolean;
  canSave: boolean;
  onEdit: () => void;
  onCancelEdit: () => void;
  onSave: () => void;
}) {
  return (
    <div className="flex items-center justify-between">
      <h4 className="text-sm font-medium text-ink">{title}</h4>
      {editing ? (
        <div className="flex gap-2">
          <Button size="sm" variant="outline" onClick={onCancelEdit}>
            Cancel
          </Button>
          <Button size="sm" className="bg-accent text-white hover:bg-accent-hover" disabled={!canSave} onClick={onSave}>
            Save
          </Button>
        </div>
      ) : (
        <Button size="sm" variant="outline" onClick={onEdit}>
          Edit
        </Button>
      )}
    </div>
  );
}

function TelegramBody(props: ConnectedRowProps) {
  const { state, working, approving, approvalError } = props;
  const editing = state.editingAllowlist === "telegram";
  const requests = state.telegramPairingRequests;
  return (
    <div className="space-y-3">
      <EditHeader
        title="Approved senders"
        editing={editing}
        canSave={working.length > 0}
        onEdit={props.onEdit}
        onCancelEdit={props.onCancelEdit}
        onSave={props.onSave}
      />
      {editing ? (
        <>
          <AllowlistEditor channel="telegram" value={working} onChange={props.onWorkingChange} removeOnly />
          {requests.length === 0 ? (
            <Waiting text="Listening for new pairing requests..." />
          ) : (
            <div className="space-y-2">
              {requests.map((r) => (
                <PairingRequestPanel
                  key={r.code}
                  request={r}
                  approving={approving}
                  onApprove={props.onApprove}
                  onReject={props.onReject}
                />
              ))}
            </div>
          )}
          {approvalError && <FailureLine text={approvalError} />}
          <p className="text-xs text-ink-secondary">To add a sender, have them message your bot — their request will appear here.</p>
        </>
      ) : (
        <>
          <AllowlistEditor channel="telegram" value={splitAllowlist(state.telegramAllowFrom)} onChange={() => undefined} readOnly />
          <p className="text-xs text-ink-secondary">To add a sender, have them message your bot and approve the pairing request.</p>
        </>
      )}
    </div>
  );
}

function WhatsAppBody(props: ConnectedRowProps) {
  const { state, working } = props;
  const editing = state.editingAllowlist === "whatsapp";
  return (
    <div className="space-y-3">
      <EditHeader
        title="Allowed Contacts"
        editing={editing}
        canSave={working.length > 0}
        onEdit={props.onEdit}
        onCancelEdit={props.onCancelEdit}
        onSave={props.onSave}
      />
      {editing ? (
        <AllowlistEditor channel="whatsapp" value={working} onChange={props.onWorkingChange} autoFocus />
      ) : (
        <AllowlistEditor channel="whatsapp" value={splitAllowlist(state.whatsappAllowFrom)} onChange={() => undefined} readOnly />
      )}
      <p className="text-xs text-ink-secondary">Only these contacts can message your assistant.</p>
    </div>
  );
}

function ButtonRow({ info, state, onRelink, onDisconnect }: ConnectedRowProps) {
  const disconnecting = state.channelDisconnecting === info.id;
  return (
    <div className="flex justify-end gap-2 border-t border-line pt-3">
      {info.id === "whatsapp" && (
        <Button
          size="sm"
          variant="outline"
          disabled={state.channelDisconnecting === "whatsapp" || state.whatsappRunning}
          onClick={onRelink}
        >
          {state.whatsappRunning ? "Linking..." : "Relink"}
        </Button>
      )}
      <Button
        size="sm"
        variant="outline"
        className="border-red-200 text-red-600 hover:bg-red-50"
        disabled={disconnecting}
        onClick={onDisconnect}
      >
        {disconnecting ? "Disconnecting..." : "Disconnect"}
      </Button>
    </div>
  );
}
