// One established session's side of the peer connection: negotiation over the
// signaling link, the four media slots, routing of remote tracks, the two data
// channels, the statistics loop and the local media operations.

import type { IceServerEntry } from "../signaling/addresses";
import type { IceCandidateMessage, SdpAnswerMessage, SdpOfferMessage } from "../signaling/protocol";
import {
  copyPermissions,
  type InputEvent,
  type PeerConnectionStateName,
  type SessionPermissions,
  type SessionRole,
  type SessionStats,
} from "../shared/types";
import { callLog, callLogFailure } from "./callLog";
import {
  CLIPBOARD_MIME_TYPE,
  decodeControlFrame,
  type CallSignalMessage,
  type ClipboardPayload,
  type ControlActionMessage,
  type ControlChannelMessage,
  type ControlFrame,
  type PermissionName,
  type RequestPermissionMessage,
  type TrackMeta,
  type TrackPurpose,
} from "./controlProtocol";
import { rtcConfigurationFor } from "./iceConfig";
import {
  errorName,
  MICROPHONE_CONSTRAINTS,
  microphoneErrorReason,
  screenCaptureOptions,
  stopTracks,
  WEBCAM_CONSTRAINTS,
  webcamScaleFactor,
  type ContentAudioResult,
  type DeviceResult,
} from "./localMedia";
import {
  autoBitrateLimits,
  INITIAL_AUTO_BITRATE,
  intervalLossPercent,
  linkVerdict,
  nextAutoBitrate,
  presetLimits,
  STATS_INTERVAL_MS,
  statsSampleFrom,
  WEBCAM_DEFAULT_LIMITS,
  webcamLimitsFor,
  type QualityPresetName,
} from "./quality";
import { markScreenTrack, preferScreenCodecs } from "./screenVideo";
import { remoteTrackDestination } from "./trackRouting";

export const SCREEN_CAPTURE_UNAVAILABLE_TEXT = "Screen capture API (getDisplayMedia) is unavailable.";
export const NO_AUDIO_CAPTURED_TEXT =
  "No audio track was captured. To share audio, check 'Share system audio' in the screen-share picker (or use Enable Audio).";

export type PeerSignalingMessage = SdpOfferMessage | SdpAnswerMessage | IceCandidateMessage;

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
  onControlMessage?(message: ControlActionMessage): void;
  /** Host: an input event of the viewer, for the application to pass through the native gate. */
  onHostInput?(event: InputEvent): void;
  onClipboardMessage?(message: ClipboardPayload): void;
  onCallSignal?(message: CallSignalMessage): void;
  onStats(stats: SessionStats): void;
  onError?(text: string): void;
}

/** Platform seams; the defaults are the page's own objects. */
export interface PeerSessionPlatform {
  createPeerConnection?: (configuration: RTCConfiguration) => RTCPeerConnection;
  /** null means the platform offers no media devices at all. */
  mediaDevices?: MediaDevices | null;
  createMediaStream?: (tracks: MediaStreamTrack[]) => MediaStream;
  isSecureContext?: () => boolean;
  now?: () => number;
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

function isLive(track: MediaStreamTrack | null): track is MediaStreamTrack {
  return track !== null && track.readyState === "live";
}

/** Takes a track off a sender; a failure leaves the sender as it was, which is acceptable. */
function clearSender(sender: RTCRtpSender | null): void {
  if (!sender) return;
  try {
    sender.replaceTrack(null).catch(() => undefined);
  } catch {
    // A sender of a closed connection throws synchronously; nothing to undo.
  }
}

function setDirection(transceiver: RTCRtpTransceiver, direction: RTCRtpTransceiverDirection): void {
  try {
    transceiver.direction = direction;
  } catch {
    // A stopped transceiver refuses; the slot then keeps its old direction.
  }
}

export class PeerSession {
  readonly sessionId: string;
  readonly role: SessionRole;
  readonly polite: boolean;
  readonly callbacks: PeerSessionCallbacks;
  readonly pc: RTCPeerConnection;

  controlChannel: RTCDataChannel | null = null;
  filesChannel: RTCDataChannel | null = null;
  /** Senders waiting for the files channel to drain, each with its mark. */
  private readonly filesDrainWaiters = new Set<{ bytes: number; resolve: (low: boolean) => void }>();

  localStream: MediaStream | null = null;
  localVideoTrack: MediaStreamTrack | null = null;
  localAudioTrack: MediaStreamTrack | null = null;
  localMicTrack: MediaStreamTrack | null = null;
  localWebcamTrack: MediaStreamTrack | null = null;

  remoteStream: MediaStream | null = null;
  remoteVoiceStream: MediaStream | null = null;
  remoteWebcamStream: MediaStream | null = null;
  readonly remoteVoiceTrackIds = new Set<string>();
  readonly remoteVoiceMids = new Set<string>();
  readonly remoteWebcamTrackIds = new Set<string>();
  readonly remoteWebcamMids = new Set<string>();
  readonly remoteTracksById = new Map<string, MediaStreamTrack>();
  readonly remoteTracksByMid = new Map<string, MediaStreamTrack>();

  screenTransceiver: RTCRtpTransceiver | null = null;
  contentAudioTransceiver: RTCRtpTransceiver | null = null;
  micTransceiver: RTCRtpTransceiver | null = null;
  webcamTransceiver: RTCRtpTransceiver | null = null;
  videoSender: RTCRtpSender | null = null;
  audioSender: RTCRtpSender | null = null;
  micSender: RTCRtpSender | null = null;
  webcamSender: RTCRtpSender | null = null;
  hostTransceiversBound = false;

  statsTimer: ReturnType<typeof setInterval> | null = null;
  hostReadyPromise: Promise<void> | null = null;
  pendingIceCandidates: RTCIceCandidateInit[] = [];
  requestSeq = 0;
  qualityPreset: QualityPresetName = "auto";
  lastAutoBitrate = INITIAL_AUTO_BITRATE;
  prevPacketsLost = 0;
  prevPacketsTotal = 0;
  makingOffer = false;
  ignoreOffer = false;
  isSettingRemoteAnswerPending = false;
  closed = false;

  private readonly permissionsNow: () => SessionPermissions;
  private readonly mediaDevices: MediaDevices | null;
  private readonly createMediaStream: (tracks: MediaStreamTrack[]) => MediaStream;
  private readonly isSecureContext: () => boolean;
  private readonly now: () => number;
  /** Removers of every listener put on a remote or local track; all run in close. */
  private readonly trackListenerRemovers: Array<() => void> = [];
  private readonly watchedRemoteAudio = new WeakSet<MediaStreamTrack>();
  private readonly watchedWebcamUnmute = new WeakSet<MediaStreamTrack>();
  private readonly watchedVoice = new WeakSet<MediaStreamTrack>();
  private readonly watchedWebcamEnd = new WeakSet<MediaStreamTrack>();
  private localAudioEndedRemover: (() => void) | null = null;

  constructor(options: PeerSessionOptions) {
    this.sessionId = options.sessionId;
    this.role = options.role;
    this.permissionsNow = options.permissions;
    this.callbacks = options.callbacks;
    this.polite = options.role === "host";
    this.mediaDevices = options.mediaDevices === undefined ? defaultMediaDevices() : options.mediaDevices;
    this.createMediaStream = options.createMediaStream ?? ((tracks) => new MediaStream(tracks));
    this.isSecureContext = options.isSecureContext ?? (() => globalThis.isSecureContext === true);
    this.now = options.now ?? Date.now;
    const createPeerConnection = options.createPeerConnection ?? ((config) => new RTCPeerConnection(config));
    this.pc = createPeerConnection(rtcConfigurationFor(options.iceServers));
    this.installConnectionHandlers();
    this.startStatsLoop();
  }

  /** The same connection as `pc`, under the name tools and benchmarks look for. */
  get peerConnection(): RTCPeerConnection {
    return this.pc;
  }

  // ---------------------------------------------------------------- start

  async startAsViewer(): Promise<void> {
    if (this.closed) return;
    // The viewer fixes the order of the media descriptions for the whole session.
    this.screenTransceiver = this.pc.addTransceiver("video", { direction: "recvonly" });
    preferScreenCodecs(this.screenTransceiver);
    this.contentAudioTransceiver = this.pc.addTransceiver("audio", { direction: "recvonly" });
    this.micTransceiver = this.pc.addTransceiver("audio", { direction: "sendrecv" });
    this.micSender = this.micTransceiver.sender;
    this.webcamTransceiver = this.pc.addTransceiver("video", { direction: "sendrecv" });
    this.webcamSender = this.webcamTransceiver.sender;
    callLog("viewer pre-allocated screen/content/mic/webcam transceivers");
    this.bindControlChannel(this.pc.createDataChannel("control", { ordered: true }));
    this.bindFilesChannel(this.pc.createDataChannel("files", { ordered: true }));
    await this.createAndSendOffer();
  }

  get permissions(): SessionPermissions {
    return this.permissionsNow();
  }

  /**
   * Host: captures the screen once `gateOpened` resolves, so nothing is
   * shared before the native gate holds the session's permissions. An offer
   * that arrives meanwhile waits for it.
   */
  async prepareAsHost(gateOpened: Promise<void>): Promise<void> {
    const ready = this.prepareHostMedia(gateOpened);
    this.hostReadyPromise = ready;
    await ready;
  }

  private async prepareHostMedia(gateOpened: Promise<void>): Promise<void> {
    await gateOpened;
    if (this.closed) return;
    const devices = this.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== "function") {
      this.callbacks.onError?.(SCREEN_CAPTURE_UNAVAILABLE_TEXT);
      return;
    }
    const withAudio = this.permissions.allow_audio;
    const stream = await devices.getDisplayMedia(screenCaptureOptions(withAudio));
    if (this.closed) {
      // The session ended while the picker was open; do not leave a capture running.
      stopTracks(stream);
      return;
    }
    this.localStream = stream;
    this.localVideoTrack = stream.getVideoTracks()[0] ?? null;
    markScreenTrack(this.localVideoTrack);
    const audioTrack = stream.getAudioTracks()[0] ?? null;
    if (audioTrack) {
      this.bindLocalAudioTrack(audioTrack);
      this.callbacks.onLocalAudioChange?.(true, audioTrack.enabled);
    } else {
      this.callbacks.onLocalAudioChange?.(false, false);
      if (withAudio) this.callbacks.onError?.(NO_AUDIO_CAPTURED_TEXT);
    }
  }

  // ---------------------------------------------------------- negotiation

  async createAndSendOffer(): Promise<void> {
    if (this.closed || this.pc.signalingState === "closed") return;
    this.makingOffer = true;
    try {
      const offer = await this.pc.createOffer();
      if (this.closed) return;
      await this.pc.setLocalDescription(offer);
      if (this.closed) return;
      const sdp = this.pc.localDescription?.sdp ?? offer.sdp;
      if (sdp) {
        callLog(`sending sdp_offer role=${this.role}`);
        this.callbacks.sendSignaling({ type: "sdp_offer", session_id: this.sessionId, sdp });
      }
    } catch (error) {
      callLogFailure("createAndSendOffer failed:", error);
    } finally {
      this.makingOffer = false;
    }
  }

  async handleOffer(sdp: string): Promise<void> {
    if (this.hostReadyPromise) {
      try {
        await this.hostReadyPromise;
      } catch {
        // Without a screen the host has nothing to answer with; the controller ends the session.
        return;
      }
    }
    if (this.closed || this.pc.signalingState === "closed") return;
    const readyForOffer =
      !this.makingOffer && (this.pc.signalingState === "stable" || this.isSettingRemoteAnswerPending);
    const collides = !readyForOffer;
    this.ignoreOffer = !this.polite && collides;
    if (this.ignoreOffer) {
      callLog("impolite peer ignoring colliding sdp_offer");
      return;
    }
    try {
      const remote: RTCSessionDescriptionInit = { type: "offer", sdp };
      if (collides) {
        callLog("polite peer rolling back colliding local offer");
        // While our own offer is still being created the state may yet be
        // "stable", where an explicit rollback is an error; the remote offer
        // then rolls back whatever local offer lands first.
        const rollback =
          this.pc.signalingState === "have-local-offer"
            ? this.pc.setLocalDescription({ type: "rollback" })
            : Promise.resolve();
        await Promise.all([rollback, this.pc.setRemoteDescription(remote)]);
      } else {
        await this.pc.setRemoteDescription(remote);
      }
      if (this.closed) return;
      if (this.role === "host" && !this.hostTransceiversBound) await this.bindHostTransceivers();
      if (this.closed) return;
      await this.flushPendingIceCandidates();
      if (this.closed) return;
      const answer = await this.pc.createAnswer();
      if (this.closed) return;
      await this.pc.setLocalDescription(answer);
      if (this.closed) return;
      const answerSdp = this.pc.localDescription?.sdp ?? answer.sdp;
      if (answerSdp) {
        callLog(`sending sdp_answer role=${this.role}`);
        this.callbacks.sendSignaling({ type: "sdp_answer", session_id: this.sessionId, sdp: answerSdp });
      }
    } catch (error) {
      callLogFailure("handleOffer error:", error);
    }
  }

  async handleAnswer(sdp: string): Promise<void> {
    if (this.closed || this.pc.signalingState === "closed") return;
    if (this.pc.signalingState !== "have-local-offer") {
      callLog(`ignoring sdp_answer in signalingState=${this.pc.signalingState}`);
      return;
    }
    this.isSettingRemoteAnswerPending = true;
    try {
      await this.pc.setRemoteDescription({ type: "answer", sdp });
      if (this.closed) return;
      await this.flushPendingIceCandidates();
      callLog(`applied sdp_answer role=${this.role}`);
    } catch (error) {
      callLogFailure("handleAnswer error:", error);
    } finally {
      this.isSettingRemoteAnswerPending = false;
    }
  }

  async addIceCandidate(
    candidate: string | null | undefined,
    sdpMid: string | null | undefined,
    sdpMLineIndex: number | null | undefined,
  ): Promise<void> {
    if (!candidate || this.closed || this.pc.signalingState === "closed" || this.ignoreOffer) return;
    const record: RTCIceCandidateInit = { candidate };
    if (sdpMid !== null && sdpMid !== undefined) record.sdpMid = sdpMid;
    if (sdpMLineIndex !== null && sdpMLineIndex !== undefined) record.sdpMLineIndex = sdpMLineIndex;
    if (!this.pc.remoteDescription) {
      this.pendingIceCandidates.push(record);
      return;
    }
    try {
      await this.pc.addIceCandidate(record);
    } catch {
      // A candidate the stack cannot use is simply not a path.
    }
  }

  private async flushPendingIceCandidates(): Promise<void> {
    const queue = this.pendingIceCandidates;
    this.pendingIceCandidates = [];
    for (const record of queue) {
      if (this.closed || this.pc.signalingState === "closed") return;
      try {
        await this.pc.addIceCandidate(record);
      } catch {
        // One bad candidate must not keep the others out.
      }
    }
  }

  private async bindHostTransceivers(): Promise<void> {
    const transceivers = this.pc.getTransceivers();
    const described = transceivers.map((t) => `${t.mid ?? "?"}:${t.receiver.track.kind}:${t.direction}`).join(" ");
    callLog(`binding host transceivers count=${transceivers.length} ${described}`.trimEnd());
    const videos = transceivers.filter((t) => t.receiver.track.kind === "video");
    const audios = transceivers.filter((t) => t.receiver.track.kind === "audio");
    const [screen, webcam] = videos;
    const [contentAudio, mic] = audios;

    if (screen) {
      this.screenTransceiver = screen;
      this.videoSender = screen.sender;
      setDirection(screen, "sendonly");
      // Before the answer is made, so the answer lists the preferred codec first.
      preferScreenCodecs(screen);
      if (this.localVideoTrack) {
        await screen.sender.replaceTrack(this.localVideoTrack);
        await this.applyQualityPreset(this.qualityPreset);
      }
    }
    if (contentAudio) {
      this.contentAudioTransceiver = contentAudio;
      this.audioSender = contentAudio.sender;
      setDirection(contentAudio, "sendonly");
      if (this.localAudioTrack) await contentAudio.sender.replaceTrack(this.localAudioTrack);
    }
    if (mic) {
      this.micTransceiver = mic;
      this.micSender = mic.sender;
      setDirection(mic, "sendrecv");
      if (mic.mid) this.remoteVoiceMids.add(mic.mid);
      this.routeTrackToVoice(mic.receiver.track);
    }
    if (webcam) {
      this.webcamTransceiver = webcam;
      this.webcamSender = webcam.sender;
      setDirection(webcam, "sendrecv");
      if (webcam.mid) this.remoteWebcamMids.add(webcam.mid);
      this.watchWebcamUnmute(webcam.receiver.track);
    }
    this.hostTransceiversBound = true;
  }

  // ------------------------------------------------------------- handlers

  private installConnectionHandlers(): void {
    this.pc.onicecandidate = (event) => {
      if (this.closed) return;
      const candidate = event.candidate;
      // The end-of-candidates marker (null or an empty line) is not relayed.
      if (!candidate || !candidate.candidate) return;
      this.callbacks.sendSignaling({
        type: "ice_candidate",
        session_id: this.sessionId,
        candidate: candidate.candidate,
        sdp_mid: candidate.sdpMid ?? null,
        sdp_mline_index: candidate.sdpMLineIndex ?? null,
      });
    };
    this.pc.ontrack = (event) => this.handleRemoteTrack(event);
    this.pc.onconnectionstatechange = () => {
      if (this.closed) return;
      this.callbacks.onStats({
        fps: 0,
        rttMs: null,
        connectionState: this.pc.connectionState as PeerConnectionStateName,
      });
    };
    this.pc.ondatachannel = (event) => {
      if (this.closed) return;
      if (event.channel.label === "control") this.bindControlChannel(event.channel);
      else if (event.channel.label === "files") this.bindFilesChannel(event.channel);
    };
  }

  private detachConnectionHandlers(): void {
    this.pc.onicecandidate = null;
    this.pc.ontrack = null;
    this.pc.onconnectionstatechange = null;
    this.pc.ondatachannel = null;
  }

  private listen(target: EventTarget, type: string, handler: () => void): void {
    target.addEventListener(type, handler);
    this.trackListenerRemovers.push(() => target.removeEventListener(type, handler));
  }

  // ------------------------------------------------------- remote tracks

  private handleRemoteTrack(event: RTCTrackEvent): void {
    if (this.closed) return;
    const track = event.track;
    const transceiver = event.transceiver ?? null;
    const mid = transceiver?.mid ?? null;
    const streamId = event.streams[0]?.id ?? "";
    this.remoteTracksById.set(track.id, track);
    if (mid) this.remoteTracksByMid.set(mid, track);
    callLog(
      `ontrack role=${this.role} kind=${track.kind} id=${track.id.slice(0, 8)} mid=${mid ?? "?"} ` +
        `stream=${streamId.slice(0, 18)} muted=${track.muted}`,
    );

    const destination = remoteTrackDestination(
      { id: track.id, kind: track.kind, transceiver, mid, streamId },
      {
        role: this.role,
        screenSlot: this.screenTransceiver,
        voice: { slot: this.micTransceiver, mids: this.remoteVoiceMids, trackIds: this.remoteVoiceTrackIds },
        webcam: { slot: this.webcamTransceiver, mids: this.remoteWebcamMids, trackIds: this.remoteWebcamTrackIds },
      },
    );
    switch (destination) {
      case "voice":
        this.routeTrackToVoice(track);
        return;
      case "webcam_when_unmuted":
        if (!track.muted) this.routeTrackToWebcam(track);
        this.watchWebcamUnmute(track);
        return;
      case "webcam":
        this.routeTrackToWebcam(track);
        return;
      case "screen":
        this.addToRemoteStream(track);
        return;
      case "none":
        return;
    }
  }

  private watchWebcamUnmute(track: MediaStreamTrack): void {
    if (this.watchedWebcamUnmute.has(track)) return;
    this.watchedWebcamUnmute.add(track);
    this.listen(track, "unmute", () => {
      if (!this.closed) this.routeTrackToWebcam(track);
    });
  }

  private addToRemoteStream(track: MediaStreamTrack): void {
    if (!this.remoteStream) this.remoteStream = this.createMediaStream([]);
    if (!this.remoteStream.getTracks().includes(track)) {
      this.remoteStream.addTrack(track);
      this.callbacks.onRemoteStream(this.createMediaStream(this.remoteStream.getTracks()));
      if (track.kind === "audio" && !this.watchedRemoteAudio.has(track)) {
        this.watchedRemoteAudio.add(track);
        const reevaluate = () => this.evaluateRemoteAudio();
        this.listen(track, "ended", reevaluate);
        this.listen(track, "mute", reevaluate);
        this.listen(track, "unmute", reevaluate);
      }
    }
    this.evaluateRemoteAudio();
  }

  private evaluateRemoteAudio(): void {
    if (this.closed) return;
    const tracks = this.remoteStream?.getAudioTracks() ?? [];
    this.callbacks.onRemoteAudioChange?.(tracks.some((t) => t.readyState === "live" && !t.muted));
  }

  /** Takes a track out of the screen stream; true when it was there. */
  private removeFromRemoteStream(track: MediaStreamTrack): boolean {
    const stream = this.remoteStream;
    if (!stream || !stream.getTracks().includes(track)) return false;
    stream.removeTrack(track);
    this.callbacks.onRemoteStream(this.createMediaStream(stream.getTracks()));
    return true;
  }

  routeTrackToVoice(track: MediaStreamTrack): void {
    if (this.closed) return;
    if (this.role === "viewer" && this.removeFromRemoteStream(track)) this.evaluateRemoteAudio();
    if (!this.remoteVoiceStream) this.remoteVoiceStream = this.createMediaStream([]);
    const voice = this.remoteVoiceStream;
    if (voice.getTracks().includes(track)) return;
    voice.addTrack(track);
    this.callbacks.onRemoteVoiceStream?.(this.createMediaStream(voice.getTracks()));
    if (this.watchedVoice.has(track)) return;
    this.watchedVoice.add(track);
    this.listen(track, "unmute", () => {
      if (this.closed) return;
      callLog(`remote voice track unmuted id=${track.id.slice(0, 8)}`);
      const current = this.remoteVoiceStream;
      if (current) this.callbacks.onRemoteVoiceStream?.(this.createMediaStream(current.getTracks()));
    });
    this.listen(track, "ended", () => {
      const current = this.remoteVoiceStream;
      if (this.closed || !current || !current.getTracks().includes(track)) return;
      current.removeTrack(track);
      if (current.getTracks().length === 0) this.callbacks.onRemoteVoiceStream?.(null);
    });
  }

  routeTrackToWebcam(track: MediaStreamTrack): void {
    if (this.closed) return;
    this.removeFromRemoteStream(track);
    if (!this.remoteWebcamStream) this.remoteWebcamStream = this.createMediaStream([]);
    const webcam = this.remoteWebcamStream;
    if (!webcam.getTracks().includes(track)) webcam.addTrack(track);
    if (!this.watchedWebcamEnd.has(track)) {
      this.watchedWebcamEnd.add(track);
      this.listen(track, "ended", () => {
        const current = this.remoteWebcamStream;
        if (this.closed || !current || !current.getTracks().includes(track)) return;
        current.removeTrack(track);
        if (current.getTracks().length === 0) this.callbacks.onRemoteWebcamStream?.(null);
      });
    }
    this.callbacks.onRemoteWebcamStream?.(this.createMediaStream(webcam.getTracks()));
  }

  private handleTrackMeta(meta: TrackMeta): void {
    const voice = meta.purpose === "microphone";
    (voice ? this.remoteVoiceTrackIds : this.remoteWebcamTrackIds).add(meta.track_id);
    if (meta.mid) (voice ? this.remoteVoiceMids : this.remoteWebcamMids).add(meta.mid);
    const track =
      this.remoteTracksById.get(meta.track_id) ?? (meta.mid ? this.remoteTracksByMid.get(meta.mid) : undefined);
    if (!track) return;
    if (voice) this.routeTrackToVoice(track);
    else this.routeTrackToWebcam(track);
  }

  // -------------------------------------------------------- data channels

  bindControlChannel(channel: RTCDataChannel): void {
    this.controlChannel = channel;
    channel.onopen = () => {
      if (!this.closed) this.callbacks.onDataChannelState?.(true);
    };
    channel.onclose = () => {
      if (!this.closed) this.callbacks.onDataChannelState?.(false);
    };
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed || typeof event.data !== "string") return;
      const frame = decodeControlFrame(event.data);
      if (!frame) return;
      try {
        this.dispatchControlFrame(frame);
      } catch {
        // A message whose handling fails is dropped like a malformed one.
      }
    };
  }

  private dispatchControlFrame(frame: ControlFrame): void {
    switch (frame.kind) {
      case "input":
        if (this.role === "host") this.callbacks.onHostInput?.(frame.event);
        return;
      case "control": {
        const message = frame.message;
        if (this.role === "host" && message.action === "set_quality_preset") {
          this.qualityPreset = message.preset;
          void this.applyQualityPreset(message.preset);
        }
        this.callbacks.onControlMessage?.(message);
        return;
      }
      case "clipboard":
        if (this.permissions.allow_clipboard) this.callbacks.onClipboardMessage?.(frame.payload);
        return;
      case "track_meta":
        this.handleTrackMeta(frame.meta);
        return;
      case "call":
        this.callbacks.onCallSignal?.(frame.message);
        return;
    }
  }

  bindFilesChannel(channel: RTCDataChannel): void {
    channel.binaryType = "arraybuffer";
    this.filesChannel = channel;
    channel.onopen = () => {
      if (!this.closed) this.callbacks.onFileChannelState?.(true);
    };
    channel.onclose = () => {
      this.releaseFilesDrainWaiters(false);
      if (!this.closed) this.callbacks.onFileChannelState?.(false);
    };
    channel.onbufferedamountlow = () => {
      for (const waiter of [...this.filesDrainWaiters]) {
        if (channel.bufferedAmount > waiter.bytes) continue;
        this.filesDrainWaiters.delete(waiter);
        waiter.resolve(true);
      }
    };
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed) return;
      const data: unknown = event.data;
      if (typeof data === "string" || data instanceof ArrayBuffer) {
        this.callbacks.onFileChannelMessage?.(data);
      } else if (typeof Blob !== "undefined" && data instanceof Blob) {
        data.arrayBuffer().then(
          (buffer) => {
            if (!this.closed) this.callbacks.onFileChannelMessage?.(buffer);
          },
          () => undefined,
        );
      }
    };
  }

  private detachChannel(channel: RTCDataChannel | null): void {
    if (!channel) return;
    channel.onopen = null;
    channel.onclose = null;
    channel.onmessage = null;
    channel.onbufferedamountlow = null;
    try {
      channel.close();
    } catch {
      // Already closing.
    }
  }

  // ---------------------------------------------------------------- sends

  sendControlPayload(payload: ControlChannelMessage): boolean {
    const channel = this.controlChannel;
    if (!channel || channel.readyState !== "open") return false;
    try {
      channel.send(JSON.stringify(payload));
      return true;
    } catch {
      // The channel closed between the check and the send.
      return false;
    }
  }

  sendInputEvent(event: InputEvent): void {
    if (this.role !== "viewer" || !this.permissions.allow_control) return;
    this.sendControlPayload({ ...event, type: "input" });
  }

  sendControlMessage(message: ControlActionMessage): boolean {
    return this.sendControlPayload({ type: "control", ...message });
  }

  sendClipboard(text: string): boolean {
    if (!this.permissions.allow_clipboard) return false;
    return this.sendControlPayload({ type: "clipboard", mime_type: CLIPBOARD_MIME_TYPE, text });
  }

  sendCallSignal(message: CallSignalMessage): boolean {
    return this.sendControlPayload(message);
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

  sendTrackMeta(purpose: TrackPurpose, trackId: string, mid: string | null): boolean {
    return this.sendControlPayload({ type: "track_meta", purpose, track_id: trackId, mid });
  }

  sendFileText(text: string): boolean {
    return this.sendOnFiles(text);
  }

  sendFileBinary(data: ArrayBuffer | ArrayBufferView<ArrayBuffer>): boolean {
    return this.sendOnFiles(data);
  }

  private sendOnFiles(data: string | ArrayBuffer | ArrayBufferView<ArrayBuffer>): boolean {
    const channel = this.filesChannel;
    if (!channel || channel.readyState !== "open") return false;
    try {
      if (typeof data === "string") channel.send(data);
      else if (data instanceof ArrayBuffer) channel.send(data);
      else channel.send(data);
      return true;
    } catch {
      // Closed meanwhile, or the send queue is full.
      return false;
    }
  }

  getFilesBufferedAmount(): number {
    return this.filesChannel?.bufferedAmount ?? 0;
  }

  /**
   * Resolves true once the files channel holds at most `bytes` unsent (woken
   * by `bufferedamountlow`, no polling), false when it is not open or closes.
   */
  whenFilesBufferLow(bytes: number): Promise<boolean> {
    const channel = this.filesChannel;
    if (!channel || channel.readyState !== "open") return Promise.resolve(false);
    if (channel.bufferedAmount <= bytes) return Promise.resolve(true);
    // One mark serves every waiter: the engine asks with one value.
    channel.bufferedAmountLowThreshold = bytes;
    return new Promise((resolve) => this.filesDrainWaiters.add({ bytes, resolve }));
  }

  private releaseFilesDrainWaiters(low: boolean): void {
    const waiters = [...this.filesDrainWaiters];
    this.filesDrainWaiters.clear();
    for (const waiter of waiters) waiter.resolve(low);
  }

  getLocalScreenStream(): MediaStream | null {
    return this.localStream;
  }

  // --------------------------------------------------- quality and stats

  async setQualityPreset(preset: QualityPresetName): Promise<void> {
    this.qualityPreset = preset;
    if (this.role === "host") await this.applyQualityPreset(preset);
    else this.sendControlMessage({ action: "set_quality_preset", preset });
  }

  async applyQualityPreset(preset: QualityPresetName): Promise<void> {
    if (!this.videoSender) return;
    const limits = presetLimits(preset, this.lastAutoBitrate);
    await this.applyVideoEncoding(limits.maxBitrate, limits.maxFramerate, limits.scaleResolutionDownBy);
  }

  async applyVideoEncoding(maxBitrate: number, maxFramerate: number, scaleResolutionDownBy: number): Promise<void> {
    const sender = this.videoSender;
    if (!sender) return;
    try {
      const parameters = sender.getParameters();
      if (!parameters.encodings || parameters.encodings.length === 0) parameters.encodings = [{}];
      parameters.encodings[0] = {
        ...parameters.encodings[0],
        maxBitrate,
        maxFramerate,
        scaleResolutionDownBy,
        priority: "high",
      };
      parameters.degradationPreference = "maintain-resolution";
      await sender.setParameters(parameters);
    } catch {
      // The previous limits stay in force.
    }
  }

  async applyWebcamEncoding(
    maxBitrate: number = WEBCAM_DEFAULT_LIMITS.maxBitrate,
    maxFramerate: number = WEBCAM_DEFAULT_LIMITS.maxFramerate,
  ): Promise<void> {
    const sender = this.webcamSender;
    if (!sender) return;
    try {
      const parameters = sender.getParameters();
      if (!parameters.encodings || parameters.encodings.length === 0) parameters.encodings = [{}];
      const height = this.localWebcamTrack?.getSettings().height;
      parameters.encodings[0] = {
        ...parameters.encodings[0],
        maxBitrate,
        maxFramerate,
        scaleResolutionDownBy: webcamScaleFactor(height),
        priority: "low",
      };
      parameters.degradationPreference = "maintain-framerate";
      await sender.setParameters(parameters);
    } catch {
      // The previous limits stay in force.
    }
  }

  private startStatsLoop(): void {
    this.statsTimer = setInterval(() => {
      void this.collectStats();
    }, STATS_INTERVAL_MS);
  }

  private async collectStats(): Promise<void> {
    if (this.closed) return;
    try {
      const report = await this.pc.getStats();
      if (this.closed) return;
      const sample = statsSampleFrom(report);
      const lossPct = intervalLossPercent(
        sample.packetsLost,
        sample.packetsTotal,
        this.prevPacketsLost,
        this.prevPacketsTotal,
      );
      this.prevPacketsLost = sample.packetsLost;
      this.prevPacketsTotal = sample.packetsTotal;
      if (this.role === "host" && this.qualityPreset === "auto" && this.videoSender) {
        await this.adaptAutoBitrate(sample.rttMs, lossPct);
        if (this.closed) return;
      }
      this.callbacks.onStats({
        fps: sample.fps,
        rttMs: sample.rttMs,
        packetLossPct: lossPct,
        connectionState: this.pc.connectionState as PeerConnectionStateName,
      });
    } catch {
      // This tick is lost; the next one runs normally.
    }
  }

  private async adaptAutoBitrate(rttMs: number | null, lossPct: number | null): Promise<void> {
    const verdict = linkVerdict(rttMs, lossPct);
    const webcamLimits = webcamLimitsFor(verdict);
    const next = nextAutoBitrate(this.lastAutoBitrate, verdict);
    if (next !== null) {
      this.lastAutoBitrate = next;
      const limits = autoBitrateLimits(next);
      await this.applyVideoEncoding(limits.maxBitrate, limits.maxFramerate, limits.scaleResolutionDownBy);
    }
    if (webcamLimits && isLive(this.localWebcamTrack)) {
      await this.applyWebcamEncoding(webcamLimits.maxBitrate, webcamLimits.maxFramerate);
    }
  }

  // ------------------------------------------------ host screen and audio

  private canCaptureScreen(): boolean {
    return this.mediaDevices !== null && typeof this.mediaDevices.getDisplayMedia === "function";
  }

  private async pickScreen(withAudio: boolean): Promise<MediaStream | null> {
    if (!this.mediaDevices) return null;
    try {
      const stream = await this.mediaDevices.getDisplayMedia(screenCaptureOptions(withAudio));
      if (this.closed) {
        stopTracks(stream);
        return null;
      }
      markScreenTrack(stream.getVideoTracks()[0] ?? null);
      return stream;
    } catch {
      return null;
    }
  }

  bindLocalAudioTrack(track: MediaStreamTrack): void {
    this.localAudioEndedRemover?.();
    this.localAudioTrack = track;
    const onEnded = () => {
      if (this.closed || this.localAudioTrack !== track) return;
      this.localAudioTrack = null;
      this.callbacks.onLocalAudioChange?.(false, false);
      this.callbacks.onLocalAudioEnded?.();
    };
    track.addEventListener("ended", onEnded);
    this.localAudioEndedRemover = () => {
      track.removeEventListener("ended", onEnded);
      this.localAudioEndedRemover = null;
    };
  }

  hasLiveLocalAudio(): boolean {
    return isLive(this.localAudioTrack);
  }

  async switchHostDisplay(): Promise<boolean> {
    if (this.role !== "host" || this.closed || !this.canCaptureScreen()) return false;
    const withAudio = this.permissions.allow_audio;
    const stream = await this.pickScreen(withAudio);
    if (!stream) return false;
    const videoTrack = stream.getVideoTracks()[0] ?? null;
    if (!videoTrack) {
      stopTracks(stream);
      return false;
    }
    const audioTrack = withAudio ? (stream.getAudioTracks()[0] ?? null) : null;
    let needsOffer = false;
    try {
      if (this.videoSender) await this.videoSender.replaceTrack(videoTrack);
      else {
        this.videoSender = this.pc.addTrack(videoTrack, stream);
        needsOffer = true;
      }
      if (audioTrack) {
        this.bindLocalAudioTrack(audioTrack);
        if (this.audioSender) await this.audioSender.replaceTrack(audioTrack);
        else {
          this.audioSender = this.pc.addTrack(audioTrack, stream);
          needsOffer = true;
        }
        this.callbacks.onLocalAudioChange?.(true, true);
      }
    } catch (error) {
      callLogFailure("switchHostDisplay failed:", error);
      stopTracks(stream, [this.localAudioTrack]);
      return false;
    }
    if (this.closed) {
      stopTracks(stream);
      return false;
    }
    stopTracks(this.localStream, [videoTrack, audioTrack]);
    this.localStream = stream;
    this.localVideoTrack = videoTrack;
    void this.applyQualityPreset(this.qualityPreset);
    // One offer covers both new senders.
    if (needsOffer) void this.createAndSendOffer();
    return true;
  }

  async enableHostAudio(): Promise<ContentAudioResult> {
    const current = this.localAudioTrack;
    if (isLive(current)) {
      current.enabled = true;
      try {
        if (this.audioSender) await this.audioSender.replaceTrack(current);
        else if (this.localStream) {
          this.audioSender = this.pc.addTrack(current, this.localStream);
          void this.createAndSendOffer();
        }
      } catch (error) {
        callLogFailure("enableHostAudio failed:", error);
      }
      this.callbacks.onLocalAudioChange?.(true, true);
      return { ok: true, audioScope: "system" };
    }
    if (this.closed || !this.canCaptureScreen()) return { ok: false, reason: "unsupported" };
    const stream = await this.pickScreen(true);
    if (!stream) return { ok: false, reason: "declined" };
    const audioTrack = stream.getAudioTracks()[0] ?? null;
    if (!audioTrack) {
      stopTracks(stream);
      return { ok: false, reason: "no_audio_track" };
    }
    const videoTrack = stream.getVideoTracks()[0] ?? null;
    const hadAudioSlot = this.audioSender !== null;
    try {
      if (videoTrack) {
        if (this.videoSender) await this.videoSender.replaceTrack(videoTrack);
        else this.videoSender = this.pc.addTrack(videoTrack, stream);
      }
      this.bindLocalAudioTrack(audioTrack);
      if (this.audioSender) await this.audioSender.replaceTrack(audioTrack);
      else this.audioSender = this.pc.addTrack(audioTrack, stream);
    } catch (error) {
      callLogFailure("enableHostAudio failed:", error);
    }
    if (this.closed) {
      stopTracks(stream);
      return { ok: false, reason: "declined" };
    }
    stopTracks(this.localStream, [videoTrack, audioTrack]);
    this.localStream = stream;
    if (videoTrack) this.localVideoTrack = videoTrack;
    if (!hadAudioSlot) void this.createAndSendOffer();
    this.callbacks.onLocalAudioChange?.(true, true);
    return { ok: true, audioScope: "system" };
  }

  muteHostAudio(): void {
    if (this.localAudioTrack) this.localAudioTrack.enabled = false;
    clearSender(this.audioSender);
    this.callbacks.onLocalAudioChange?.(this.hasLiveLocalAudio(), false);
  }

  // ----------------------------------------------------------- microphone

  async openLocalMicrophone(): Promise<DeviceResult> {
    if (isLive(this.localMicTrack)) return { track: this.localMicTrack };
    if (!this.isSecureContext()) {
      callLog("openLocalMicrophone blocked: insecure context");
      return { track: null, errorReason: "insecure_context" };
    }
    const devices = this.mediaDevices;
    if (!devices || typeof devices.getUserMedia !== "function") {
      callLog("openLocalMicrophone blocked: getUserMedia missing");
      return { track: null, errorReason: "unsupported" };
    }
    let stream: MediaStream;
    try {
      stream = await devices.getUserMedia(MICROPHONE_CONSTRAINTS);
    } catch (error) {
      const name = errorName(error);
      callLog(`getUserMedia mic error name=${name}`);
      return { track: null, errorReason: microphoneErrorReason(name) };
    }
    const track = stream.getAudioTracks()[0] ?? null;
    if (this.closed) {
      stopTracks(stream);
      return { track: null, errorReason: "unsupported" };
    }
    if (!track) return { track: null, errorReason: "not_found" };
    // Two opens that overlapped: the first track stays, the second is not left running.
    if (isLive(this.localMicTrack)) {
      stopTracks(stream);
      return { track: this.localMicTrack };
    }
    this.localMicTrack = track;
    callLog(`opened local microphone label=${track.label} id=${track.id.slice(0, 8)}`);
    return { track };
  }

  async attachLocalMicTrack(): Promise<boolean> {
    const track = this.localMicTrack;
    if (this.closed || this.pc.signalingState === "closed" || !isLive(track)) return false;
    try {
      track.enabled = true;
      if (this.micSender) {
        const mid = this.micTransceiver?.mid ?? null;
        // Announced first, so the peer can route the track by mid the moment it unmutes.
        this.sendTrackMeta("microphone", track.id, mid);
        await this.micSender.replaceTrack(track);
        callLog(`replaced mic track on pre-allocated sender mid=${mid ?? "?"}`);
      } else {
        const transceiver = this.pc.addTransceiver(track, {
          direction: "sendrecv",
          streams: [this.createMediaStream([track])],
        });
        this.micTransceiver = transceiver;
        this.micSender = transceiver.sender;
        this.sendTrackMeta("microphone", track.id, transceiver.mid ?? null);
        callLog("fallback addTransceiver for mic -> renegotiating");
        await this.createAndSendOffer();
      }
      return true;
    } catch (error) {
      callLogFailure("attachLocalMicTrack failed:", error);
      return false;
    }
  }

  setLocalMicMuted(muted: boolean): void {
    if (this.localMicTrack) this.localMicTrack.enabled = !muted;
  }

  stopLocalMicTrack(): void {
    this.localMicTrack?.stop();
    this.localMicTrack = null;
    clearSender(this.micSender);
  }

  clearRemoteVoice(): void {
    // With the pre-allocated slot the peer's voice stream lives on between calls.
    if (this.micTransceiver) return;
    this.remoteVoiceStream = null;
    this.callbacks.onRemoteVoiceStream?.(null);
  }

  // --------------------------------------------------------------- webcam

  async openLocalWebcam(): Promise<DeviceResult> {
    if (isLive(this.localWebcamTrack)) return { track: this.localWebcamTrack };
    if (!this.isSecureContext()) return { track: null, errorReason: "insecure_context" };
    const devices = this.mediaDevices;
    if (!devices || typeof devices.getUserMedia !== "function") return { track: null, errorReason: "unsupported" };
    let stream: MediaStream;
    try {
      stream = await devices.getUserMedia(WEBCAM_CONSTRAINTS);
    } catch {
      return { track: null, errorReason: "permission_denied" };
    }
    const track = stream.getVideoTracks()[0] ?? null;
    if (this.closed) {
      stopTracks(stream);
      return { track: null, errorReason: "unsupported" };
    }
    if (!track) return { track: null, errorReason: "unsupported" };
    if (isLive(this.localWebcamTrack)) {
      stopTracks(stream);
      return { track: this.localWebcamTrack };
    }
    this.localWebcamTrack = track;
    this.callbacks.onLocalWebcamStream?.(this.createMediaStream([track]));
    return { track };
  }

  async attachLocalWebcamTrack(): Promise<boolean> {
    const track = this.localWebcamTrack;
    if (this.closed || this.pc.signalingState === "closed" || !isLive(track)) return false;
    try {
      track.enabled = true;
      this.callbacks.onLocalWebcamStream?.(this.createMediaStream([track]));
      if (this.webcamSender) {
        this.sendTrackMeta("webcam", track.id, this.webcamTransceiver?.mid ?? null);
        await this.webcamSender.replaceTrack(track);
      } else {
        const transceiver = this.pc.addTransceiver(track, {
          direction: "sendrecv",
          streams: [this.createMediaStream([track])],
        });
        this.webcamTransceiver = transceiver;
        this.webcamSender = transceiver.sender;
        this.sendTrackMeta("webcam", track.id, transceiver.mid ?? null);
        await this.createAndSendOffer();
      }
      await this.applyWebcamEncoding();
      return true;
    } catch (error) {
      callLogFailure("attachLocalWebcamTrack failed:", error);
      return false;
    }
  }

  async setLocalWebcamEnabled(enabled: boolean): Promise<boolean> {
    if (!enabled) {
      this.stopLocalWebcamTrack();
      return false;
    }
    const opened = await this.openLocalWebcam();
    if (!opened.track) return false;
    return this.attachLocalWebcamTrack();
  }

  stopLocalWebcamTrack(): void {
    this.localWebcamTrack?.stop();
    this.localWebcamTrack = null;
    this.callbacks.onLocalWebcamStream?.(null);
    clearSender(this.webcamSender);
  }

  clearRemoteWebcam(): void {
    this.remoteWebcamStream = null;
    this.callbacks.onRemoteWebcamStream?.(null);
  }

  // ---------------------------------------------------------------- close

  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.statsTimer !== null) clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.detachConnectionHandlers();
    // Handlers go first, so closing the channels reports no state change.
    this.detachChannel(this.controlChannel);
    this.detachChannel(this.filesChannel);
    this.releaseFilesDrainWaiters(false);
    this.controlChannel = null;
    this.filesChannel = null;

    this.localMicTrack?.stop();
    this.localMicTrack = null;
    this.localWebcamTrack?.stop();
    this.localWebcamTrack = null;
    this.localAudioEndedRemover?.();
    this.localAudioTrack?.stop();
    this.localAudioTrack = null;
    this.localVideoTrack?.stop();
    this.localVideoTrack = null;
    stopTracks(this.localStream);
    this.localStream = null;

    for (const remove of this.trackListenerRemovers.splice(0)) remove();
    this.remoteStream = null;
    this.remoteVoiceStream = null;
    this.remoteWebcamStream = null;
    this.remoteVoiceTrackIds.clear();
    this.remoteVoiceMids.clear();
    this.remoteWebcamTrackIds.clear();
    this.remoteWebcamMids.clear();
    this.remoteTracksById.clear();
    this.remoteTracksByMid.clear();

    this.screenTransceiver = null;
    this.contentAudioTransceiver = null;
    this.micTransceiver = null;
    this.webcamTransceiver = null;
    this.videoSender = null;
    this.audioSender = null;
    this.micSender = null;
    this.webcamSender = null;
    this.hostTransceiversBound = false;
    this.pendingIceCandidates = [];

    try {
      this.pc.close();
    } catch {
      // Closing an already failed connection may throw; it is closed either way.
    }
  }
}
