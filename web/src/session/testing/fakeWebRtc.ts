// Small stand-ins for the WebRTC and media objects a PeerSession touches.
// They keep only the state the session reads and record what it does.

import { vi } from "vitest";
import type { SessionPermissions, SessionRole } from "../../shared/types";
import { PeerSession, type PeerSessionCallbacks, type PeerSessionPlatform } from "../peerSession";

let nextId = 0;
const newId = (prefix: string) => `${prefix}-${(++nextId).toString().padStart(8, "0")}`;

export class FakeTrack extends EventTarget {
  readonly id: string;
  label = "fake device";
  enabled = true;
  contentHint = "";
  muted: boolean;
  readyState: MediaStreamTrackState = "live";
  stopped = false;
  height: number | undefined;

  constructor(
    readonly kind: "audio" | "video",
    options: { id?: string; muted?: boolean; height?: number } = {},
  ) {
    super();
    this.id = options.id ?? newId(kind);
    this.muted = options.muted ?? false;
    this.height = options.height;
  }

  stop(): void {
    // A track stopped by its owner does not fire "ended".
    this.readyState = "ended";
    this.stopped = true;
  }

  /** The platform ended the track (the user stopped sharing, the device went away). */
  end(): void {
    this.readyState = "ended";
    this.dispatchEvent(new Event("ended"));
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    this.dispatchEvent(new Event(muted ? "mute" : "unmute"));
  }

  getSettings(): MediaTrackSettings {
    return this.height === undefined ? {} : { height: this.height };
  }
}

export class FakeStream {
  readonly id: string;
  private readonly tracks: FakeTrack[];

  constructor(tracks: readonly FakeTrack[] = [], id?: string) {
    this.id = id ?? newId("stream");
    this.tracks = [...tracks];
  }

  getTracks(): FakeTrack[] {
    return [...this.tracks];
  }
  getAudioTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === "audio");
  }
  getVideoTracks(): FakeTrack[] {
    return this.tracks.filter((t) => t.kind === "video");
  }
  addTrack(track: FakeTrack): void {
    if (!this.tracks.includes(track)) this.tracks.push(track);
  }
  removeTrack(track: FakeTrack): void {
    const at = this.tracks.indexOf(track);
    if (at >= 0) this.tracks.splice(at, 1);
  }
}

export class FakeSender {
  track: FakeTrack | null;
  parameters: RTCRtpSendParameters = { encodings: [{ active: true }], transactionId: "t1" } as RTCRtpSendParameters;
  failSetParameters = false;
  readonly replaceTrack = vi.fn(async (track: FakeTrack | null) => {
    this.track = track;
  });
  readonly setParameters = vi.fn(async (parameters: RTCRtpSendParameters) => {
    if (this.failSetParameters) throw new Error("InvalidModificationError");
    this.parameters = structuredClone(parameters);
  });

  constructor(track: FakeTrack | null = null) {
    this.track = track;
  }

  getParameters(): RTCRtpSendParameters {
    return structuredClone(this.parameters);
  }
}

export class FakeTransceiver {
  mid: string | null;
  direction: RTCRtpTransceiverDirection;
  readonly sender: FakeSender;
  readonly receiver: { track: FakeTrack };

  constructor(
    kind: "audio" | "video",
    direction: RTCRtpTransceiverDirection,
    options: { mid?: string | null; sendTrack?: FakeTrack | null; receiveTrack?: FakeTrack } = {},
  ) {
    this.mid = options.mid ?? null;
    this.direction = direction;
    this.sender = new FakeSender(options.sendTrack ?? null);
    this.receiver = { track: options.receiveTrack ?? new FakeTrack(kind, { muted: true }) };
  }
}

export class FakeDataChannel {
  readyState: RTCDataChannelState = "connecting";
  binaryType: BinaryType = "blob";
  bufferedAmount = 0;
  readonly sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  constructor(
    readonly label: string,
    readonly init: RTCDataChannelInit | undefined = undefined,
  ) {}

  send(data: unknown): void {
    if (this.readyState !== "open") throw new Error("InvalidStateError");
    this.sent.push(data);
  }
  close(): void {
    this.readyState = "closed";
    this.onclose?.();
  }
  open(): void {
    this.readyState = "open";
    this.onopen?.();
  }
  receive(data: unknown): void {
    this.onmessage?.({ data });
  }
  /** The JSON messages sent so far. */
  messages(): Array<Record<string, unknown>> {
    return this.sent.filter((d): d is string => typeof d === "string").map((d) => JSON.parse(d));
  }
}

class Gate {
  private release: (() => void) | null = null;
  readonly promise: Promise<void>;
  constructor() {
    this.promise = new Promise((resolve) => {
      this.release = resolve;
    });
  }
  open(): void {
    this.release?.();
  }
}

type Held = "createOffer" | "setRemoteDescription";

export class FakePeerConnection {
  signalingState: RTCSignalingState = "stable";
  connectionState: RTCPeerConnectionState = "new";
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  readonly transceivers: FakeTransceiver[] = [];
  readonly channels: FakeDataChannel[] = [];
  readonly calls: string[] = [];
  readonly addedCandidates: RTCIceCandidateInit[] = [];
  statsReport: Map<string, Record<string, unknown>> = new Map();
  statsError = false;
  getStatsCalls = 0;
  /** Runs when a remote offer is applied: the place to lay out what the offer described. */
  onRemoteOffer: ((pc: FakePeerConnection) => void) | null = null;

  onicecandidate: ((event: { candidate: Partial<RTCIceCandidate> | null }) => void) | null = null;
  ontrack: ((event: unknown) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  ondatachannel: ((event: { channel: FakeDataChannel }) => void) | null = null;

  private readonly gates = new Map<Held, Gate>();
  private offerCount = 0;

  constructor(readonly configuration: RTCConfiguration) {}

  /** Holds the next calls of a method until the returned function is called. */
  hold(method: Held): () => void {
    const gate = new Gate();
    this.gates.set(method, gate);
    return () => {
      this.gates.delete(method);
      gate.open();
    };
  }

  private async pass(method: Held): Promise<void> {
    const gate = this.gates.get(method);
    if (gate) await gate.promise;
  }

  addTransceiver(trackOrKind: FakeTrack | "audio" | "video", init: RTCRtpTransceiverInit = {}): FakeTransceiver {
    const kind = typeof trackOrKind === "string" ? trackOrKind : trackOrKind.kind;
    const sendTrack = typeof trackOrKind === "string" ? null : trackOrKind;
    const transceiver = new FakeTransceiver(kind, init.direction ?? "sendrecv", { sendTrack });
    this.transceivers.push(transceiver);
    this.calls.push(`addTransceiver:${kind}:${transceiver.direction}`);
    return transceiver;
  }

  addTrack(track: FakeTrack): FakeSender {
    const transceiver = new FakeTransceiver(track.kind, "sendrecv", { sendTrack: track });
    this.transceivers.push(transceiver);
    this.calls.push(`addTrack:${track.kind}`);
    return transceiver.sender;
  }

  getTransceivers(): FakeTransceiver[] {
    return [...this.transceivers];
  }

  createDataChannel(label: string, init?: RTCDataChannelInit): FakeDataChannel {
    const channel = new FakeDataChannel(label, init);
    this.channels.push(channel);
    return channel;
  }

  async createOffer(): Promise<RTCSessionDescriptionInit> {
    this.calls.push("createOffer");
    await this.pass("createOffer");
    this.offerCount += 1;
    return { type: "offer", sdp: `offer-sdp-${this.offerCount}` };
  }

  restartIce(): void {
    this.calls.push("restartIce");
  }

  async createAnswer(): Promise<RTCSessionDescriptionInit> {
    this.calls.push("createAnswer");
    if (this.signalingState !== "have-remote-offer") throw new Error("InvalidStateError: createAnswer");
    return { type: "answer", sdp: "answer-sdp" };
  }

  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.calls.push(`setLocalDescription:${description.type}`);
    if (description.type === "rollback") {
      if (this.signalingState !== "have-local-offer") throw new Error("InvalidStateError: rollback");
      this.signalingState = "stable";
      this.localDescription = null;
      return;
    }
    if (description.type === "offer") {
      if (this.signalingState !== "stable" && this.signalingState !== "have-local-offer") {
        throw new Error("InvalidStateError: local offer");
      }
      this.transceivers.forEach((t, index) => {
        if (t.mid === null) t.mid = String(index);
      });
      this.signalingState = "have-local-offer";
    } else if (description.type === "answer") {
      if (this.signalingState !== "have-remote-offer") throw new Error("InvalidStateError: local answer");
      this.signalingState = "stable";
    }
    this.localDescription = description;
  }

  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.calls.push(`setRemoteDescription:${description.type}`);
    await this.pass("setRemoteDescription");
    if (this.signalingState === "closed") throw new Error("InvalidStateError: closed");
    if (description.type === "offer") {
      if (this.signalingState !== "stable") throw new Error("InvalidStateError: remote offer");
      this.signalingState = "have-remote-offer";
      this.remoteDescription = description;
      this.onRemoteOffer?.(this);
    } else if (description.type === "answer") {
      if (this.signalingState !== "have-local-offer") throw new Error("InvalidStateError: remote answer");
      this.signalingState = "stable";
      this.remoteDescription = description;
    }
  }

  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    this.calls.push(`addIceCandidate:${candidate.candidate}`);
    if (candidate.candidate === "bad") throw new Error("OperationError");
    this.addedCandidates.push(candidate);
  }

  async getStats(): Promise<Map<string, Record<string, unknown>>> {
    this.getStatsCalls += 1;
    if (this.statsError) throw new Error("stats failed");
    return this.statsReport;
  }

  close(): void {
    this.signalingState = "closed";
    this.connectionState = "closed";
    this.calls.push("close");
  }

  /** Delivers a remote track as the stack would. */
  fireTrack(transceiver: FakeTransceiver, streams: FakeStream[] = []): FakeTrack {
    const track = transceiver.receiver.track;
    this.ontrack?.({ track, transceiver, streams });
    return track;
  }

  setConnectionState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }
}

/** What the viewer's first offer lays out, as the host's stack creates it. */
export function layOutViewerOffer(pc: FakePeerConnection): void {
  if (pc.transceivers.length > 0) return;
  const slots: Array<["audio" | "video", string]> = [
    ["video", "0"],
    ["audio", "1"],
    ["audio", "2"],
    ["video", "3"],
  ];
  for (const [kind, mid] of slots) pc.transceivers.push(new FakeTransceiver(kind, "recvonly", { mid }));
  // The viewer sends on its two call slots, so their tracks arrive with the offer.
  pc.fireTrack(pc.transceivers[2]!);
  pc.fireTrack(pc.transceivers[3]!);
}

export class FakeMediaDevices {
  /** Like the platform, a capture carries audio only when it was asked for. */
  readonly getDisplayMedia = vi.fn(async (options?: DisplayMediaStreamOptions) =>
    screenStream(options?.audio === true),
  );
  readonly getUserMedia = vi.fn(
    async (_constraints?: MediaStreamConstraints) => new FakeStream([new FakeTrack("audio")]),
  );
}

export function screenStream(withAudio = true): FakeStream {
  const tracks = [new FakeTrack("video")];
  if (withAudio) tracks.push(new FakeTrack("audio"));
  return new FakeStream(tracks);
}

export function domError(name: string): Error {
  const error = new Error(name);
  error.name = name;
  return error;
}

export const ALL_ALLOWED: SessionPermissions = {
  allow_control: true,
  allow_clipboard: true,
  allow_file_transfer: true,
  allow_audio: true,
};

export const NONE_ALLOWED: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: false,
  allow_audio: false,
};

export type RecordedCallbacks = { [K in keyof Required<PeerSessionCallbacks>]: ReturnType<typeof vi.fn> };

export function recordingCallbacks(): RecordedCallbacks {
  return {
    sendSignaling: vi.fn(),
    onRemoteStream: vi.fn(),
    onRemoteVoiceStream: vi.fn(),
    onRemoteWebcamStream: vi.fn(),
    onLocalWebcamStream: vi.fn(),
    onRemoteAudioChange: vi.fn(),
    onLocalAudioChange: vi.fn(),
    onLocalAudioEnded: vi.fn(),
    onDataChannelState: vi.fn(),
    onPathDown: vi.fn(),
    onPathLost: vi.fn(),
    onFileChannelState: vi.fn(),
    onFileChannelMessage: vi.fn(),
    // The files channel stays in the session unless a test hands it over.
    adoptFilesChannel: vi.fn(() => null),
    onControlMessage: vi.fn(),
    onHostInput: vi.fn(),
    onClipboardMessage: vi.fn(),
    onCallSignal: vi.fn(),
    onStats: vi.fn(),
    onError: vi.fn(),
  };
}

export interface Harness {
  session: PeerSession;
  pc: FakePeerConnection;
  callbacks: RecordedCallbacks;
  /** Replaces the permissions the session reads, as the application does on a change. */
  setPermissions(permissions: SessionPermissions): void;
  devices: FakeMediaDevices;
  /** Signaling messages sent so far of one type. */
  signaled(type: string): Array<Record<string, unknown>>;
}

export function makeSession(
  role: SessionRole,
  options: {
    permissions?: SessionPermissions;
    iceServers?: RTCIceServer[] | null;
    platform?: Partial<PeerSessionPlatform>;
    devices?: FakeMediaDevices | null;
  } = {},
): Harness {
  const callbacks = recordingCallbacks();
  let permissions = options.permissions ?? ALL_ALLOWED;
  const devices = options.devices === undefined ? new FakeMediaDevices() : options.devices;
  let pc: FakePeerConnection | null = null;
  const session = new PeerSession({
    sessionId: "sess-1",
    role,
    permissions: () => permissions,
    callbacks: callbacks as unknown as PeerSessionCallbacks,
    iceServers: options.iceServers ?? null,
    createPeerConnection: (configuration) => {
      pc = new FakePeerConnection(configuration);
      return pc as unknown as RTCPeerConnection;
    },
    mediaDevices: devices as unknown as MediaDevices | null,
    createMediaStream: (tracks) => new FakeStream(tracks as unknown as FakeTrack[]) as unknown as MediaStream,
    isSecureContext: () => true,
    now: () => 1_700_000_000_000,
    ...options.platform,
  });
  const created = pc as FakePeerConnection | null;
  if (!created) throw new Error("no peer connection was created");
  return {
    session,
    pc: created,
    callbacks,
    setPermissions: (next) => {
      permissions = next;
    },
    devices: devices ?? new FakeMediaDevices(),
    signaled: (type) =>
      callbacks.sendSignaling.mock.calls.map((c) => c[0] as Record<string, unknown>).filter((m) => m.type === type),
  };
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

/** A host session whose first offer from the viewer has been answered. */
export async function connectedHost(
  options: Parameters<typeof makeSession>[1] = {},
): Promise<Harness & { control: FakeDataChannel }> {
  const harness = makeSession("host", options);
  harness.pc.onRemoteOffer = layOutViewerOffer;
  await harness.session.prepareAsHost(Promise.resolve());
  await harness.session.handleOffer("viewer-offer");
  const control = new FakeDataChannel("control");
  harness.pc.ondatachannel?.({ channel: control });
  control.open();
  return { ...harness, control };
}

/** A viewer session with its slots, its channels open and its first offer answered. */
export async function connectedViewer(
  options: Parameters<typeof makeSession>[1] = {},
): Promise<Harness & { control: FakeDataChannel; files: FakeDataChannel }> {
  const harness = makeSession("viewer", options);
  await harness.session.startAsViewer();
  await harness.session.handleAnswer("host-answer");
  const [control, files] = harness.pc.channels;
  if (!control || !files) throw new Error("viewer made no channels");
  control.open();
  files.open();
  return { ...harness, control, files };
}

/** The session logs every negotiation step; tests that check a line spy on it themselves. */
export function quietConsole(): void {
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
}
