import { useState, type FormEvent } from "react";
import { ArrowRight, Eye, Laptop } from "lucide-react";
import type { AddressBookEntry } from "../../app/addressBook";
import { formatDeskId, parseDeskId } from "../../shared/deskId";
import { SavedDesksList } from "./SavedDesksList";

interface ConnectFormProps {
  disabled: boolean;
  connectingTo: string | null;
  addressBook: readonly AddressBookEntry[];
  onConnect: (targetId: string, viewOnly: boolean) => void;
  onToggleFavorite: (id: string, alias: string, favorite: boolean) => void;
  onRemoveSavedDesk: (id: string) => void;
}

/** The "Remote Desk" card: ask another desk for a session. */
export function ConnectForm({
  disabled,
  connectingTo,
  addressBook,
  onConnect,
  onToggleFavorite,
  onRemoveSavedDesk,
}: ConnectFormProps) {
  const [typed, setTyped] = useState("");
  const [viewOnly, setViewOnly] = useState(false);

  const targetId = parseDeskId(typed);
  const canSubmit = !disabled && connectingTo === null && targetId !== null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSubmit) onConnect(targetId, viewOnly);
  };

  return (
    <section className="card">
      <div className="card-header">
        <div className="card-title-group">
          <Laptop className="accent-icon" size={22} aria-hidden="true" />
          <h2>Remote Desk</h2>
          <p className="muted">Enter a peer's 9-digit Desk ID to start a session</p>
        </div>
      </div>
      <form className="remote-form" onSubmit={submit}>
        <div>
          <label className="field-label" htmlFor="remote-desk-id">
            Remote Desk ID
          </label>
          <div className="input-row">
            <input
              id="remote-desk-id"
              className="text-input desk-id-input"
              inputMode="numeric"
              autoComplete="off"
              maxLength={11}
              placeholder="123 456 789"
              value={typed}
              disabled={disabled}
              onChange={(event) => setTyped(formatDeskId(event.target.value))}
            />
            <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
              {connectingTo !== null ? (
                "Requesting..."
              ) : (
                <>
                  Connect
                  <ArrowRight size={16} aria-hidden="true" />
                </>
              )}
            </button>
          </div>
        </div>
        <label className="checkbox-row">
          <input
            type="checkbox"
            checked={viewOnly}
            disabled={disabled}
            onChange={(event) => setViewOnly(event.target.checked)}
          />
          <Eye size={15} aria-hidden="true" />
          <span>Request View-Only session (disable remote mouse &amp; keyboard)</span>
        </label>
      </form>
      {connectingTo !== null && (
        <div className="info-banner" role="status">
          Waiting for host <strong>{formatDeskId(connectingTo)}</strong> to accept your connection request...
        </div>
      )}
      <SavedDesksList
        entries={addressBook}
        disabled={disabled || connectingTo !== null}
        onConnect={onConnect}
        onToggleFavorite={onToggleFavorite}
        onRemove={onRemoveSavedDesk}
      />
    </section>
  );
}
