// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileTransferItem } from "../../shared/types";
import { FileTransferDrawer, type FileTransferDrawerProps } from "./FileTransferDrawer";

afterEach(cleanup);

const item = (patch: Partial<FileTransferItem>): FileTransferItem => ({
  id: "ft-1",
  direction: "send",
  fileName: "report.pdf",
  totalBytes: 1_000,
  transferredBytes: 400,
  status: "transferring",
  sha256Expected: null,
  ...patch,
});

function renderDrawer(patch: Partial<FileTransferDrawerProps> = {}) {
  const props: FileTransferDrawerProps = {
    open: true,
    allowed: true,
    channelOpen: true,
    isViewer: true,
    items: [],
    onSendFile: vi.fn(),
    onPause: vi.fn(),
    onResume: vi.fn(),
    onCancel: vi.fn(),
    onRequestPermission: vi.fn(),
    onClose: vi.fn(),
    ...patch,
  };
  const view = render(<FileTransferDrawer {...props} />);
  return { props, view };
}

const footerOf = (container: HTMLElement) => container.querySelector(".file-item-footer") as HTMLElement;

describe("FileTransferDrawer", () => {
  it("renders nothing while closed", () => {
    const { view } = renderDrawer({ open: false });
    expect(view.container.innerHTML).toBe("");
  });

  it("shows the empty line, and closes through its button", () => {
    const { props } = renderDrawer();
    expect(screen.getByRole("complementary", { name: "File transfer" })).toBeTruthy();
    expect(
      screen.getByText("Transfers run over a dedicated encrypted DataChannel with SHA-256 verification."),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close files" }));
    expect(props.onClose).toHaveBeenCalled();
  });

  it("while the channel opens the send button says so and cannot be pressed", () => {
    renderDrawer({ channelOpen: false });
    const send = screen.getByRole("button", { name: "Opening files channel…" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
  });

  it("picking the same file twice in a row starts two transfers", () => {
    const { props, view } = renderDrawer();
    const picker = view.container.querySelector('input[type="file"]') as HTMLInputElement;
    const picked = new File(["abc"], "a.txt");
    for (let n = 0; n < 2; n += 1) {
      Object.defineProperty(picker, "files", { value: [picked], configurable: true });
      fireEvent.change(picker);
      expect(picker.value).toBe("");
    }
    expect(props.onSendFile).toHaveBeenCalledTimes(2);
    expect(props.onSendFile).toHaveBeenCalledWith(picked);
  });

  it.each([
    ["viewer", true, true],
    ["host", false, false],
  ])("with file transfer off the %s sees the gate (request button: %s)", (_role, isViewer, hasButton) => {
    const { props } = renderDrawer({ allowed: false, isViewer, items: [item({})] });
    expect(screen.getByText("File transfer is currently disabled for this session.")).toBeTruthy();
    expect(screen.queryByText(/report\.pdf/)).toBeNull();
    const request = screen.queryByRole("button", { name: "Request File Transfer" });
    expect(request !== null).toBe(hasButton);
    if (request) {
      fireEvent.click(request);
      expect(props.onRequestPermission).toHaveBeenCalled();
    }
  });

  it.each([
    ["transferring", { status: "transferring" }, "transferring (40%)", ["Pause", "Cancel"]],
    ["paused", { status: "paused" }, "paused (40%)", ["Resume", "Cancel"]],
    ["error", { status: "error" }, "error (40%)", []],
    ["cancelled", { status: "cancelled" }, "cancelled (40%)", []],
    ["verified", { status: "completed", transferredBytes: 1_000, sha256Verified: true }, "Verified (SHA-256)", []],
    ["unchecked", { status: "completed", transferredBytes: 1_000, sha256Verified: null }, "Completed", []],
    ["mismatched", { status: "completed", transferredBytes: 1_000, sha256Verified: false }, "Checksum mismatch!", []],
  ] as const)("a %s item reads its status and offers its buttons", (_name, patch, text, buttons) => {
    const { view } = renderDrawer({ items: [item(patch)] });
    const footer = footerOf(view.container);
    expect(footer.textContent).toContain(text);
    expect(
      within(footer)
        .queryAllByRole("button")
        .map((b) => b.getAttribute("title")),
    ).toEqual(buttons);
  });

  it("a mismatch shows in the error style, not the verified one", () => {
    const { view } = renderDrawer({ items: [item({ status: "completed", sha256Verified: false })] });
    expect(view.container.querySelector(".file-verified")?.classList.contains("file-mismatch")).toBe(true);
  });

  it("rows show direction, sizes and a capped bar, and buttons name their item", () => {
    const { props, view } = renderDrawer({
      items: [
        item({ id: "ft-2", direction: "receive", fileName: "in.bin", totalBytes: 1_536, transferredBytes: 4_000 }),
        item({ id: "ft-3", fileName: "empty", totalBytes: 0, transferredBytes: 0, status: "paused" }),
      ],
    });
    const rows = view.container.querySelectorAll(".file-item");
    expect(rows[0].querySelector(".file-item-name")?.textContent).toBe("↓ in.bin");
    expect(rows[0].querySelector(".file-item-size")?.textContent).toBe("3.9 KB / 1.5 KB");
    expect((rows[0].querySelector(".file-progress-fill") as HTMLElement).style.width).toBe("100%");
    expect(rows[1].querySelector(".file-item-size")?.textContent).toBe("0 B / 0 B");
    expect((rows[1].querySelector(".file-progress-fill") as HTMLElement).style.width).toBe("0%");
    fireEvent.click(within(rows[0] as HTMLElement).getByTitle("Pause"));
    fireEvent.click(within(rows[1] as HTMLElement).getByTitle("Resume"));
    fireEvent.click(within(rows[1] as HTMLElement).getByTitle("Cancel"));
    expect(props.onPause).toHaveBeenCalledWith("ft-2");
    expect(props.onResume).toHaveBeenCalledWith("ft-3");
    expect(props.onCancel).toHaveBeenCalledWith("ft-3");
  });

  it("pointer and wheel input stops inside the drawer", () => {
    const outside = vi.fn();
    renderDrawer();
    document.addEventListener("pointerdown", outside);
    document.addEventListener("wheel", outside);
    const aside = screen.getByRole("complementary");
    fireEvent.pointerDown(aside);
    fireEvent.wheel(aside);
    document.removeEventListener("pointerdown", outside);
    document.removeEventListener("wheel", outside);
    expect(outside).not.toHaveBeenCalled();
  });
});
