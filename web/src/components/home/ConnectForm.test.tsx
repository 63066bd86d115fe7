// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { AddressBookEntry } from "../../app/addressBook";
import { ConnectForm } from "./ConnectForm";

afterEach(cleanup);

function renderForm(overrides: Partial<Parameters<typeof ConnectForm>[0]> = {}) {
  const props = {
    disabled: false,
    connectingTo: null,
    addressBook: [] as AddressBookEntry[],
    onConnect: vi.fn(),
    onToggleFavorite: vi.fn(),
    onRemoveSavedDesk: vi.fn(),
    ...overrides,
  };
  const view = render(<ConnectForm {...props} />);
  return { ...view, props };
}

const deskField = () => screen.getByLabelText<HTMLInputElement>("Remote Desk ID");
const connectButton = () => screen.getByRole<HTMLButtonElement>("button", { name: /^(Connect|Requesting\.\.\.)$/ });
const viewOnlyBox = () => screen.getByRole<HTMLInputElement>("checkbox", { name: /Request View-Only session/ });

describe("ConnectForm", () => {
  it.each([
    ["123456789", "123 456 789"],
    ["1234", "123 4"],
    ["123-456-789", "123 456 789"],
    ["  987 654 321  ", "987 654 321"],
    ["12ab34cd56", "123 456"],
    ["abc", ""],
    ["1234567890123", "123 456 789"],
  ])("shows typed or pasted %j as %j", (typed, shown) => {
    renderForm();
    fireEvent.change(deskField(), { target: { value: typed } });
    expect(deskField().value).toBe(shown);
  });

  it("keeps the field to eleven characters and numeric input", () => {
    renderForm();
    expect(deskField().maxLength).toBe(11);
    expect(deskField().inputMode).toBe("numeric");
    expect(deskField().placeholder).toBe("123 456 789");
  });

  it("submits the bare Desk ID with the view-only flag off", () => {
    const { props } = renderForm();
    fireEvent.change(deskField(), { target: { value: "123 456 789" } });
    fireEvent.click(connectButton());
    expect(props.onConnect).toHaveBeenCalledExactlyOnceWith("123456789", false);
  });

  it("passes viewOnly true when the checkbox is ticked, and keeps the form as it was", () => {
    const { props } = renderForm();
    fireEvent.change(deskField(), { target: { value: "111222333" } });
    fireEvent.click(viewOnlyBox());
    fireEvent.submit(deskField().form!);
    expect(props.onConnect).toHaveBeenCalledExactlyOnceWith("111222333", true);
    expect(deskField().value).toBe("111 222 333");
    expect(viewOnlyBox().checked).toBe(true);
  });

  it.each([
    ["an empty field", ""],
    ["eight digits", "12345678"],
  ])("does not submit %s", (_label, typed) => {
    const { props } = renderForm();
    fireEvent.change(deskField(), { target: { value: typed } });
    expect(connectButton().disabled).toBe(true);
    fireEvent.submit(deskField().form!);
    expect(props.onConnect).not.toHaveBeenCalled();
  });

  it("disables the whole form while not connected to the signaling server", () => {
    const { props, rerender } = renderForm();
    fireEvent.change(deskField(), { target: { value: "123456789" } });
    rerender(<ConnectForm {...props} disabled />);
    expect(deskField().disabled).toBe(true);
    expect(viewOnlyBox().disabled).toBe(true);
    expect(connectButton().disabled).toBe(true);
    fireEvent.submit(deskField().form!);
    expect(props.onConnect).not.toHaveBeenCalled();
  });

  it("shows the pending request and refuses a second one, even for a valid Desk ID", () => {
    const { props } = renderForm({ connectingTo: "987654321" });
    fireEvent.change(deskField(), { target: { value: "123456789" } });
    expect(connectButton().textContent).toBe("Requesting...");
    expect(connectButton().disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toBe(
      "Waiting for host 987 654 321 to accept your connection request...",
    );
    fireEvent.submit(deskField().form!);
    expect(props.onConnect).not.toHaveBeenCalled();
  });

  it("shows no waiting banner while nothing is pending", () => {
    renderForm();
    expect(screen.queryByRole("status")).toBeNull();
    expect(connectButton().textContent).toBe("Connect");
  });

  it("disables the saved desks' connect buttons while a request is pending, not their star and remove", () => {
    const entry: AddressBookEntry = {
      id: "555666777",
      alias: "Front desk",
      favorite: true,
      lastConnectedAtMs: 1,
      connectionCount: 1,
    };
    const { props } = renderForm({ connectingTo: "987654321", addressBook: [entry] });
    expect(screen.getByTitle<HTMLButtonElement>("Connect").disabled).toBe(true);
    expect(screen.getByTitle<HTMLButtonElement>("Connect (View-Only)").disabled).toBe(true);
    fireEvent.click(screen.getByTitle("Remove from Favorites"));
    fireEvent.click(screen.getByTitle("Remove"));
    expect(props.onToggleFavorite).toHaveBeenCalledExactlyOnceWith("555666777", "Front desk", false);
    expect(props.onRemoveSavedDesk).toHaveBeenCalledExactlyOnceWith("555666777");
  });
});
