// This side's media: capture of the screen, microphone and webcam, the slots
// they are sent on, and the capture settings and result shapes around them.

import type { SessionPermissions, SessionRole } from "../shared/types";
import { callLog, callLogFailure } from "./callLog";
import type { TrackPurpose } from "./controlProtocol";
import { WEBCAM_BASE_HEIGHT } from "./quality";
import { markScreenTrack, matchScreenHintToCodec, preferScreenCodecs, sentScreenCodec } from "./screenVideo";

export const SCREEN_CAPTURE_UNAVAILABLE_TEXT = "Screen capture API (getDisplayMedia) is unavailable.";
export const NO_AUDIO_CAPTURED_TEXT =
  "No audio track was captured. To share audio, check 'Share system audio' in the screen-share picker (or use Enable Audio).";

export type ContentAudioFailure = "unsupported" | "declined" | "no_audio_track";

export type ContentAudioResult =
  { readonly ok: true; readonly audioScope: "system" } | { readonly ok: false; readonly reason: ContentAudioFailure };

export type DeviceErrorReason = "insecure_context" | "unsupported" | "not_found" | "device_busy" | "permission_denied";

export type DeviceResult =
  | { readonly track: MediaStreamTrack; readonly errorReason?: undefined }
  | { readonly track: null; readonly errorReason: DeviceErrorReason };

export const SCREEN_VIDEO_CONSTRAINTS: MediaTrackConstraints = Object.freeze({
  frameRate: { ideal: 30, max: 60 },
});

export function screenCaptureOptions(withAudio: boolean): DisplayMediaStreamOptions {
  return { video: { ...SCREEN_VIDEO_CONSTRAINTS }, audio: withAudio };
}

export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = Object.freeze({
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  video: false,
});

export const WEBCAM_CONSTRAINTS: MediaStreamConstraints = Object.freeze({
  video: {
    width: { ideal: 640 },
    height: { ideal: WEBCAM_BASE_HEIGHT },
    frameRate: { ideal: 20, max: 24 },
    facingMode: "user",
  },
  audio: false,
});

/** Names differ between engine generations; both spellings mean the same. */
export function microphoneErrorReason(errorName: string): DeviceErrorReason {
  switch (errorName) {
    case "NotFoundError":
    case "DevicesNotFoundError":
      return "not_found";
    case "NotReadableError":
    case "TrackStartError":
      return "device_busy";
    default:
      return "permission_denied";
  }
}

export function errorName(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as { name?: unknown }).name === "string") {
    return (error as { name: string }).name;
  }
  return "Error";
}

export function stopTracks(
  stream: MediaStream | null | undefined,
  keep: readonly (MediaStreamTrack | null)[] = [],
): void {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    if (!keep.includes(track)) track.stop();
  }
}

/** What the local media reports upward and asks of the rest of the session. */
export interface LocalMediaHooks {
  /** The session's permissions as the application holds them right now. */
  permissions(): SessionPermissions;
  onLocalAudioChange?(hasTrack: boolean, active: boolean): void;
  onLocalAudioEnded?(): void;
  onLocalWebcamStream?(stream: MediaStream | null): void;
  onError?(text: string): void;
  /** A sender was added: one new offer covers it. */
  renegotiate(): Promise<void>;
  /** Announces which track and mid carry a call medium, before the track flows. */
  sendTrackMeta(purpose: TrackPurpose, trackId: string, mid: string | null): boolean;
  /** Puts the current quality preset on the screen sender. */
  applyQualityPreset(): Promise<void>;
  /** Puts the default webcam limits on the webcam sender. */
  applyWebcamEncoding(): Promise<void>;
}

export interface LocalMediaDeps {
  readonly role: SessionRole;
  readonly pc: RTCPeerConnection;
  /** null means the platform offers no media devices at all. */
  readonly mediaDevices: MediaDevices | null;
  readonly createMediaStream: (tracks: MediaStreamTrack[]) => MediaStream;
  readonly isSecureContext: () => boolean;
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

/** The viewer's call slots as the host takes them from its first offer. */
export interface BoundCallSlots {
  readonly mic: RTCRtpTransceiver | null;
  readonly webcam: RTCRtpTransceiver | null;
}

/**
 * What this side sends: the captured screen and its audio, the microphone and
 * the webcam, and the four media slots they go out on (screen, content audio,
 * microphone, webcam, in the order the viewer fixes for the whole session).
 */
export class LocalMedia {
  localStream: MediaStream | null = null;
  localVideoTrack: MediaStreamTrack | null = null;
  localAudioTrack: MediaStreamTrack | null = null;
  localMicTrack: MediaStreamTrack | null = null;
  localWebcamTrack: MediaStreamTrack | null = null;

  screenTransceiver: RTCRtpTransceiver | null = null;
  contentAudioTransceiver: RTCRtpTransceiver | null = null;
  micTransceiver: RTCRtpTransceiver | null = null;
  webcamTransceiver: RTCRtpTransceiver | null = null;
  videoSender: RTCRtpSender | null = null;
  audioSender: RTCRtpSender | null = null;
  micSender: RTCRtpSender | null = null;
  webcamSender: RTCRtpSender | null = null;
  hostTransceiversBound = false;

  private localAudioEndedRemover: (() => void) | null = null;
  private closed = false;

  constructor(
    private readonly deps: LocalMediaDeps,
    private readonly hooks: LocalMediaHooks,
  ) {}

  /** Viewer: fixes the order of the media descriptions for the whole session. */
  allocateViewerSlots(): void {
    const pc = this.deps.pc;
    this.screenTransceiver = pc.addTransceiver("video", { direction: "recvonly" });
    preferScreenCodecs(this.screenTransceiver);
    this.contentAudioTransceiver = pc.addTransceiver("audio", { direction: "recvonly" });
    this.micTransceiver = pc.addTransceiver("audio", { direction: "sendrecv" });
    this.micSender = this.micTransceiver.sender;
    this.webcamTransceiver = pc.addTransceiver("video", { direction: "sendrecv" });
    this.webcamSender = this.webcamTransceiver.sender;
    callLog("viewer pre-allocated screen/content/mic/webcam transceivers");
  }

  /** Host: captures the screen once `gateOpened` resolves. */
  async captureHostScreen(gateOpened: Promise<void>): Promise<void> {
    await gateOpened;
    if (this.closed) return;
    const devices = this.deps.mediaDevices;
    if (!devices || typeof devices.getDisplayMedia !== "function") {
      this.hooks.onError?.(SCREEN_CAPTURE_UNAVAILABLE_TEXT);
      return;
    }
    const withAudio = this.hooks.permissions().allow_audio;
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
      this.hooks.onLocalAudioChange?.(true, audioTrack.enabled);
    } else {
      this.hooks.onLocalAudioChange?.(false, false);
      if (withAudio) this.hooks.onError?.(NO_AUDIO_CAPTURED_TEXT);
    }
  }

  /**
   * Host: takes the viewer's slots from its first offer, by kind and order,
   * and puts the captured screen and audio on them. Returns the call slots,
   * whose incoming tracks are the viewer's voice and webcam.
   */
  async bindHostSlots(): Promise<BoundCallSlots> {
    const transceivers = this.deps.pc.getTransceivers();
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
        await this.hooks.applyQualityPreset();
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
    }
    if (webcam) {
      this.webcamTransceiver = webcam;
      this.webcamSender = webcam.sender;
      setDirection(webcam, "sendrecv");
    }
    this.hostTransceiversBound = true;
    return { mic: mic ?? null, webcam: webcam ?? null };
  }

  /** Host: gives the shared screen the content hint of the codec it is sent in. */
  matchScreenHint(): void {
    if (this.deps.role === "host") matchScreenHintToCodec(this.videoSender);
  }

  private canCaptureScreen(): boolean {
    return this.deps.mediaDevices !== null && typeof this.deps.mediaDevices.getDisplayMedia === "function";
  }

  private async pickScreen(withAudio: boolean): Promise<MediaStream | null> {
    if (!this.deps.mediaDevices) return null;
    try {
      const stream = await this.deps.mediaDevices.getDisplayMedia(screenCaptureOptions(withAudio));
      if (this.closed) {
        stopTracks(stream);
        return null;
      }
      // A screen picked during a session is sent in the codec already negotiated.
      const sent = this.videoSender ? sentScreenCodec(this.videoSender) : null;
      markScreenTrack(stream.getVideoTracks()[0] ?? null, sent ?? undefined);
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
      this.hooks.onLocalAudioChange?.(false, false);
      this.hooks.onLocalAudioEnded?.();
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
    if (this.deps.role !== "host" || this.closed || !this.canCaptureScreen()) return false;
    const withAudio = this.hooks.permissions().allow_audio;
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
        this.videoSender = this.deps.pc.addTrack(videoTrack, stream);
        needsOffer = true;
      }
      if (audioTrack) {
        this.bindLocalAudioTrack(audioTrack);
        if (this.audioSender) await this.audioSender.replaceTrack(audioTrack);
        else {
          this.audioSender = this.deps.pc.addTrack(audioTrack, stream);
          needsOffer = true;
        }
        this.hooks.onLocalAudioChange?.(true, true);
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
    void this.hooks.applyQualityPreset();
    // One offer covers both new senders.
    if (needsOffer) void this.hooks.renegotiate();
    return true;
  }

  async enableHostAudio(): Promise<ContentAudioResult> {
    const current = this.localAudioTrack;
    if (isLive(current)) {
      current.enabled = true;
      try {
        if (this.audioSender) await this.audioSender.replaceTrack(current);
        else if (this.localStream) {
          this.audioSender = this.deps.pc.addTrack(current, this.localStream);
          void this.hooks.renegotiate();
        }
      } catch (error) {
        callLogFailure("enableHostAudio failed:", error);
      }
      this.hooks.onLocalAudioChange?.(true, true);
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
        else this.videoSender = this.deps.pc.addTrack(videoTrack, stream);
      }
      this.bindLocalAudioTrack(audioTrack);
      if (this.audioSender) await this.audioSender.replaceTrack(audioTrack);
      else this.audioSender = this.deps.pc.addTrack(audioTrack, stream);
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
    if (!hadAudioSlot) void this.hooks.renegotiate();
    this.hooks.onLocalAudioChange?.(true, true);
    return { ok: true, audioScope: "system" };
  }

  muteHostAudio(): void {
    if (this.localAudioTrack) this.localAudioTrack.enabled = false;
    clearSender(this.audioSender);
    this.hooks.onLocalAudioChange?.(this.hasLiveLocalAudio(), false);
  }

  // ----------------------------------------------------------- microphone

  async openLocalMicrophone(): Promise<DeviceResult> {
    if (isLive(this.localMicTrack)) return { track: this.localMicTrack };
    if (!this.deps.isSecureContext()) {
      callLog("openLocalMicrophone blocked: insecure context");
      return { track: null, errorReason: "insecure_context" };
    }
    const devices = this.deps.mediaDevices;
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
    if (this.closed || this.deps.pc.signalingState === "closed" || !isLive(track)) return false;
    try {
      track.enabled = true;
      if (this.micSender) {
        const mid = this.micTransceiver?.mid ?? null;
        // Announced first, so the peer can route the track by mid the moment it unmutes.
        this.hooks.sendTrackMeta("microphone", track.id, mid);
        await this.micSender.replaceTrack(track);
        callLog(`replaced mic track on pre-allocated sender mid=${mid ?? "?"}`);
      } else {
        const transceiver = this.deps.pc.addTransceiver(track, {
          direction: "sendrecv",
          streams: [this.deps.createMediaStream([track])],
        });
        this.micTransceiver = transceiver;
        this.micSender = transceiver.sender;
        this.hooks.sendTrackMeta("microphone", track.id, transceiver.mid ?? null);
        callLog("fallback addTransceiver for mic -> renegotiating");
        await this.hooks.renegotiate();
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

  // --------------------------------------------------------------- webcam

  async openLocalWebcam(): Promise<DeviceResult> {
    if (isLive(this.localWebcamTrack)) return { track: this.localWebcamTrack };
    if (!this.deps.isSecureContext()) return { track: null, errorReason: "insecure_context" };
    const devices = this.deps.mediaDevices;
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
    this.hooks.onLocalWebcamStream?.(this.deps.createMediaStream([track]));
    return { track };
  }

  async attachLocalWebcamTrack(): Promise<boolean> {
    const track = this.localWebcamTrack;
    if (this.closed || this.deps.pc.signalingState === "closed" || !isLive(track)) return false;
    try {
      track.enabled = true;
      this.hooks.onLocalWebcamStream?.(this.deps.createMediaStream([track]));
      if (this.webcamSender) {
        this.hooks.sendTrackMeta("webcam", track.id, this.webcamTransceiver?.mid ?? null);
        await this.webcamSender.replaceTrack(track);
      } else {
        const transceiver = this.deps.pc.addTransceiver(track, {
          direction: "sendrecv",
          streams: [this.deps.createMediaStream([track])],
        });
        this.webcamTransceiver = transceiver;
        this.webcamSender = transceiver.sender;
        this.hooks.sendTrackMeta("webcam", track.id, transceiver.mid ?? null);
        await this.hooks.renegotiate();
      }
      await this.hooks.applyWebcamEncoding();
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
    this.hooks.onLocalWebcamStream?.(null);
    clearSender(this.webcamSender);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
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

    this.screenTransceiver = null;
    this.contentAudioTransceiver = null;
    this.micTransceiver = null;
    this.webcamTransceiver = null;
    this.videoSender = null;
    this.audioSender = null;
    this.micSender = null;
    this.webcamSender = null;
    this.hostTransceiversBound = false;
  }
}
