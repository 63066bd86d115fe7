// Where the other side's tracks play: the screen stream (with content audio),
// the call's voice and the webcam. Tracks are placed by the slot they arrive
// on, their mid, their stream label or a `track_meta` announcement, and move
// when a later announcement says otherwise.

import type { SessionRole } from "../shared/types";
import { callLog } from "./callLog";
import type { TrackMeta } from "./controlProtocol";
import { remoteTrackDestination } from "./trackRouting";

export interface RemoteTrackCallbacks {
  onRemoteStream(stream: MediaStream): void;
  onRemoteVoiceStream?(stream: MediaStream | null): void;
  onRemoteWebcamStream?(stream: MediaStream | null): void;
  onRemoteAudioChange?(hasAudio: boolean): void;
}

/** The local slots whose identity tells where an arriving track belongs. */
export interface RoutingSlots {
  readonly screen: RTCRtpTransceiver | null;
  readonly mic: RTCRtpTransceiver | null;
  readonly webcam: RTCRtpTransceiver | null;
}

export interface RemoteTracksDeps {
  readonly role: SessionRole;
  readonly slots: () => RoutingSlots;
  readonly createMediaStream: (tracks: MediaStreamTrack[]) => MediaStream;
  readonly callbacks: RemoteTrackCallbacks;
}

export class RemoteTracks {
  private screen: MediaStream | null = null;
  private voice: MediaStream | null = null;
  private webcam: MediaStream | null = null;
  readonly remoteVoiceTrackIds = new Set<string>();
  readonly remoteVoiceMids = new Set<string>();
  readonly remoteWebcamTrackIds = new Set<string>();
  readonly remoteWebcamMids = new Set<string>();
  readonly remoteTracksById = new Map<string, MediaStreamTrack>();
  readonly remoteTracksByMid = new Map<string, MediaStreamTrack>();
  /** Removers of every listener put on a remote track; all run in close. */
  private readonly listenerRemovers: Array<() => void> = [];
  private readonly watchedRemoteAudio = new WeakSet<MediaStreamTrack>();
  private readonly watchedWebcamUnmute = new WeakSet<MediaStreamTrack>();
  private readonly watchedVoice = new WeakSet<MediaStreamTrack>();
  private readonly watchedWebcamEnd = new WeakSet<MediaStreamTrack>();
  private closed = false;

  constructor(private readonly deps: RemoteTracksDeps) {}

  /** The host's screen as this viewer plays it. */
  get remoteStream(): MediaStream | null {
    return this.screen;
  }

  get remoteVoiceStream(): MediaStream | null {
    return this.voice;
  }

  get remoteWebcamStream(): MediaStream | null {
    return this.webcam;
  }

  handleTrack(event: RTCTrackEvent): void {
    if (this.closed) return;
    const track = event.track;
    const transceiver = event.transceiver ?? null;
    const mid = transceiver?.mid ?? null;
    const streamId = event.streams[0]?.id ?? "";
    this.remoteTracksById.set(track.id, track);
    if (mid) this.remoteTracksByMid.set(mid, track);
    callLog(
      `ontrack role=${this.deps.role} kind=${track.kind} id=${track.id.slice(0, 8)} mid=${mid ?? "?"} ` +
        `stream=${streamId.slice(0, 18)} muted=${track.muted}`,
    );

    const slots = this.deps.slots();
    const destination = remoteTrackDestination(
      { id: track.id, kind: track.kind, transceiver, mid, streamId },
      {
        role: this.deps.role,
        screenSlot: slots.screen,
        voice: { slot: slots.mic, mids: this.remoteVoiceMids, trackIds: this.remoteVoiceTrackIds },
        webcam: { slot: slots.webcam, mids: this.remoteWebcamMids, trackIds: this.remoteWebcamTrackIds },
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
        this.addToScreen(track);
        return;
      case "none":
        return;
    }
  }

  /** Host: the viewer's microphone slot, bound from its first offer. */
  takeVoiceSlot(slot: RTCRtpTransceiver): void {
    if (slot.mid) this.remoteVoiceMids.add(slot.mid);
    this.routeTrackToVoice(slot.receiver.track);
  }

  /** Host: the viewer's webcam slot, bound from its first offer; it shows once frames flow. */
  takeWebcamSlot(slot: RTCRtpTransceiver): void {
    if (slot.mid) this.remoteWebcamMids.add(slot.mid);
    this.watchWebcamUnmute(slot.receiver.track);
  }

  handleTrackMeta(meta: TrackMeta): void {
    const voice = meta.purpose === "microphone";
    (voice ? this.remoteVoiceTrackIds : this.remoteWebcamTrackIds).add(meta.track_id);
    if (meta.mid) (voice ? this.remoteVoiceMids : this.remoteWebcamMids).add(meta.mid);
    const track =
      this.remoteTracksById.get(meta.track_id) ?? (meta.mid ? this.remoteTracksByMid.get(meta.mid) : undefined);
    if (!track) return;
    if (voice) this.routeTrackToVoice(track);
    else this.routeTrackToWebcam(track);
  }

  routeTrackToVoice(track: MediaStreamTrack): void {
    if (this.closed) return;
    if (this.deps.role === "viewer" && this.removeFromScreen(track)) this.evaluateRemoteAudio();
    if (!this.voice) this.voice = this.deps.createMediaStream([]);
    const voice = this.voice;
    if (voice.getTracks().includes(track)) return;
    voice.addTrack(track);
    this.deps.callbacks.onRemoteVoiceStream?.(this.deps.createMediaStream(voice.getTracks()));
    if (this.watchedVoice.has(track)) return;
    this.watchedVoice.add(track);
    this.listen(track, "unmute", () => {
      if (this.closed) return;
      callLog(`remote voice track unmuted id=${track.id.slice(0, 8)}`);
      const current = this.voice;
      if (current) this.deps.callbacks.onRemoteVoiceStream?.(this.deps.createMediaStream(current.getTracks()));
    });
    this.listen(track, "ended", () => {
      const current = this.voice;
      if (this.closed || !current || !current.getTracks().includes(track)) return;
      current.removeTrack(track);
      if (current.getTracks().length === 0) this.deps.callbacks.onRemoteVoiceStream?.(null);
    });
  }

  routeTrackToWebcam(track: MediaStreamTrack): void {
    if (this.closed) return;
    this.removeFromScreen(track);
    if (!this.webcam) this.webcam = this.deps.createMediaStream([]);
    const webcam = this.webcam;
    if (!webcam.getTracks().includes(track)) webcam.addTrack(track);
    if (!this.watchedWebcamEnd.has(track)) {
      this.watchedWebcamEnd.add(track);
      this.listen(track, "ended", () => {
        const current = this.webcam;
        if (this.closed || !current || !current.getTracks().includes(track)) return;
        current.removeTrack(track);
        if (current.getTracks().length === 0) this.deps.callbacks.onRemoteWebcamStream?.(null);
      });
    }
    this.deps.callbacks.onRemoteWebcamStream?.(this.deps.createMediaStream(webcam.getTracks()));
  }

  /** Forgets the peer's voice stream at the end of a call. */
  clearVoice(): void {
    this.voice = null;
    this.deps.callbacks.onRemoteVoiceStream?.(null);
  }

  clearWebcam(): void {
    this.webcam = null;
    this.deps.callbacks.onRemoteWebcamStream?.(null);
  }

  close(): void {
    this.closed = true;
    for (const remove of this.listenerRemovers.splice(0)) remove();
    this.screen = null;
    this.voice = null;
    this.webcam = null;
    this.remoteVoiceTrackIds.clear();
    this.remoteVoiceMids.clear();
    this.remoteWebcamTrackIds.clear();
    this.remoteWebcamMids.clear();
    this.remoteTracksById.clear();
    this.remoteTracksByMid.clear();
  }

  private listen(target: EventTarget, type: string, handler: () => void): void {
    target.addEventListener(type, handler);
    this.listenerRemovers.push(() => target.removeEventListener(type, handler));
  }

  private watchWebcamUnmute(track: MediaStreamTrack): void {
    if (this.watchedWebcamUnmute.has(track)) return;
    this.watchedWebcamUnmute.add(track);
    this.listen(track, "unmute", () => {
      if (!this.closed) this.routeTrackToWebcam(track);
    });
  }

  private addToScreen(track: MediaStreamTrack): void {
    if (!this.screen) this.screen = this.deps.createMediaStream([]);
    if (!this.screen.getTracks().includes(track)) {
      this.screen.addTrack(track);
      this.deps.callbacks.onRemoteStream(this.deps.createMediaStream(this.screen.getTracks()));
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
    const tracks = this.screen?.getAudioTracks() ?? [];
    this.deps.callbacks.onRemoteAudioChange?.(tracks.some((t) => t.readyState === "live" && !t.muted));
  }

  /** Takes a track out of the screen stream; true when it was there. */
  private removeFromScreen(track: MediaStreamTrack): boolean {
    const stream = this.screen;
    if (!stream || !stream.getTracks().includes(track)) return false;
    stream.removeTrack(track);
    this.deps.callbacks.onRemoteStream(this.deps.createMediaStream(stream.getTracks()));
    return true;
  }
}
