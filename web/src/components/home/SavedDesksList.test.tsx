// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { AddressBookEntry } from "../../app/addressBook";
import { SavedDesksList } from "./SavedDesksList";

afterEach(cleanup);

function desk(id: string, overrides: Partial<AddressBookEntry> = {}): AddressBookEntry {
  return { id, alias: `Desk ${id}`, favorite: false, lastConnectedAtMs: 0, connectionCount: 1, ...overrides };
}

function renderList(entries: AddressBookEntry[], disabled = false) {
  const props = {
    entries,
    disabled,
    onConnect: vi.fn(),
    onToggleFavorite: vi.fn(),
    onRemove: vi.fn(),
  };
  const view = render(<SavedDesksList {...props} />);
  return { ...view, props };
}

function group(label: string): HTMLElement | null {
  const heading = screen.queryByText(label);
  return heading ? (heading.closest(".ab-group") as HTMLElement) : null;
}

const shownIds = (container: HTMLElement) =>
  Array.from(container.querySelectorAll(".ab-id")).map((node) => node.textContent);

const rowOf = (alias: string) => screen.getByText(alias).closest(".ab-row") as HTMLElement;

describe("SavedDesksList", () => {
  it("renders nothing for an empty address book", () => {
    const { container } = renderList([]);
    expect(container.innerHTML).toBe("");
  });

  it("shows only the saved group when every entry is a favourite, in address-book order", () => {
    renderList([
      desk("200000000", { favorite: true, lastConnectedAtMs: 1 }),
      desk("100000000", { favorite: true, lastConnectedAtMs: 9 }),
    ]);
    expect(group("Recent Sessions")).toBeNull();
    expect(shownIds(group("Saved Desks")!)).toEqual(["200 000 000", "100 000 000"]);
  });

  it("shows only the six most recent of ten non-favourites, newest first", () => {
    const entries = Array.from({ length: 10 }, (_, i) => desk(`10000000${i}`, { lastConnectedAtMs: i * 1000 }));
    renderList(entries);
    expect(group("Saved Desks")).toBeNull();
    expect(shownIds(group("Recent Sessions")!)).toEqual([
      "100 000 009",
      "100 000 008",
      "100 000 007",
      "100 000 006",
      "100 000 005",
      "100 000 004",
    ]);
  });

  it.each([
    ["Connect", false],
    ["Connect (View-Only)", true],
  ])("%s calls onConnect with the row's Desk ID and viewOnly %s", (title, viewOnly) => {
    const { props } = renderList([desk("123456789", { alias: "Lab" })]);
    fireEvent.click(within(rowOf("Lab")).getByTitle(title));
    expect(props.onConnect).toHaveBeenCalledExactlyOnceWith("123456789", viewOnly);
  });

  it("disables only the connect buttons when the list is disabled", () => {
    const { props } = renderList([desk("123456789", { alias: "Lab" })], true);
    const row = within(rowOf("Lab"));
    expect(row.getByTitle<HTMLButtonElement>("Connect").disabled).toBe(true);
    expect(row.getByTitle<HTMLButtonElement>("Connect (View-Only)").disabled).toBe(true);
    fireEvent.click(row.getByTitle("Save to Favorites"));
    expect(screen.getByPlaceholderText("Alias")).toBeTruthy();
    fireEvent.click(row.getByTitle("Remove"));
    expect(props.onRemove).toHaveBeenCalledExactlyOnceWith("123456789");
    expect(props.onConnect).not.toHaveBeenCalled();
  });

  it("un-stars a favourite at once, keeping its alias", () => {
    const { props } = renderList([desk("123456789", { alias: "Reception", favorite: true })]);
    fireEvent.click(screen.getByTitle("Remove from Favorites"));
    expect(props.onToggleFavorite).toHaveBeenCalledExactlyOnceWith("123456789", "Reception", false);
    expect(screen.queryByPlaceholderText("Alias")).toBeNull();
  });

  it("starring opens the alias editor with the current alias and saves the edited text as a favourite", () => {
    const { props } = renderList([desk("123456789", { alias: "Desk 123 456 789" })]);
    fireEvent.click(screen.getByTitle("Save to Favorites"));
    const input = screen.getByPlaceholderText<HTMLInputElement>("Alias");
    expect(input.value).toBe("Desk 123 456 789");
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "Mum's laptop" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(props.onToggleFavorite).toHaveBeenCalledExactlyOnceWith("123456789", "Mum's laptop", true);
    expect(screen.queryByPlaceholderText("Alias")).toBeNull();
  });

  it("edits one row at a time", () => {
    renderList([
      desk("111111111", { alias: "One", lastConnectedAtMs: 2 }),
      desk("222222222", { alias: "Two", lastConnectedAtMs: 1 }),
    ]);
    fireEvent.click(within(rowOf("One")).getByTitle("Save to Favorites"));
    fireEvent.click(within(rowOf("Two")).getByTitle("Save to Favorites"));
    const editors = screen.getAllByPlaceholderText<HTMLInputElement>("Alias");
    expect(editors).toHaveLength(1);
    expect(editors[0].value).toBe("Two");
    expect(screen.getByText("One")).toBeTruthy();
  });

  it("marks a favourite's star as filled", () => {
    renderList([desk("123456789", { favorite: true }), desk("987654321")]);
    expect(screen.getByTitle("Remove from Favorites").querySelector(".star-filled")).not.toBeNull();
    expect(screen.getByTitle("Save to Favorites").querySelector(".star-filled")).toBeNull();
  });
});
