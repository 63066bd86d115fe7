import {
  ADDRESS_BOOK_KEY,
  loadAddressBook,
  recordConnection,
  removeDesk,
  saveAddressBook,
  saveDesk,
  type AddressBookEntry,
  type StorageLike,
} from "./addressBook";

class MapStorage implements StorageLike {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

const failingStorage: StorageLike = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
};

function deskId(n: number): string {
  return String(100000000 + n);
}

function entry(n: number, overrides: Partial<AddressBookEntry> = {}): AddressBookEntry {
  return {
    id: deskId(n),
    alias: `Desk ${n}`,
    favorite: false,
    lastConnectedAtMs: n,
    connectionCount: 1,
    ...overrides,
  };
}

describe("loadAddressBook", () => {
  it.each([
    ["a missing key", null],
    ["text that is not JSON", "{nope"],
    ["JSON that is not an array", '{"id":"123456789"}'],
  ])("gives an empty book for %s", (_name, stored) => {
    const storage = new MapStorage();
    if (stored !== null) storage.setItem(ADDRESS_BOOK_KEY, stored);
    expect(loadAddressBook(storage)).toEqual([]);
  });

  it("gives an empty book when storage throws or is absent", () => {
    expect(loadAddressBook(failingStorage)).toEqual([]);
    expect(loadAddressBook(null)).toEqual([]);
  });

  it("drops elements that are not entries and keeps the rest as stored", () => {
    const good = {
      id: "123456789",
      alias: "Office",
      favorite: true,
      lastConnectedAtMs: 5,
      connectionCount: 3,
      extra: "x",
    };
    const storage = new MapStorage();
    storage.setItem(
      ADDRESS_BOOK_KEY,
      JSON.stringify([
        7,
        null,
        { id: "12345678", alias: "eight digits" },
        { id: "1234567890", alias: "ten digits" },
        { id: "12345678a", alias: "a letter" },
        { id: 123456789, alias: "numeric id" },
        { id: "987654321" },
        "123456789",
        good,
        { id: "111222333", alias: "" },
      ]),
    );
    expect(loadAddressBook(storage)).toEqual([good, { id: "111222333", alias: "" }]);
  });
});

describe("saveAddressBook", () => {
  it("writes only the first 50 entries, in list order, without absent optional fields", () => {
    const storage = new MapStorage();
    const book = Array.from({ length: 60 }, (_, i) => entry(i));
    saveAddressBook(book, storage);
    const stored = JSON.parse(storage.getItem(ADDRESS_BOOK_KEY) ?? "[]") as AddressBookEntry[];
    expect(stored.map((e) => e.id)).toEqual(book.slice(0, 50).map((e) => e.id));
    expect("notes" in stored[0]).toBe(false);
  });

  it("ignores a failing write", () => {
    expect(() => saveAddressBook([entry(1)], failingStorage)).not.toThrow();
  });

  it("round-trips through load", () => {
    const storage = new MapStorage();
    const book = [entry(1, { favorite: true, notes: "rack 4" }), entry(2)];
    saveAddressBook(book, storage);
    expect(loadAddressBook(storage)).toEqual(book);
  });
});

describe("recordConnection", () => {
  it("puts a new desk in front with a grouped alias", () => {
    expect(recordConnection([], "123456789", 1000)).toEqual([
      { id: "123456789", alias: "Desk 123 456 789", favorite: false, lastConnectedAtMs: 1000, connectionCount: 1 },
    ]);
  });

  it("a second session with the same desk moves it to the top and counts 2", () => {
    let book = recordConnection([], deskId(1), 100);
    book = recordConnection(book, deskId(2), 200);
    book = recordConnection(book, deskId(1), 300);
    expect(book.map((e) => [e.id, e.connectionCount])).toEqual([
      [deskId(1), 2],
      [deskId(2), 1],
    ]);
  });

  it("counts from 0 when a stored entry has no count", () => {
    const stored = { id: deskId(1), alias: "Old", favorite: false, lastConnectedAtMs: 1 } as AddressBookEntry;
    expect(recordConnection([stored], deskId(1), 5)[0]).toEqual({
      ...stored,
      lastConnectedAtMs: 5,
      connectionCount: 1,
    });
  });

  it("keeps the 25 most recent of 30 desks", () => {
    let book: AddressBookEntry[] = [];
    for (let i = 1; i <= 30; i += 1) book = recordConnection(book, deskId(i), i * 10);
    expect(book).toHaveLength(25);
    expect(book.map((e) => e.id)).toEqual(Array.from({ length: 25 }, (_, i) => deskId(30 - i)));
  });

  it("never drops favourites, however old, and lists them first in their order", () => {
    const book = [
      entry(1, { favorite: true, lastConnectedAtMs: 1 }),
      ...Array.from({ length: 30 }, (_, i) => entry(10 + i, { lastConnectedAtMs: 1000 + i })),
      entry(2, { favorite: true, lastConnectedAtMs: 2 }),
    ];
    const result = recordConnection(book, deskId(99), 5000);
    expect(result.slice(0, 2).map((e) => e.id)).toEqual([deskId(1), deskId(2)]);
    expect(result).toHaveLength(27);
    expect(result[2].id).toBe(deskId(99));
  });

  it("keeps equal times in their order", () => {
    const book = [
      entry(1, { lastConnectedAtMs: 7 }),
      entry(2, { lastConnectedAtMs: 7 }),
      entry(3, { lastConnectedAtMs: 9 }),
    ];
    expect(recordConnection(book, deskId(3), 9).map((e) => e.id)).toEqual([deskId(3), deskId(1), deskId(2)]);
  });

  it("after a recorded connection the stored 50 are the favourites first", () => {
    const storage = new MapStorage();
    const book = [
      ...Array.from({ length: 20 }, (_, i) => entry(i, { lastConnectedAtMs: 100 + i })),
      ...Array.from({ length: 40 }, (_, i) => entry(100 + i, { favorite: true, lastConnectedAtMs: i })),
    ];
    saveAddressBook(recordConnection(book, deskId(500), 999), storage);
    const stored = loadAddressBook(storage);
    expect(stored).toHaveLength(50);
    expect(stored.slice(0, 40).every((e) => e.favorite)).toBe(true);
    expect(stored[40].id).toBe(deskId(500));
  });

  it("does not change the list it was given", () => {
    const book = [entry(1)];
    recordConnection(book, deskId(2), 10);
    expect(book).toEqual([entry(1)]);
  });
});

describe("saveDesk", () => {
  it.each([
    ["a trimmed alias", "  Office  ", "Office"],
    ["an empty alias", "", "Desk 123456789"],
    ["an alias of only spaces", "   ", "Desk 123456789"],
  ])("a new desk with %s goes in front", (_name, alias, expected) => {
    const result = saveDesk([entry(1)], "123456789", alias, true, undefined, 42);
    expect(result[0]).toEqual({
      id: "123456789",
      alias: expected,
      favorite: true,
      lastConnectedAtMs: 42,
      connectionCount: 0,
    });
    expect(result[1]).toEqual(entry(1));
  });

  it.each([
    ["kept trimmed", " rack 4 ", { notes: "rack 4" }],
    ["left out when empty", "   ", {}],
    ["left out when absent", undefined, {}],
  ])("notes of a new desk are %s", (_name, notes, expected) => {
    const [created] = saveDesk([], "123456789", "A", true, notes, 1);
    expect("notes" in created).toBe("notes" in expected);
    expect(created.notes).toBe((expected as { notes?: string }).notes);
  });

  it("favourite is the default flag", () => {
    expect(saveDesk([], "123456789", "A")[0].favorite).toBe(true);
  });

  it("an existing entry gets alias and flag, loses its notes, keeps place and other fields", () => {
    const book = [entry(1), entry(2, { notes: "old", connectionCount: 4, lastConnectedAtMs: 77 }), entry(3)];
    const result = saveDesk(book, deskId(2), "Lab", true, "ignored");
    expect(result.map((e) => e.id)).toEqual([deskId(1), deskId(2), deskId(3)]);
    expect(result[1]).toEqual({
      id: deskId(2),
      alias: "Lab",
      favorite: true,
      lastConnectedAtMs: 77,
      connectionCount: 4,
    });
    expect("notes" in result[1]).toBe(false);
  });

  it("un-starring keeps the alias; the entry then counts against the recent limit", () => {
    let book: AddressBookEntry[] = [entry(0, { favorite: true, alias: "Keep me", lastConnectedAtMs: 0 })];
    book = saveDesk(book, deskId(0), "Keep me", false);
    expect(book[0]).toMatchObject({ alias: "Keep me", favorite: false });
    for (let i = 1; i <= 25; i += 1) book = recordConnection(book, deskId(i), i);
    expect(book.some((e) => e.id === deskId(0))).toBe(false);
  });

  it("neither re-sorts nor cuts", () => {
    const book = Array.from({ length: 60 }, (_, i) => entry(i, { lastConnectedAtMs: i }));
    const result = saveDesk(book, deskId(30), "x", false);
    expect(result.map((e) => e.id)).toEqual(book.map((e) => e.id));
  });
});

describe("removeDesk", () => {
  it.each([
    ["a present desk", [entry(1), entry(2)], deskId(1), [entry(2)]],
    ["an absent desk", [entry(1)], deskId(9), [entry(1)]],
  ])("removes %s", (_name, book, id, expected) => {
    expect(removeDesk(book, id)).toEqual(expected);
  });
});
