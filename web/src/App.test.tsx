// @vitest-environment jsdom
import type { ComponentProps } from "react";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AppFrame } from "./App";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

type FrameProps = ComponentProps<typeof AppFrame>;

function frameProps(overrides: Partial<FrameProps> = {}): FrameProps {
  return {
    notice: null,
    onDismissNotice: vi.fn(),
    home: {
      deviceId: "123456789",
      status: "connected",
      serverUrl: "ws://127.0.0.1:8787/ws",
      runtime: "browser",
      disabled: false,
      connectingTo: null,
      addressBook: [],
      onServerUrlChange: vi.fn(),
      onReconnect: vi.fn(),
      onConnect: vi.fn(),
      onToggleFavorite: vi.fn(),
      onRemoveSavedDesk: vi.fn(),
    },
    session: null,
    onDisconnect: vi.fn(),
    incomingRequest: null,
    onAccept: vi.fn(),
    onReject: vi.fn(),
    ...overrides,
  };
}

function BrokenSessionScreen(): never {
  throw new Error("stage exploded");
}

const request = { sessionId: "s-1", fromId: "987654321", viewOnly: false };

describe("AppFrame", () => {
  it("shows the header and the home screen while there is no session", () => {
    render(<AppFrame {...frameProps()} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Mirrant");
    expect(screen.getByText("This Desk")).toBeTruthy();
    expect(screen.getByText("Remote Desk")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the notice until dismissed, and no bar without one", () => {
    const props = frameProps({ notice: "Peer disconnected." });
    const { rerender } = render(<AppFrame {...props} />);
    const bar = screen.getByText("Peer disconnected.").closest(".notice-bar")!;
    expect(bar.getAttribute("role")).toBe("status");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(props.onDismissNotice).toHaveBeenCalledOnce();
    rerender(<AppFrame {...props} notice={null} />);
    expect(document.querySelector(".notice-bar")).toBeNull();
  });

  it("replaces the home screen by the session screen while a session exists", () => {
    render(<AppFrame {...frameProps({ session: <p>session screen</p> })} />);
    expect(screen.getByText("session screen")).toBeTruthy();
    expect(screen.queryByText("This Desk")).toBeNull();
  });

  it.each([
    ["the home screen", null],
    ["the session screen", <p key="s">session screen</p>],
  ])("lays the incoming request over %s", (_label, session) => {
    render(<AppFrame {...frameProps({ session, incomingRequest: request })} />);
    expect(screen.getByRole("dialog", { name: "Incoming Connection Request" })).toBeTruthy();
    expect(document.querySelector(".main-content")!.childElementCount).toBe(1);
  });

  it("answers the shown request through the controller's operations", () => {
    const props = frameProps({ incomingRequest: request });
    render(<AppFrame {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Reject" }));
    expect(props.onReject).toHaveBeenCalledExactlyOnceWith("s-1");
  });

  it("catches a broken session screen below the header and notice, and recovering ends the session", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const props = frameProps({ notice: "Something to read", session: <BrokenSessionScreen /> });
    render(<AppFrame {...props} />);
    expect(screen.getByRole("alert").textContent).toContain("Session view recovered from an error");
    expect(screen.getByRole("alert").textContent).toContain("stage exploded");
    expect(screen.getByRole("heading", { level: 1 })).toBeTruthy();
    expect(screen.getByText("Something to read")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Recover View" }));
    expect(props.onDisconnect).toHaveBeenCalledOnce();
  });
});
