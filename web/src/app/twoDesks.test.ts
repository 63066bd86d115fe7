// Two controllers joined by an in-memory signaling server and a pair of fake
// peer sessions that carry control, call, clipboard and file frames across:
// the journeys of a session through every controller module at once.

import type {
  CallSignalMessage,
  ClipboardPayload,
  ControlActionMessage,
  RequestPermissionMessage,
} from "../session/controlProtocol";
import type { DeviceResult } from "../session/localMedia";
import type { IncomingSignalingMessage, OutgoingSignalingMessage } from "../signaling/protocol";
import type { SignalingCallbacks, SignalingLink } from "../signaling/SignalingClient";
import type { SessionPermissions } from "../shared/types";
import { AppController } from "./AppController";
import type { PeerSessionLike, PeerSessionOptions } from "./peerSessionFactory";

const HOST_ID = "111111111";
const VIEWER_ID = "222222222";
const GRANT: SessionPermissions = {
  allow_control: false,
  allow_clipboard: true,
  allow_file_transfer: true,
  allow_audio: false,
};
const TRACK = { id: "mic" } as unknown as MediaStreamTrack;

/** Routes requests between the two desks the way the real server does. */
class MiniServer {
  readonly links = new Map<string, SignalingCallbacks>();
  private pending: { sessionId: string; viewer: string; host: string } | null = null;
  deliver(to: string, message: IncomingSignalingMessage): void {
    this.links.get(to)?.onMessage(message);
  }
  receive(from: string, message: OutgoingSignalingMessage): void {
    if (message.type === "connect_request") {
      this.pending = { sessionId: "sess-1", viewer: from, host: message.target_id };
      this.deliver(message.target_id, {
        type: "incoming_connection",
        session_id: "sess-1",
        from_id: from,
        view_only: message.view_only,
      });
    } else if (message.type === "connect_response" && this.pending) {
      const { sessionId, viewer, host } = this.pending;
      if (message.accepted) {
        this.deliver(host, {
          type: "session_established",
          session_id: sessionId,
          peer_id: viewer,
          role: "host",
          permissions: message.permissions,
        });
        this.deliver(viewer, {
          type: "session_established",
          session_id: sessionId,
          peer_id: host,
          role: "viewer",
          permissions: message.permissions,
        });
      } else {
        this.deliver(viewer, { type: "session_rejected", reason: message.reason });
      }
    } else if (message.type === "disconnect" && this.pending) {
      const other = from === this.pending.host ? this.pending.viewer : this.pending.host;
      this.deliver(other, { type: "peer_disconnected", reason: message.reason });
    }
  }
}

class LinkToServer implements SignalingLink {
  constructor(
    private readonly server: MiniServer,
    private readonly deskId: string,
    private readonly callbacks: SignalingCallbacks,
  ) {
    server.links.set(deskId, callbacks);
  }
  connect(): void {
    this.callbacks.onStatusChange("connected");
    this.callbacks.onMessage({ type: "registered", device_id: this.deskId });
  }
  send(message: OutgoingSignalingMessage): boolean {
    this.server.receive(this.deskId, message);
    return true;
  }
  disconnect(): void {}
  // The link to this in-memory server never dies.
  probe(): void {}
  setSession(): void {}
}

/** One side of a connected peer pair: every send lands in the other side's callbacks. */
class PairedPeer implements PeerSessionLike {
  other: PairedPeer | null = null;
  readonly filesBinary: number[] = [];
  constructor(readonly options: PeerSessionOptions) {}
  get permissions(): SessionPermissions {
    return this.options.permissions();
  }
  private get remote() {
    return this.other?.options.callbacks;
  }
  async prepareAsHost() {}
  async startAsViewer() {}
  async handleOffer() {}
  async handleAnswer() {}
  async addIceCandidate() {}
  sendInputEvent() {}
  sendControlMessage(message: ControlActionMessage): boolean {
    const remote = this.remote;
    if (!remote) return false;
    remote.onControlMessage?.(message);
    return true;
  }
  setQualityPreset() {}
  async switchHostDisplay() {
    return true;
  }
  getLocalScreenStream() {
    return null;
  }
  sendPermissionRequest(permission: "audio" | "control" | "file_transfer", audioScope?: string) {
    const requestId = `req-1-${permission}`;
    const message: RequestPermissionMessage = { action: "request_permission", request_id: requestId, permission };
    if (audioScope) message.audio_scope = audioScope;
    return this.sendControlMessage(message) ? requestId : null;
  }
  sendUpdatePermissions(permissions: SessionPermissions) {
    return this.sendControlMessage({ action: "update_permissions", ...permissions });
  }
  async enableHostAudio() {
    return { ok: true, audioScope: "system" } as const;
  }
  muteHostAudio() {}
  sendClipboard(text: string) {
    if (!this.permissions.allow_clipboard || !this.other) return false;
    if (this.other.permissions.allow_clipboard)
      this.remote?.onClipboardMessage?.({ mime_type: "text/plain", text } as ClipboardPayload);
    return true;
  }
  sendFileText(text: string) {
    this.remote?.onFileChannelMessage?.(text);
    return this.remote !== undefined;
  }
  sendFileBinary(data: ArrayBuffer | ArrayBufferView<ArrayBuffer>) {
    const bytes =
      data instanceof ArrayBuffer
        ? new Uint8Array(data)
        : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    this.filesBinary.push(bytes.length);
    this.remote?.onFileChannelMessage?.(bytes.slice().buffer);
    return this.remote !== undefined;
  }
  getFilesBufferedAmount() {
    return 0;
  }
  async whenFilesBufferLow() {
    return this.remote !== undefined;
  }
  sendCallSignal(message: CallSignalMessage) {
    this.remote?.onCallSignal?.(message);
    return this.remote !== undefined;
  }
  async openLocalMicrophone(): Promise<DeviceResult> {
    return { track: TRACK };
  }
  async openLocalWebcam(): Promise<DeviceResult> {
    return { track: null, errorReason: "unsupported" };
  }
  async attachLocalMicTrack() {
    return true;
  }
  async attachLocalWebcamTrack() {
    return false;
  }
  stopLocalMicTrack() {}
  stopLocalWebcamTrack() {}
  setLocalMicMuted() {}
  async setLocalWebcamEnabled() {
    return false;
  }
  clearRemoteVoice() {}
  clearRemoteWebcam() {}
  close() {
    if (this.other) this.other.other = null;
    this.other = null;
  }
}

function twoDesks() {
  const server = new MiniServer();
  const peers: PairedPeer[] = [];
  const clipboards = new Map<string, string>();
  const saved: string[] = [];
  const desk = (deskId: string) =>
    new AppController({
      createSignaling: (_url, callbacks) => new LinkToServer(server, deskId, callbacks),
      createPeerSession: (options) => {
        const peer = new PairedPeer(options);
        const waiting = peers.find((p) => p.other === null && p.options.sessionId === options.sessionId);
        if (waiting) {
          waiting.other = peer;
          peer.other = waiting;
        }
        peers.push(peer);
        return peer;
      },
      initialServerUrl: "ws://127.0.0.1:8787/ws",
      runtime: "browser",
      storage: null,
      fetch: async () => ({ ok: false, json: async () => ({}) }),
      invokeNative: async () => null,
      clipboard: {
        readText: async () => clipboards.get(deskId) ?? null,
        writeText: async (text) => (clipboards.set(deskId, text), true),
      },
      saveFile: (name) => saved.push(`${deskId}:${name}`),
    });
  const host = desk(HOST_ID);
  const viewer = desk(VIEWER_ID);
  const connect = (permissions: SessionPermissions = GRANT) => {
    viewer.onConnect(HOST_ID, false);
    const request = host.getSnapshot().incomingRequest;
    if (!request) throw new Error("no incoming request");
    host.onAccept(request.sessionId, permissions);
  };
  return { host, viewer, connect, clipboards, saved, peers };
}

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

describe("two desks", () => {
  it("request, accept and disconnect: both record each other; the host is told why it ended", () => {
    const t = twoDesks();
    expect(t.viewer.getSnapshot()).toMatchObject({ status: "connected", deviceId: VIEWER_ID });
    t.connect();
    expect(t.viewer.getSnapshot().currentSession).toMatchObject({
      role: "viewer",
      peerId: HOST_ID,
      permissions: GRANT,
    });
    expect(t.host.getSnapshot().currentSession).toMatchObject({ role: "host", peerId: VIEWER_ID });
    expect(t.viewer.getSnapshot().addressBook.map((e) => e.id)).toEqual([HOST_ID]);
    expect(t.host.getSnapshot().addressBook.map((e) => e.id)).toEqual([VIEWER_ID]);
    t.viewer.onDisconnect();
    expect(t.host.getSnapshot()).toMatchObject({ currentSession: null, notice: "Session ended: User disconnected" });
    expect(t.viewer.getSnapshot()).toMatchObject({ currentSession: null, notice: null });
  });

  it("a rejected request tells the viewer and leaves both at home", () => {
    const t = twoDesks();
    t.viewer.onConnect(HOST_ID, true);
    t.host.onReject(t.host.getSnapshot().incomingRequest?.sessionId ?? "");
    expect(t.viewer.getSnapshot()).toMatchObject({
      connectingTo: null,
      notice: "Connection rejected: Declined by host",
    });
  });

  it("the viewer asks for control, the host allows it, and the viewer's session follows", async () => {
    const t = twoDesks();
    t.connect();
    t.viewer.onRequestControl();
    expect(t.viewer.getSnapshot().controlRequestState.pending).toBe(true);
    expect(t.host.getSnapshot().pendingControlRequestId).toBe("req-1-control");
    await t.host.onHostAllowControl();
    expect(t.host.getSnapshot()).toMatchObject({
      pendingControlRequestId: null,
      currentSession: { permissions: { allow_control: true } },
    });
    expect(t.viewer.getSnapshot().currentSession?.permissions.allow_control).toBe(true);
    expect(t.viewer.getSnapshot().controlRequestState).toMatchObject({
      pending: false,
      lastStatusText: "Remote control enabled by host.",
    });
  });

  it("chat goes both ways with the senders' roles", () => {
    const t = twoDesks();
    t.connect();
    t.viewer.onSendChat("hello host");
    t.host.onSendChat("hello viewer");
    expect(t.host.getSnapshot().chatMessages.map((m) => [m.sender, m.text, m.isOwn])).toEqual([
      ["Viewer", "hello host", false],
      ["You", "hello viewer", true],
    ]);
    expect(t.viewer.getSnapshot().chatMessages.map((m) => [m.sender, m.isOwn])).toEqual([
      ["You", true],
      ["Host", false],
    ]);
  });

  it("a clipboard text crosses once and is not echoed back", async () => {
    const t = twoDesks();
    t.connect();
    t.clipboards.set(VIEWER_ID, "copied on viewer");
    await t.viewer.onReadAndSendClipboard();
    await flush();
    expect(t.clipboards.get(HOST_ID)).toBe("copied on viewer");
    expect(t.host.getSnapshot()).toMatchObject({
      lastReceivedClipboard: "copied on viewer",
      clipboardStatus: "Synced to your clipboard.",
    });
    t.host.onSendClipboardText("copied on viewer");
    await flush();
    expect(t.viewer.getSnapshot().lastReceivedClipboard).toBeNull();
  });

  it("a file sent by the viewer arrives whole and verified at the host", async () => {
    const t = twoDesks();
    t.connect();
    const bytes = new Uint8Array(20_000).map((_, i) => i % 7);
    await t.viewer.onSendFile(new File([bytes], "notes.bin"));
    await vi.waitFor(() => expect(t.saved).toEqual([`${HOST_ID}:notes.bin`]));
    expect(t.viewer.getSnapshot().fileTransfers[0]).toMatchObject({
      direction: "send",
      status: "completed",
      transferredBytes: 20_000,
    });
    await vi.waitFor(() =>
      expect(t.host.getSnapshot().fileTransfers[0]).toMatchObject({
        direction: "receive",
        status: "completed",
        sha256Verified: true,
      }),
    );
  });

  it("an audio call rings at the host, is accepted, and ends on both sides", async () => {
    const t = twoDesks();
    t.connect();
    await t.viewer.onStartAudioCall();
    expect(t.viewer.getSnapshot().callState).toBe("ringing_out");
    expect(t.host.getSnapshot().callState).toBe("ringing_in");
    await t.host.onAcceptCall(false);
    await flush();
    expect(t.host.getSnapshot().callState).toBe("active");
    expect(t.viewer.getSnapshot().callState).toBe("active");
    t.host.onEndCall();
    expect(t.viewer.getSnapshot()).toMatchObject({ callState: "idle", callNotice: "Call ended" });
    expect(t.host.getSnapshot()).toMatchObject({ callState: "idle", callNotice: "Call ended" });
    t.host.dispose();
    t.viewer.dispose();
  });

  it("the peer's voice, reported once for the session, is still there for the next call", async () => {
    const t = twoDesks();
    t.connect();
    // As the real session does with its pre-allocated slot: the voice stream
    // is reported when the slot is bound and again only when it changes.
    const voice = { id: "voice" } as unknown as MediaStream;
    const hostPeer = t.peers.find((p) => p.options.role === "host")!;
    hostPeer.options.callbacks.onRemoteVoiceStream?.(voice);
    for (let call = 0; call < 2; call += 1) {
      await t.viewer.onStartAudioCall();
      await t.host.onAcceptCall(false);
      await flush();
      expect(t.host.getSnapshot()).toMatchObject({ callState: "active", remoteVoiceStream: voice });
      t.viewer.onEndCall();
      expect(t.host.getSnapshot()).toMatchObject({ callState: "idle", remoteVoiceStream: voice });
    }
    t.host.onDisconnect();
    expect(t.host.getSnapshot().remoteVoiceStream).toBeNull();
    t.host.dispose();
    t.viewer.dispose();
  });

  it("both calling at once ends in one audio call, the host's", async () => {
    const t = twoDesks();
    t.connect();
    await Promise.all([t.host.onStartAudioCall(), t.viewer.onStartAudioCall()]);
    await flush();
    expect(t.host.getSnapshot().callState).toBe("active");
    expect(t.viewer.getSnapshot().callState).toBe("active");
    t.host.dispose();
    t.viewer.dispose();
  });
});
