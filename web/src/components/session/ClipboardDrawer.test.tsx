// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ClipboardDrawer, type ClipboardDrawerProps } from "./ClipboardDrawer";

afterEach(cleanup);

function renderDrawer(patch: Partial<ClipboardDrawerProps> = {}) {
  const props: ClipboardDrawerProps = {
    open: true,
    allowed: true,
    lastReceived: null,
    statusText: null,
    onSendManual: vi.fn(),
    onReadAndSend: vi.fn(),
    onCopyReceived: vi.fn(),
    onClose: vi.fn(),
    ...patch,
  };
  const view = render(<ClipboardDrawer {...props} />);
  const area = () => screen.getByLabelText<HTMLTextAreaElement>("Or paste text to send:");
  const sendText = () => screen.getByRole<HTMLButtonElement>("button", { name: "Send Text" });
  return { ...view, props, area, sendText };
}

describe("ClipboardDrawer", () => {
  it("renders nothing while closed", () => {
    const { container } = renderDrawer({ open: false });
    expect(container.innerHTML).toBe("");
  });

  it("shows only the disabled line when the host did not allow the clipboard", () => {
    renderDrawer({ allowed: false, lastReceived: "secret", statusText: "Sent to peer." });
    const drawer = screen.getByRole("complementary", { name: "Clipboard sync" });
    expect(within(drawer).getByText("Clipboard Sync")).toBeTruthy();
    expect(within(drawer).getByText("Clipboard sync is disabled for this session by host permissions.").className).toBe(
      "muted chat-empty",
    );
    expect(within(drawer).queryByRole("button", { name: /Send/ })).toBeNull();
    expect(within(drawer).queryByText("secret")).toBeNull();
  });

  it("starts with nothing received and no status", () => {
    const { container } = renderDrawer();
    expect(screen.getByText("Nothing received yet.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy to My Clipboard" })).toBeNull();
    expect(container.querySelectorAll(".clip-note")).toHaveLength(1);
  });

  it("shows the last received text with line breaks, its copy button and the status", () => {
    const received = "first line\n  second line";
    const { container, props } = renderDrawer({ lastReceived: received, statusText: "Synced to your clipboard." });
    expect(container.querySelector(".clip-preview")!.textContent).toBe(received);
    expect(screen.getByText("Synced to your clipboard.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Copy to My Clipboard" }));
    expect(props.onCopyReceived).toHaveBeenCalledTimes(1);
  });

  it("shows an empty received text as received", () => {
    const { container } = renderDrawer({ lastReceived: "" });
    expect(container.querySelector(".clip-preview")).not.toBeNull();
    expect(screen.queryByText("Nothing received yet.")).toBeNull();
  });

  it("sends the clipboard on request", () => {
    const { props } = renderDrawer();
    fireEvent.click(screen.getByRole("button", { name: "Send My Clipboard" }));
    expect(props.onReadAndSend).toHaveBeenCalledTimes(1);
  });

  it("sends typed text exactly as typed, then empties the area", () => {
    const { area, sendText, props } = renderDrawer();
    expect(area().id).toBe("clip-manual-send");
    const pasted = `  ${"p".repeat(2500)}\n`;
    fireEvent.change(area(), { target: { value: pasted } });
    fireEvent.click(sendText());
    expect(props.onSendManual).toHaveBeenCalledWith(pasted);
    expect(area().value).toBe("");
  });

  it("cannot send text of only white space", () => {
    const { area, sendText } = renderDrawer();
    expect(sendText().disabled).toBe(true);
    fireEvent.change(area(), { target: { value: " \n\t " } });
    expect(sendText().disabled).toBe(true);
  });

  it("keeps typed text over closing and reopening, and closes with Escape or the cross", () => {
    const { area, rerender, props } = renderDrawer();
    fireEvent.change(area(), { target: { value: "draft" } });
    rerender(<ClipboardDrawer {...props} open={false} />);
    rerender(<ClipboardDrawer {...props} open />);
    expect(area().value).toBe("draft");
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    fireEvent.keyDown(area(), { key: "v", code: "KeyV", ctrlKey: true });
    window.removeEventListener("keydown", outside);
    expect(outside).not.toHaveBeenCalled();
    fireEvent.keyDown(area(), { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close clipboard panel" }));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});
