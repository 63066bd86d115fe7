// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { IncomingRequest } from "../shared/types";
import { IncomingRequestDialog } from "./IncomingRequestDialog";

afterEach(cleanup);

const request = (overrides: Partial<IncomingRequest> = {}): IncomingRequest => ({
  sessionId: "s-1",
  fromId: "123456789",
  viewOnly: false,
  ...overrides,
});

function renderDialog(shown: IncomingRequest) {
  const props = { request: shown, onAccept: vi.fn(), onReject: vi.fn() };
  const view = render(<IncomingRequestDialog {...props} />);
  return { ...view, props };
}

const box = (text: RegExp) => screen.getByRole<HTMLInputElement>("checkbox", { name: text });
const CONTROL = /Allow mouse & keyboard control/;
const CLIPBOARD = /Allow clipboard synchronization/;
const FILES = /Allow file transfer/;
const AUDIO = /Allow system audio forwarding/;

const ticked = () => [CONTROL, CLIPBOARD, FILES, AUDIO].map((name) => box(name).checked);

describe("IncomingRequestDialog", () => {
  it("is a modal dialog naming the requesting desk grouped in threes", () => {
    renderDialog(request());
    const dialog = screen.getByRole("dialog", { name: "Incoming Connection Request" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.textContent).toContain("Desk 123 456 789 wants to connect to this computer.");
  });

  it("offers control, clipboard and audio but not files for an ordinary request", () => {
    renderDialog(request());
    expect(ticked()).toEqual([true, true, false, true]);
    expect(box(CONTROL).disabled).toBe(false);
    expect(screen.queryByText("(viewer requested View-Only)")).toBeNull();
  });

  it("locks control off for a view-only request", () => {
    renderDialog(request({ viewOnly: true }));
    expect(ticked()).toEqual([false, true, false, true]);
    expect(box(CONTROL).disabled).toBe(true);
    expect(screen.getByText("(viewer requested View-Only)")).toBeTruthy();
  });

  it("accepts with exactly the permissions chosen", () => {
    const { props } = renderDialog(request());
    fireEvent.click(box(CLIPBOARD));
    fireEvent.click(box(FILES));
    fireEvent.click(screen.getByRole("button", { name: "Accept & Share Screen" }));
    expect(props.onAccept).toHaveBeenCalledExactlyOnceWith("s-1", {
      allow_control: true,
      allow_clipboard: false,
      allow_file_transfer: true,
      allow_audio: true,
    });
    expect(props.onReject).not.toHaveBeenCalled();
  });

  it("accepts a view-only request without control", () => {
    const { props } = renderDialog(request({ viewOnly: true }));
    fireEvent.click(box(CONTROL));
    fireEvent.click(screen.getByRole("button", { name: "Accept & Share Screen" }));
    expect(props.onAccept).toHaveBeenCalledExactlyOnceWith("s-1", {
      allow_control: false,
      allow_clipboard: true,
      allow_file_transfer: false,
      allow_audio: true,
    });
  });

  it("rejects with the request's session id", () => {
    const { props } = renderDialog(request({ sessionId: "s-9" }));
    fireEvent.click(box(FILES));
    fireEvent.click(screen.getByRole("button", { name: "Reject" }));
    expect(props.onReject).toHaveBeenCalledExactlyOnceWith("s-9");
    expect(props.onAccept).not.toHaveBeenCalled();
  });

  it("starts over when a newer view-only request replaces the shown one", () => {
    const { props, rerender } = renderDialog(request());
    fireEvent.click(box(AUDIO));
    fireEvent.click(box(FILES));
    const newer = request({ sessionId: "s-2", fromId: "987654321", viewOnly: true });
    rerender(<IncomingRequestDialog {...props} request={newer} />);
    expect(screen.getByRole("dialog").textContent).toContain("Desk 987 654 321 wants to connect");
    expect(ticked()).toEqual([false, true, false, true]);
    expect(box(CONTROL).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Accept & Share Screen" }));
    expect(props.onAccept).toHaveBeenCalledExactlyOnceWith("s-2", {
      allow_control: false,
      allow_clipboard: true,
      allow_file_transfer: false,
      allow_audio: true,
    });
  });

  it("keeps the host's choices when the same request is shown again", () => {
    const { props, rerender } = renderDialog(request());
    fireEvent.click(box(FILES));
    rerender(<IncomingRequestDialog {...props} request={request()} />);
    expect(ticked()).toEqual([true, true, true, true]);
  });

  it("ignores clicks on the backdrop", () => {
    const { props } = renderDialog(request());
    fireEvent.click(screen.getByRole("dialog"));
    expect(props.onAccept).not.toHaveBeenCalled();
    expect(props.onReject).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });
});
