// The desks this installation has had sessions with, kept in local storage so
// the user can reconnect with one click and name desks. Pure functions over an
// immutable list; storage failures are ignored and never reach the user.

import { formatDeskId } from "../shared/deskId";

export interface AddressBookEntry {
  readonly id: string;
  readonly alias: string;
  readonly notes?: string;
  readonly favorite: boolean;
  readonly lastConnectedAtMs: number;
  readonly connectionCount: number;
}

export type AddressBook = readonly AddressBookEntry[];

export const ADDRESS_BOOK_KEY = "mirrant.address_book.v1";
export const RECENT_LIMIT = 25;
export const STORED_LIMIT = RECENT_LIMIT * 2;

/** The part of Web Storage the book uses; tests hand in a map. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The page's local storage, or null where even touching it throws. */
export function pageStorage(): StorageLike | null {
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage ?? null;
  } catch {
    return null;
  }
}

const DESK_ID_PATTERN = /^[0-9]{9}$/;

function isStoredEntry(value: unknown): value is AddressBookEntry {
  if (typeof value !== "object" || value === null) return false;
  const { id, alias } = value as { id?: unknown; alias?: unknown };
  return typeof id === "string" && DESK_ID_PATTERN.test(id) && typeof alias === "string";
}

export function loadAddressBook(storage: StorageLike | null = pageStorage()): AddressBookEntry[] {
  try {
    const text = storage?.getItem(ADDRESS_BOOK_KEY);
    if (text == null) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isStoredEntry) : [];
  } catch {
    return [];
  }
}

export function saveAddressBook(book: AddressBook, storage: StorageLike | null = pageStorage()): void {
  try {
    storage?.setItem(ADDRESS_BOOK_KEY, JSON.stringify(book.slice(0, STORED_LIMIT)));
  } catch {
    // Storage full or disabled: the in-memory book stays in use.
  }
}

/** Stored values are taken without checks, so sorting must not trip over odd ones. */
function timeOf(entry: AddressBookEntry): number {
  return Number.isFinite(entry.lastConnectedAtMs) ? entry.lastConnectedAtMs : 0;
}

function countOf(entry: AddressBookEntry): number {
  return typeof entry.connectionCount === "number" ? entry.connectionCount : 0;
}

export function recordConnection(book: AddressBook, deskId: string, now: number = Date.now()): AddressBookEntry[] {
  const known = book.some((entry) => entry.id === deskId);
  const touched: AddressBookEntry[] = known
    ? book.map((entry) =>
        entry.id === deskId ? { ...entry, lastConnectedAtMs: now, connectionCount: countOf(entry) + 1 } : entry,
      )
    : [
        {
          id: deskId,
          alias: `Desk ${formatDeskId(deskId)}`,
          favorite: false,
          lastConnectedAtMs: now,
          connectionCount: 1,
        },
        ...book,
      ];
  const favorites = touched.filter((entry) => entry.favorite);
  // Array.prototype.sort is stable, so equal times keep their order.
  const recent = touched
    .filter((entry) => !entry.favorite)
    .sort((a, b) => timeOf(b) - timeOf(a))
    .slice(0, RECENT_LIMIT);
  return [...favorites, ...recent];
}

export function saveDesk(
  book: AddressBook,
  deskId: string,
  alias: string,
  favorite: boolean = true,
  notes?: string,
  now: number = Date.now(),
): AddressBookEntry[] {
  const trimmed = alias.trim();
  const finalAlias = trimmed.length > 0 ? trimmed : `Desk ${deskId}`;
  if (book.some((entry) => entry.id === deskId)) {
    return book.map((entry) => {
      if (entry.id !== deskId) return entry;
      const { notes: _dropped, ...kept } = entry;
      return { ...kept, alias: finalAlias, favorite };
    });
  }
  const trimmedNotes = notes?.trim();
  const created: AddressBookEntry = {
    id: deskId,
    alias: finalAlias,
    ...(trimmedNotes ? { notes: trimmedNotes } : {}),
    favorite,
    lastConnectedAtMs: now,
    connectionCount: 0,
  };
  return [created, ...book];
}

export function removeDesk(book: AddressBook, deskId: string): AddressBookEntry[] {
  return book.filter((entry) => entry.id !== deskId);
}
