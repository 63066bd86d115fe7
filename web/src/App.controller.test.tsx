// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ControllerRoot, App } from "./App";
import { AppController } from "./app/AppController";
import type { PeerSessionCallbacks, PeerSessionLike } from "./app/peerSessionFactory";
import type { CallSignalMessage } from "./session/controlProtocol";
import type { OutgoingSignalingMessage, IncomingSignalingMessage } from "./signaling/protocol";
import type { SignalingCallbacks, SignalingLink } from "./signaling/SignalingClient";
import { ErrorBoundary } from "./components/ErrorBoundary";

/** A signaling link the test drives by hand. */
class FakeLink implements SignalingLink {
  readonly sent: OutgoingSignalingMessage[] = [];
  connects = 0;
  disconnects = 0;
  constructor(readonly callbacks: SignalingCallbacks) {}
  connect(): void {
    this.connects += 1;
  }
  send(message: OutgoingSignalingMessage): boolean {
    this.sent.push(message);
    return true;
  }
  disconnect(): void {
    this.disconnects += 1;
  }
  // These screens never lose the link.
  probe(): void {}
  setSession(): void {}
}

let permissionRequests: string[] = [];

function fakePeer(): PeerSessionLike {
  const pending = () => new Promise<void>(() => {});
  return {
    prepareAsHost: pending,
    startAsViewer: pending,
    handleOffer: async () => {},
    handleAnswer: async () => {},
    addIceCandidate: async () => {},
    sendInputEvent: () => {},
    sendControlMessage: () => true,
    sendPermissionRequest: (permission) => {
      permissionRequests.push(permission);
      return `req-${permissionRequests.length}`;
    },
    setQualityPreset: () => {},
    switchHostDisplay: async () => false,
    getLocalScreenStream: () => null,
    close: () => {},
  };
}

let links: FakeLink[] = [];

function createController(): AppController {
  return new AppController({
    createSignaling: (_url, callbacks) => {
      const link = new FakeLink(callbacks);
      links.push(link);
      return link;
    },
    createPeerSession: fakePeer,
    initialServerUrl: "ws://127.0.0.1:8787/ws",
    runtime: "browser",
    storage: null,
    fetch: async () => ({ ok: false, json: async () => ({}) }),
    invokeNative: async () => null,
  });
}

const link = () => links[links.length - 1];

function deliver(message: IncomingSignalingMessage) {
  act(() => link().callbacks.onMessage(message));
}

function goOnline(deskId = "111222333") {
  act(() => link().callbacks.onStatusChange("connected"));
  deliver({ type: "registered", device_id: deskId });
}

beforeEach(() => {
  links = [];
  permissionRequests = [];
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("App bound to the controller", () => {
  it("shows the link state and own Desk ID as the controller reports them", () => {
    render(<App controller={createController()} />);
    expect(screen.getByText("Offline")).toBeTruthy();
    expect(screen.getByText("--- --- ---")).toBeTruthy();
    expect(screen.getByLabelText<HTMLInputElement>("Remote Desk ID").disabled).toBe(true);
    goOnline();
    expect(screen.getByText("Online")).toBeTruthy();
    expect(screen.getByText("111 222 333")).toBeTruthy();
    expect(screen.getByLabelText<HTMLInputElement>("Remote Desk ID").disabled).toBe(false);
  });

  it("edits the server address and reconnects through the controller", () => {
    render(<App controller={createController()} />);
    const field = screen.getByLabelText<HTMLInputElement>("Signaling Server");
    fireEvent.change(field, { target: { value: "ws://10.1.1.1:8787/ws" } });
    expect(field.value).toBe("ws://10.1.1.1:8787/ws");
    const before = link().connects;
    fireEvent.click(screen.getByRole("button", { name: "Reconnect" }));
    expect(link().connects).toBe(before + 1);
  });

  it("requests a session with the typed Desk ID and shows the wait", () => {
    render(<App controller={createController()} />);
    goOnline();
    fireEvent.change(screen.getByLabelText("Remote Desk ID"), { target: { value: "987654321" } });
    fireEvent.click(screen.getByRole("checkbox", { name: /View-Only/ }));
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(link().sent).toContainEqual({ type: "connect_request", target_id: "987654321", view_only: true });
    expect(screen.getByText(/Waiting for host/).textContent).toBe(
      "Waiting for host 987 654 321 to accept your connection request...",
    );
  });

  it("shows a rejection in the notice bar until dismissed", () => {
    render(<App controller={createController()} />);
    goOnline();
    deliver({ type: "session_rejected", session_id: "s", reason: "Declined by host" } as IncomingSignalingMessage);
    expect(screen.getByText("Connection rejected: Declined by host")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Connection rejected: Declined by host")).toBeNull();
  });

  it("opens the incoming dialog and answers it through the controller", () => {
    render(<App controller={createController()} />);
    goOnline();
    deliver({ type: "incoming_connection", session_id: "s-7", from_id: "444555666", view_only: false });
    expect(screen.getByRole("dialog").textContent).toContain("Desk 444 555 666 wants to connect");
    fireEvent.click(screen.getByRole("button", { name: "Accept & Share Screen" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(link().sent).toContainEqual({
      type: "connect_response",
      session_id: "s-7",
      accepted: true,
      permissions: { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: true },
    });
  });

  it("swaps home for the session screen and back, with the dialog above the session", () => {
    render(<App controller={createController()} />);
    goOnline();
    deliver({
      type: "session_established",
      session_id: "s-1",
      peer_id: "444555666",
      role: "host",
      permissions: { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: true },
    } as IncomingSignalingMessage);
    expect(document.querySelector(".dashboard-grid")).toBeNull();
    expect(document.querySelector(".session-shell")).not.toBeNull();

    deliver({ type: "incoming_connection", session_id: "s-2", from_id: "777888999", view_only: true });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(document.querySelector(".session-shell")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Reject" }));

    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(link().sent).toContainEqual(expect.objectContaining({ type: "disconnect", session_id: "s-1" }));
    expect(document.querySelector(".dashboard-grid")).not.toBeNull();
  });

  it("hands the session screen's permission requests to the controller", () => {
    render(<App controller={createController()} />);
    goOnline();
    deliver({
      type: "session_established",
      session_id: "s-1",
      peer_id: "444555666",
      role: "viewer",
      permissions: { allow_control: false, allow_clipboard: false, allow_file_transfer: false, allow_audio: false },
    } as IncomingSignalingMessage);
    fireEvent.click(screen.getByRole("button", { name: /Request Control/ }));
    expect(permissionRequests).toEqual(["control"]);
  });
});

describe("files drawer on the session screen", () => {
  it("the toolbar's Files opens it in place of chat; its gate asks the host through the controller", () => {
    render(<App controller={createController()} />);
    goOnline();
    deliver({
      type: "session_established",
      session_id: "s-1",
      peer_id: "444555666",
      role: "viewer",
      permissions: { allow_control: false, allow_clipboard: false, allow_file_transfer: false, allow_audio: false },
    } as IncomingSignalingMessage);
    fireEvent.click(screen.getByRole("button", { name: /Chat/ }));
    expect(screen.queryByRole("complementary", { name: "File transfer" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Files/ }));
    const drawer = screen.getByRole("complementary", { name: "File transfer" });
    expect(screen.getAllByRole("complementary")).toEqual([drawer]);
    fireEvent.click(screen.getByRole("button", { name: "Request File Transfer" }));
    expect(permissionRequests).toEqual(["file_transfer"]);
    expect(screen.getByText("Requested file transfer permission from host.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Files/ }));
    expect(screen.queryByRole("complementary", { name: "File transfer" })).toBeNull();
  });
});

describe("calls on the session screen", () => {
  let callSignals: CallSignalMessage[] = [];
  let sessionCallbacks: PeerSessionCallbacks | null = null;

  function callingController(): AppController {
    callSignals = [];
    return new AppController({
      createSignaling: (_url, callbacks) => {
        const created = new FakeLink(callbacks);
        links.push(created);
        return created;
      },
      createPeerSession: (options) => {
        sessionCallbacks = options.callbacks;
        const track = { id: "mic" } as MediaStreamTrack;
        return {
          ...fakePeer(),
          sendCallSignal: (message: CallSignalMessage) => {
            callSignals.push(message);
            return true;
          },
          openLocalMicrophone: async () => ({ track }),
          openLocalWebcam: async () => ({ track }),
          attachLocalMicTrack: async () => true,
          attachLocalWebcamTrack: async () => true,
          stopLocalMicTrack: () => {},
          stopLocalWebcamTrack: () => {},
          setLocalMicMuted: () => {},
          setLocalWebcamEnabled: async (enabled: boolean) => enabled,
          clearRemoteVoice: () => {},
          clearRemoteWebcam: () => {},
        };
      },
      initialServerUrl: "ws://127.0.0.1:8787/ws",
      storage: null,
      fetch: async () => ({ ok: false, json: async () => ({}) }),
      invokeNative: async () => null,
      runtime: "browser",
    });
  }

  function inSession() {
    render(<App controller={callingController()} />);
    goOnline();
    deliver({
      type: "session_established",
      session_id: "s-1",
      peer_id: "444555666",
      role: "host",
      permissions: { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: true },
    } as IncomingSignalingMessage);
  }

  const signal = (message: CallSignalMessage) => act(() => sessionCallbacks!.onCallSignal!(message));

  it("answers, mutes and hangs up through the panel", async () => {
    inSession();
    signal({ type: "call_invite", call_id: "c-1", call_type: "audio" });
    expect(screen.getByRole("alert").textContent).toContain("Incoming Audio Call from Viewer 444 555 666");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Accept" })));
    expect(callSignals).toEqual([{ type: "call_accept", call_id: "c-1", accepted_type: "audio" }]);
    fireEvent.click(screen.getByRole("button", { name: "Mute Mic" }));
    expect(screen.getByText("Mic Muted")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "End Call" }));
    expect(callSignals.at(-1)).toEqual({ type: "call_end", call_id: "c-1" });
    expect(screen.getByRole("status").textContent).toBe("Call ended");
  });

  it.each(["__proto__", "constructor", "toString"])(
    "a peer's reject reason %s shows as a plain decline, the screen stays",
    (reason) => {
      inSession();
      signal({ type: "call_invite", call_id: "c-1", call_type: "audio" });
      signal({ type: "call_reject", call_id: "c-1", reason });
      expect(screen.getByText("Call declined")).toBeTruthy();
      expect(document.querySelector(".session-shell")).not.toBeNull();
    },
  );
});

describe("ControllerRoot", () => {
  it("starts one controller on mount and ends it on unmount", () => {
    const { unmount } = render(<ControllerRoot create={createController} />);
    expect(links).toHaveLength(1);
    expect(link().connects).toBe(1);
    unmount();
    expect(link().disconnects).toBe(1);
  });

  it("starts the program afresh when the root boundary recovers", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let failing = false;
    function Tripwire() {
      if (failing) throw new Error("tree failed");
      return null;
    }
    const tree = () => (
      <ErrorBoundary fallbackTitle="Mirrant encountered an unexpected error">
        <ControllerRoot create={createController} />
        <Tripwire />
      </ErrorBoundary>
    );
    const { rerender } = render(tree());
    goOnline("123123123");
    failing = true;
    rerender(tree());
    expect(screen.getByRole("heading", { name: "Mirrant encountered an unexpected error" })).toBeTruthy();
    expect(links[0].disconnects).toBe(1);

    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Recover View" }));
    expect(links).toHaveLength(2);
    expect(screen.getByText("--- --- ---")).toBeTruthy();
  });
});

describe("chat, clipboard and drawing on the session screen", () => {
  let callbacks: PeerSessionCallbacks | null = null;
  let control: Record<string, unknown>[] = [];
  let clipboardSent: string[] = [];

  function start(role: "host" | "viewer") {
    control = [];
    clipboardSent = [];
    const controller = new AppController({
      createSignaling: (_url, signalingCallbacks) => {
        const created = new FakeLink(signalingCallbacks);
        links.push(created);
        return created;
      },
      createPeerSession: (options) => {
        callbacks = options.callbacks;
        return {
          ...fakePeer(),
          sendControlMessage: (message: Record<string, unknown>) => {
            control.push(message);
            return true;
          },
          sendClipboard: (text: string) => {
            clipboardSent.push(text);
            return true;
          },
        } as PeerSessionLike;
      },
      initialServerUrl: "ws://127.0.0.1:8787/ws",
      storage: null,
      fetch: async () => ({ ok: false, json: async () => ({}) }),
      invokeNative: async () => null,
      runtime: "browser",
      clipboard: { readText: async () => null, writeText: async () => true },
      windowEvents: null,
    });
    render(<App controller={controller} />);
    goOnline();
    deliver({
      type: "session_established",
      session_id: "s-1",
      peer_id: "444555666",
      role,
      permissions: { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: false },
    } as IncomingSignalingMessage);
  }

  const chatButton = () => screen.getByRole("button", { name: /^Chat/ });

  it("counts a received message, lists it when Chat opens, and sends the reply", () => {
    start("host");
    act(() =>
      callbacks!.onControlMessage!({ action: "chat", sender: "Viewer", text: "hi there", timestamp_ms: 1_000 }),
    );
    expect(chatButton().textContent).toBe("Chat (1)");
    fireEvent.click(chatButton());
    const drawer = screen.getByRole("complementary", { name: "In-session chat" });
    expect(chatButton().textContent).toBe("Chat");
    expect(drawer.querySelector(".chat-peer .chat-text")!.textContent).toBe("hi there");
    expect(drawer.querySelector(".chat-peer .chat-meta span")!.textContent).toBe("Viewer");

    fireEvent.change(screen.getByPlaceholderText("Type a message..."), { target: { value: " on my way " } });
    fireEvent.click(screen.getByRole("button", { name: "Send message" }));
    expect(control).toContainEqual(expect.objectContaining({ action: "chat", sender: "Host", text: "on my way" }));
    expect(drawer.querySelector(".chat-own .chat-text")!.textContent).toBe("on my way");
  });

  it("Clip replaces the chat drawer and sends typed text through the controller", () => {
    start("viewer");
    fireEvent.click(chatButton());
    fireEvent.click(screen.getByRole("button", { name: /^Clip/ }));
    expect(screen.getAllByRole("complementary").map((d) => d.getAttribute("aria-label"))).toEqual(["Clipboard sync"]);
    fireEvent.change(screen.getByLabelText("Or paste text to send:"), { target: { value: "  padded  " } });
    fireEvent.click(screen.getByRole("button", { name: "Send Text" }));
    expect(clipboardSent).toEqual(["  padded  "]);
    expect(screen.getByText("Sent to peer.")).toBeTruthy();
  });

  it("Draw lays the drawing surface over the viewer's stage; Done takes it away", () => {
    start("viewer");
    expect(document.querySelector(".annotation-canvas")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Draw" }));
    expect(document.querySelector(".video-stage canvas.annotation-canvas.annotation-active")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(document.querySelector(".annotation-canvas")).toBeNull();
  });
});
