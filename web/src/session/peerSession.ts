// One established session's side of the peer connection, as a facade over
// units that each keep their own state: negotiation, local media (capture and
// the four media slots), remote track routing, the two data channels and the
// quality loop. The units report upward through the callbacks given here;
// only this file wires them together, so no unit imports another.

import type { IceServerEntry } from "../signaling/addresses";
import { PAGE_TIMERS, type TimeoutApi, type TimerApi } from "../shared/timers";
import {
  copyPermissions,
  type InputEvent,
  type PeerConnectionStateName,
  type SessionPermissions,
  type SessionRole,
  type SessionStats,
} from "../shared/types";
import {
  POINTER_CHANNEL_INIT,
  POINTER_CHANNEL_LABEL,
  SessionChannels,
  type FilesPayload,
  type SessionControlFrame,
} from "./channels";
import type { FilesPacing } from "./filesChannel";
import {
  CLIPBOARD_MIME_TYPE,
  type CallSignalMessage,
  type ClipboardPayload,
  type ControlActionMessage,
  type PermissionName,
  type RequestPermissionMessage,
} from "./controlProtocol";
import { rtcConfigurationFor } from "./iceConfig";
import { LocalMedia, type ContentAudioResult, type DeviceResult } from "./localMedia";
import { Negotiation, type PeerSignalingMessage } from "./negotiation";
import { PathRecovery } from "./pathRecovery";
import { sendKeyFrame } from "./keyFrame";
import type { QualityPresetName } from "./quality";
import { QualityLoop } from "./qualityLoop";
import { RemoteTracks } from "./remoteTracks";

export type { PeerSignalingMessage } from "./negotiation";

export interface PeerSessionCallbacks {
  sendSignaling(message: PeerSignalingMessage): void;
  onRemoteStream(stream: MediaStream): void;
  onRemoteVoiceStream?(stream: MediaStream | null): void;
  onRemoteWebcamStream?(stream: MediaStream | null): void;
  onLocalWebcamStream?(stream: MediaStream | null): void;
  onRemoteAudioChange?(hasAudio: boolean): void;
  onLocalAudioChange?(hasTrack: boolean, active: boolean): void;
  onLocalAudioEnded?(): void;
  onDataChannelState?(open: boolean): void;
  onFileChannelState?(open: boolean): void;
  onFileChannelMessage?(data: string | ArrayBuffer): void;
  /**
   * Offered the `files` channel as it appears, to run in a worker: the
   * pacing there, or null to keep the channel in this session (see
   * channels.ts).
   */
  adoptFilesChannel?(channel: RTCDataChannel, sendProbe: (probeId: number) => boolean): FilesPacing | null;
  onControlMessage?(message: ControlActionMessage): void;
  /** Host: an input event of the viewer, for the application to pass through the native gate. */
  onHostInput?(event: InputEvent): void;
  onClipboardMessage?(message: ClipboardPayload): void;
  onCallSignal?(message: CallSignalMessage): void;
  onStats(stats: SessionStats): void;
  onError?(text: string): void;
  /** The media path went down, or moved since (back up included); it may yet come back. */
  onPathDown?(): void;
  /** The media path stayed down past every restart: the session is over. */
  onPathLost?(): void;
}

/** Platform seams; the defaults are the page's own objects. */
export interface PeerSessionPlatform {
  createPeerConnection?: (configuration: RTCConfiguration) => RTCPeerConnection;
  /** null means the platform offers no media devices at all. */
  mediaDevices?: MediaDevices | null;
  createMediaStream?: (tracks: MediaStreamTrack[]) => MediaStream;
  isSecureContext?: () => boolean;
  now?: () => number;
  /** The statistics loop's clock. */
  timers?: Pick<TimerApi, "setInterval" | "clearInterval">;
  /** The path recovery's clock. */
  timeouts?: TimeoutApi;
}

export interface PeerSessionOptions extends PeerSessionPlatform {
  sessionId: string;
  role: SessionRole;
  /** The session's permissions as the application holds them right now. */
  permissions: () => SessionPermissions;
  callbacks: PeerSessionCallbacks;
  iceServers?: readonly IceServerEntry[] | null;
}

function defaultMediaDevices(): MediaDevices | null {
  return typeof navigator !== "undefined" && navigator.mediaDevices ? navigator.mediaDevices : null;
}

export class PeerSession {
  readonly sessionId: string;
  readonly role: SessionRole;
  readonly polite: boolean;
  readonly callbacks: PeerSessionCallbacks;
  readonly pc: RTCPeerConnection;

  readonly negotiation: Negotiation;
  readonly local: LocalMedia;
  readonly remote: RemoteTracks;
  readonly channels: SessionChannels;
  readonly quality: QualityLoop;
  readonly recovery: PathRecovery;

  private readonly permissionsNow: () => SessionPermissions;
  private readonly now: () => number;
  private hostReady: Promise<void> | null = null;
  private requestSeq = 0;
  private closed = false;

  constructor(options: PeerSessionOptions) {
    this.sessionId = options.sessionId;
    this.role = options.role;
    this.permissionsNow = options.permissions;
    this.callbacks = options.callbacks;
    this.polite = options.role === "host";
    this.now = options.now ?? Date.now;
    const callbacks = options.callbacks;
    const createMediaStream = options.createMediaStream ?? ((tracks) => new MediaStream(tracks));
    const createPeerConnection = options.createPeerConnection ?? ((config) => new RTCPeerConnection(config));
    const pc = createPeerConnection(rtcConfigurationFor(options.iceServers));
    this.pc = pc;
    const isClosed = () => this.closed;

    this.negotiation = new Negotiation(
      pc,
      { sessionId: this.sessionId, role: this.role, polite: this.polite },
      {
        sendSignaling: (message) => callbacks.sendSignaling(message),
        isClosed,
        beforeRemoteOffer: () => this.waitForHostMedia(),
        afterRemoteOffer: () => this.bindHostSlotsOnce(),
        afterNegotiated: () => this.local.matchScreenHint(),
        now: this.now,
      },
    );
    this.local = new LocalMedia(
      {
        role: this.role,
        pc,
        mediaDevices: options.mediaDevices === undefined ? defaultMediaDevices() : options.mediaDevices,
        createMediaStream,
        isSecureContext: options.isSecureContext ?? (() => globalThis.isSecureContext === true),
      },
      {
        permissions: () => this.permissions,
        onLocalAudioChange: (hasTrack, active) => callbacks.onLocalAudioChange?.(hasTrack, active),
        onLocalAudioEnded: () => callbacks.onLocalAudioEnded?.(),
        onLocalWebcamStream: (stream) => callbacks.onLocalWebcamStream?.(stream),
        onError: (text) => callbacks.onError?.(text),
        renegotiate: () => this.negotiation.createAndSendOffer(),
        sendTrackMeta: (purpose, trackId, mid) =>
          this.channels.sendControl({ type: "track_meta", purpose, track_id: trackId, mid }),
        applyQualityPreset: () => this.quality.applyQualityPreset(),
        applyWebcamEncoding: () => this.quality.applyWebcamEncoding(),
      },
    );
    this.remote = new RemoteTracks({
      role: this.role,
      slots: () => ({
        screen: this.local.screenTransceiver,
        mic: this.local.micTransceiver,
        webcam: this.local.webcamTransceiver,
      }),
      createMediaStream,
      callbacks: {
        onRemoteStream: (stream) => callbacks.onRemoteStream(stream),
        onRemoteVoiceStream: (stream) => callbacks.onRemoteVoiceStream?.(stream),
        onRemoteWebcamStream: (stream) => callbacks.onRemoteWebcamStream?.(stream),
        onRemoteAudioChange: (hasAudio) => callbacks.onRemoteAudioChange?.(hasAudio),
      },
    });
    this.channels = new SessionChannels({
      onControlState: (open) => callbacks.onDataChannelState?.(open),
      onFilesState: (open) => callbacks.onFileChannelState?.(open),
      onControlFrame: (frame) => this.dispatchControlFrame(frame),
      onFilesMessage: (data) => callbacks.onFileChannelMessage?.(data),
      adoptFilesChannel: (channel, sendProbe) => callbacks.adoptFilesChannel?.(channel, sendProbe) ?? null,
    });
    this.quality = new QualityLoop({
      role: this.role,
      getStats: () => pc.getStats(),
      connectionState: () => pc.connectionState as PeerConnectionStateName,
      screenSender: () => this.local.videoSender,
      webcamSender: () => this.local.webcamSender,
      webcamTrack: () => this.local.localWebcamTrack,
      onStats: (stats) => callbacks.onStats(stats),
      timers: options.timers,
    });

    this.recovery = new PathRecovery({
      timers: options.timeouts ?? PAGE_TIMERS,
      initiator: this.role === "viewer",
      restart: (replaceUnanswered) => this.restartIce(replaceUnanswered),
      remoteOffers: () => this.negotiation.remoteOffers,
      restartPending: () => this.negotiation.restartOfferPending,
      onPathMoved: () => callbacks.onPathDown?.(),
      // The viewer's decoder would otherwise wait seconds for a frame lost in the break before it asks for one.
      onBreakOver: () => {
        const screen = this.role === "host" ? this.local.videoSender : null;
        if (screen && !this.closed) void sendKeyFrame(screen);
      },
      onLost: () => callbacks.onPathLost?.(),
    });

    this.installConnectionHandlers();
    this.quality.start();
  }

  /** The signaling link was lost and is back: an offer made now reaches the peer. */
  onSignalingRestored(): void {
    this.recovery.onSignalingRestored();
  }

  private restartIce(replaceUnanswered: boolean): void {
    // Before the first offer and answer there is no path to restart.
    if (this.closed || !this.pc.localDescription || !this.pc.remoteDescription) return;
    void this.negotiation.restartIce(replaceUnanswered);
  }

  /** The same connection as `pc`, under the name tools and benchmarks look for. */
  get peerConnection(): RTCPeerConnection {
    return this.pc;
  }

  get permissions(): SessionPermissions {
    return this.permissionsNow();
  }

  // ---------------------------------------------------------------- start

  async startAsViewer(): Promise<void> {
    if (this.closed) return;
    this.local.allocateViewerSlots();
    this.channels.bindControl(this.pc.createDataChannel("control", { ordered: true }));
    this.channels.bindFiles(this.pc.createDataChannel("files", { ordered: true }));
    this.channels.bindPointer(this.pc.createDataChannel(POINTER_CHANNEL_LABEL, POINTER_CHANNEL_INIT));
    await this.negotiation.createAndSendOffer();
  }

  /**
   * Host: captures the screen once `gateOpened` resolves, so nothing is
   * shared before the native gate holds the session's permissions. An offer
   * that arrives meanwhile waits for it.
   */
  async prepareAsHost(gateOpened: Promise<void>): Promise<void> {
    const ready = this.local.captureHostScreen(gateOpened);
    this.hostReady = ready;
    await ready;
  }

  private waitForHostMedia(): Promise<boolean> | null {
    if (!this.hostReady) return null;
    // Without a screen the host has nothing to answer with; the controller ends the session.
    return this.hostReady.then(
      () => true,
      () => false,
    );
  }

  private async bindHostSlotsOnce(): Promise<void> {
    if (this.role !== "host" || this.local.hostTransceiversBound) return;
    const slots = await this.local.bindHostSlots();
    if (slots.mic) this.remote.takeVoiceSlot(slots.mic);
    if (slots.webcam) this.remote.takeWebcamSlot(slots.webcam);
  }

  // ---------------------------------------------------------- negotiation

  handleOffer(sdp: string): Promise<void> {
    return this.negotiation.handleOffer(sdp);
  }

  handleAnswer(sdp: string): Promise<void> {
    return this.negotiation.handleAnswer(sdp);
  }

  addIceCandidate(
    candidate: string | null | undefined,
    sdpMid: string | null | undefined,
    sdpMLineIndex: number | null | undefined,
  ): Promise<void> {
    return this.negotiation.addIceCandidate(candidate, sdpMid, sdpMLineIndex);
  }

  // ------------------------------------------------------------- handlers

  private installConnectionHandlers(): void {
    this.pc.onicecandidate = (event) => this.negotiation.sendLocalCandidate(event.candidate);
    this.pc.ontrack = (event) => this.remote.handleTrack(event);
    this.pc.onconnectionstatechange = () => {
      if (this.closed) return;
      const state = this.pc.connectionState as PeerConnectionStateName;
      this.callbacks.onStats({ fps: 0, rttMs: null, connectionState: state });
      this.recovery.onConnectionState(state);
    };
    this.pc.ondatachannel = (event) => this.channels.bind(event.channel);
  }

  private detachConnectionHandlers(): void {
    this.pc.onicecandidate = null;
    this.pc.ontrack = null;
    this.pc.onconnectionstatechange = null;
    this.pc.ondatachannel = null;
  }

  private dispatchControlFrame(frame: SessionControlFrame): void {
    if (this.closed) return;
    switch (frame.kind) {
      case "input":
        if (this.role === "host") this.callbacks.onHostInput?.(frame.event);
        return;
      case "control": {
        const message = frame.message;
        if (this.role === "host" && message.action === "set_quality_preset") {
          this.quality.setPreset(message.preset);
          void this.quality.applyQualityPreset(message.preset);
        }
        this.callbacks.onControlMessage?.(message);
        return;
      }
      case "clipboard":
        if (this.permissions.allow_clipboard) this.callbacks.onClipboardMessage?.(frame.payload);
        return;
      case "track_meta":
        this.remote.handleTrackMeta(frame.meta);
        return;
      case "call":
        this.callbacks.onCallSignal?.(frame.message);
        return;
    }
  }

  // ---------------------------------------------------------------- sends

  sendInputEvent(event: InputEvent): void {
    if (this.role !== "viewer" || !this.permissions.allow_control) return;
    this.channels.sendInput({ ...event, type: "input" });
  }

  sendControlMessage(message: ControlActionMessage): boolean {
    return this.channels.sendControl({ type: "control", ...message });
  }

  sendClipboard(text: string): boolean {
    if (!this.permissions.allow_clipboard) return false;
    return this.channels.sendControl({ type: "clipboard", mime_type: CLIPBOARD_MIME_TYPE, text });
  }

  sendCallSignal(message: CallSignalMessage): boolean {
    return this.channels.sendControl(message);
  }

  sendPermissionRequest(permission: PermissionName, audioScope?: string): string | null {
    if (this.role !== "viewer") return null;
    this.requestSeq += 1;
    const requestId = `req-${this.now()}-${this.requestSeq}`;
    const message: RequestPermissionMessage = { action: "request_permission", request_id: requestId, permission };
    if (audioScope !== undefined) message.audio_scope = audioScope;
    return this.sendControlMessage(message) ? requestId : null;
  }

  sendUpdatePermissions(permissions: SessionPermissions): boolean {
    return this.sendControlMessage({ action: "update_permissions", ...copyPermissions(permissions) });
  }

  sendFileText(text: string): boolean {
    return this.channels.sendFiles(text);
  }

  sendFileBinary(data: Exclude<FilesPayload, string>): boolean {
    return this.channels.sendFiles(data);
  }

  getFilesBufferedAmount(): number {
    return this.channels.filesBufferedAmount();
  }

  /** 0 when `bytes` may go on the files channel now, else the milliseconds to wait first. */
  reserveFilesSend(bytes: number): number {
    return this.channels.reserveFilesSend(bytes);
  }

  /**
   * Resolves true once the files channel holds at most `bytes` unsent (woken
   * by `bufferedamountlow`, no polling), false when it is not open or closes.
   */
  whenFilesBufferLow(bytes: number): Promise<boolean> {
    return this.channels.whenFilesBufferLow(bytes);
  }

  getLocalScreenStream(): MediaStream | null {
    return this.local.localStream;
  }

  // -------------------------------------------------------------- quality

  async setQualityPreset(preset: QualityPresetName): Promise<void> {
    this.quality.setPreset(preset);
    if (this.role === "host") await this.quality.applyQualityPreset(preset);
    else this.sendControlMessage({ action: "set_quality_preset", preset });
  }

  // ---------------------------------------------------------- local media

  switchHostDisplay(): Promise<boolean> {
    return this.local.switchHostDisplay();
  }

  enableHostAudio(): Promise<ContentAudioResult> {
    return this.local.enableHostAudio();
  }

  muteHostAudio(): void {
    this.local.muteHostAudio();
  }

  openLocalMicrophone(): Promise<DeviceResult> {
    return this.local.openLocalMicrophone();
  }

  attachLocalMicTrack(): Promise<boolean> {
    return this.local.attachLocalMicTrack();
  }

  setLocalMicMuted(muted: boolean): void {
    this.local.setLocalMicMuted(muted);
  }

  stopLocalMicTrack(): void {
    this.local.stopLocalMicTrack();
  }

  clearRemoteVoice(): void {
    // With the pre-allocated slot the peer's voice stream lives on between calls.
    if (this.local.micTransceiver) return;
    this.remote.clearVoice();
  }

  openLocalWebcam(): Promise<DeviceResult> {
    return this.local.openLocalWebcam();
  }

  attachLocalWebcamTrack(): Promise<boolean> {
    return this.local.attachLocalWebcamTrack();
  }

  setLocalWebcamEnabled(enabled: boolean): Promise<boolean> {
    return this.local.setLocalWebcamEnabled(enabled);
  }

  stopLocalWebcamTrack(): void {
    this.local.stopLocalWebcamTrack();
  }

  clearRemoteWebcam(): void {
    this.remote.clearWebcam();
  }

  // ---------------------------------------------------------------- close

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.recovery.close();
    this.quality.stop();
    this.detachConnectionHandlers();
    this.channels.close();
    this.local.close();
    this.remote.close();
    this.negotiation.close();
    try {
      this.pc.close();
    } catch {
      // Closing an already failed connection may throw; it is closed either way.
    }
  }
}
