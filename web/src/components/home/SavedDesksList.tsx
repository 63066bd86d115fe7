import { useState, type FormEvent } from "react";
import { Clock, Eye, Play, Star, Trash2 } from "lucide-react";
import type { AddressBookEntry } from "../../app/addressBook";
import { formatDeskId } from "../../shared/deskId";

/** How many of the most recent non-favourite desks the home screen offers. */
export const RECENT_SHOWN = 6;

interface SavedDesksListProps {
  entries: readonly AddressBookEntry[];
  disabled: boolean;
  onConnect: (targetId: string, viewOnly: boolean) => void;
  onToggleFavorite: (id: string, alias: string, favorite: boolean) => void;
  onRemove: (id: string) => void;
}

interface AliasEdit {
  id: string;
  text: string;
}

export function recentEntries(entries: readonly AddressBookEntry[]): AddressBookEntry[] {
  return entries
    .filter((entry) => !entry.favorite)
    .sort((a, b) => b.lastConnectedAtMs - a.lastConnectedAtMs)
    .slice(0, RECENT_SHOWN);
}

/** Favourite and recent desks, each reachable again with one click. */
export function SavedDesksList({ entries, disabled, onConnect, onToggleFavorite, onRemove }: SavedDesksListProps) {
  const [edit, setEdit] = useState<AliasEdit | null>(null);

  if (entries.length === 0) return null;

  const favorites = entries.filter((entry) => entry.favorite);
  const recent = recentEntries(entries);

  const pressStar = (entry: AddressBookEntry) => {
    if (entry.favorite) {
      onToggleFavorite(entry.id, entry.alias, false);
    } else {
      setEdit({ id: entry.id, text: entry.alias });
    }
  };

  const saveAlias = (event: FormEvent) => {
    event.preventDefault();
    if (!edit) return;
    onToggleFavorite(edit.id, edit.text, true);
    setEdit(null);
  };

  const renderRow = (entry: AddressBookEntry) => (
    <div className="ab-row" key={entry.id}>
      <div className="ab-info">
        {edit?.id === entry.id ? (
          <form className="ab-edit-form" onSubmit={saveAlias}>
            <input
              className="text-input ab-alias-input"
              placeholder="Alias"
              aria-label="Alias"
              value={edit.text}
              autoFocus
              onChange={(event) => setEdit({ id: entry.id, text: event.target.value })}
            />
            <button type="submit" className="btn btn-sm btn-primary">
              Save
            </button>
          </form>
        ) : (
          <>
            <span className="ab-alias" title={entry.alias}>
              {entry.alias}
            </span>
            <span className="ab-id">{formatDeskId(entry.id)}</span>
          </>
        )}
      </div>
      <div className="ab-actions">
        <button
          type="button"
          className="btn-icon-sm"
          title={entry.favorite ? "Remove from Favorites" : "Save to Favorites"}
          aria-label={entry.favorite ? "Remove from Favorites" : "Save to Favorites"}
          onClick={() => pressStar(entry)}
        >
          {entry.favorite ? (
            <Star size={14} className="star-filled" fill="currentColor" aria-hidden="true" />
          ) : (
            <Star size={14} className="muted-icon" aria-hidden="true" />
          )}
        </button>
        <button
          type="button"
          className="btn-icon-sm"
          title="Connect (View-Only)"
          aria-label="Connect (View-Only)"
          disabled={disabled}
          onClick={() => onConnect(entry.id, true)}
        >
          <Eye size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="btn-icon-sm"
          title="Connect"
          aria-label="Connect"
          disabled={disabled}
          onClick={() => onConnect(entry.id, false)}
        >
          <Play size={14} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="btn-icon-sm"
          title="Remove"
          aria-label="Remove"
          onClick={() => onRemove(entry.id)}
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      </div>
    </div>
  );

  return (
    <section className="ab-section" aria-label="Address book">
      {favorites.length > 0 && (
        <div className="ab-group">
          <div className="ab-group-label">
            <Star size={12} className="star-filled" fill="currentColor" aria-hidden="true" />
            Saved Desks
          </div>
          {favorites.map(renderRow)}
        </div>
      )}
      {recent.length > 0 && (
        <div className="ab-group">
          <div className="ab-group-label">
            <Clock size={12} aria-hidden="true" />
            Recent Sessions
          </div>
          {recent.map(renderRow)}
        </div>
      )}
    </section>
  );
}
