// Voice and video calls inside a session: starting, ringing both ways,
// answering, glare, time-outs, devices that are missing, mute and camera.
// Signals travel on the `control` channel; the peer session owns the tracks.

import type { CallSignalMessage, CallType } from "../session/controlProtocol";
import type { DeviceErrorReason, DeviceResult } from "../session/localMedia";
import type { ActiveSession } from "../shared/types";
import type { StorageLike } from "./addressBook";
import type { TimerApi, TimerHandle } from "../shared/timers";

export type CallState = "idle" | "ringing_out" | "ringing_in" | "active";

export const RING_TIMEOUT_MS = 30_000;
export const CALL_NOTICE_MS = 4_500;

export const RINGTONE_MUTED_KEY = "mirrant.ringtone_muted";
export const CALL_DND_KEY = "mirrant.call_dnd";

export interface RingtonePrefs {
  readonly ringtoneMuted: boolean;
  readonly dnd: boolean;
}

export function loadRingtonePrefs(storage: StorageLike | null): RingtonePrefs {
  try {
    return {
      ringtoneMuted: storage?.getItem(RINGTONE_MUTED_KEY) === "1",
      dnd: storage?.getItem(CALL_DND_KEY) === "1",
    };
  } catch {
    return { ringtoneMuted: false, dnd: false };
  }
}

export function saveRingtonePrefs(prefs: RingtonePrefs, storage: StorageLike | null): void {
  try {
    storage?.setItem(RINGTONE_MUTED_KEY, prefs.ringtoneMuted ? "1" : "0");
    storage?.setItem(CALL_DND_KEY, prefs.dnd ? "1" : "0");
  } catch {
    // Storage full or disabled: the preference holds for this page only.
  }
}

/** The ring and ringback tones. */
export interface TonePort {
  startIncoming(prefs: RingtonePrefs, onBlocked?: (blocked: boolean) => void): void;
  startRingback(prefs: RingtonePrefs): void;
  stop(): void;
  unlockAndResume(): Promise<boolean>;
  dispose(): void;
}

/** Stands in until the page has a tone player: calls work, silently. */
export const SILENT_TONES: TonePort = {
  startIncoming: () => {},
  startRingback: () => {},
  stop: () => {},
  unlockAndResume: async () => true,
  dispose: () => {},
};

/** What calls need of the session's PeerSession. */
export interface CallPeer {
  sendCallSignal(message: CallSignalMessage): boolean;
  openLocalMicrophone(): Promise<DeviceResult>;
  openLocalWebcam(): Promise<DeviceResult>;
  attachLocalMicTrack(): Promise<boolean>;
  attachLocalWebcamTrack(): Promise<boolean>;
  stopLocalMicTrack(): void;
  stopLocalWebcamTrack(): void;
  setLocalMicMuted(muted: boolean): void;
  setLocalWebcamEnabled(enabled: boolean): Promise<boolean>;
  clearRemoteVoice(): void;
  clearRemoteWebcam(): void;
}

export interface CallHooks {
  currentSession(): ActiveSession | null;
  peer(): CallPeer | null;
  /** The application notice bar (device problems before a call starts). */
  setNotice(text: string): void;
  notifyChanged(): void;
  /**
   * Forgets the webcam streams the peer session reported. The peer's voice is
   * left to the peer session: with its pre-allocated slot the same stream
   * carries the voice of every call in the session, and it is reported again
   * only when it changes, so forgetting it here would leave the next call
   * silent. The session's end forgets it with everything else.
   */
  clearWebcamStreams(): void;
  tones: TonePort;
  storage: StorageLike | null;
  timers: Pick<TimerApi, "setTimeout" | "clearTimeout">;
  now(): number;
  random(): number;
}

export interface CallSnapshot {
  readonly callState: CallState;
  readonly callType: CallType;
  readonly callStartedAtMs: number | null;
  readonly micMuted: boolean;
  readonly micListenOnly: boolean;
  readonly cameraEnabled: boolean;
  readonly ringtoneBlocked: boolean;
  readonly callNotice: string | null;
  readonly ringtonePrefs: RingtonePrefs;
}

/** What every call field returns to when no call is going on. */
const IDLE_CALL = Object.freeze({
  callState: "idle",
  callType: "audio",
  callStartedAtMs: null,
  micMuted: false,
  micListenOnly: false,
  cameraEnabled: false,
  ringtoneBlocked: false,
} as const satisfies Omit<CallSnapshot, "callNotice" | "ringtonePrefs">);

const MIC_TEXTS: Partial<Record<DeviceErrorReason, string>> = {
  insecure_context:
    "Microphone requires HTTPS (or localhost) in browsers — call from PC or over HTTPS for two-way voice.",
  not_found: "No microphone device was found on this computer.",
  device_busy: "Microphone is in use by another application.",
  permission_denied: "Microphone permission denied. Please allow mic access and try again.",
};
const MIC_FALLBACK = "Microphone is unavailable on this device.";

const CAMERA_TEXTS: Partial<Record<DeviceErrorReason, string>> = {
  insecure_context: "Camera requires HTTPS (or localhost) in browsers.",
  permission_denied: "Camera permission denied. Allow camera access or start an Audio Call instead.",
};
const CAMERA_FALLBACK = "No camera available on this device — try an Audio Call instead.";

const LISTEN_ONLY_TEXTS: Partial<Record<DeviceErrorReason, string>> = {
  insecure_context: "Listening only — mobile browser requires HTTPS for mic/camera.",
  permission_denied: "Listening only — microphone permission denied.",
};
const LISTEN_ONLY_FALLBACK = "Listening only — no microphone available.";

// Keyed by the peer's text, so a Map: a plain object would answer "__proto__"
// or "toString" with something that is not a notice.
const REJECT_TEXTS: ReadonlyMap<string, string> = new Map([
  ["busy", "Peer is busy on another call."],
  ["timeout", "No answer"],
  ["unsupported", "Peer's microphone is unavailable (browsers require HTTPS for mic access)."],
  ["not_allowed", "Peer denied microphone permission."],
]);
const REJECT_FALLBACK = "Call declined";

/** The notice for a peer's `call_reject` reason; unknown reasons read as a plain decline. */
export function rejectNotice(reason: string): string {
  return REJECT_TEXTS.get(reason) ?? REJECT_FALLBACK;
}

export function callIdFrom(nowMs: number, random: number): string {
  return `c-${nowMs.toString(36)}-${random.toString(36).slice(2, 6).padEnd(4, "0")}`;
}

export class CallController {
  private current: CallSnapshot;
  private callId: string | null = null;
  private ringTimer: TimerHandle | null = null;
  private noticeTimer: TimerHandle | null = null;
  /** Bumped by `teardown`, so a device wait of an ended session stops there. */
  private generation = 0;
  /** A start is waiting for its devices; a second start meanwhile does nothing. */
  private starting = false;
  /** Likewise for an answer and for a camera switch. */
  private answering = false;
  private switchingCamera = false;

  constructor(private readonly hooks: CallHooks) {
    this.current = { ...IDLE_CALL, callNotice: null, ringtonePrefs: loadRingtonePrefs(hooks.storage) };
  }

  get state(): CallSnapshot {
    return this.current;
  }

  /** End of session: no message to the peer and no notice. */
  teardown(): void {
    this.generation += 1;
    this.cancelNoticeTimer();
    this.update({ callNotice: null });
    this.resetCall();
  }

  dispose(): void {
    this.teardown();
    this.hooks.tones.dispose();
  }

  resetCall(notice?: string): void {
    this.cancelRingTimer();
    this.hooks.tones.stop();
    this.callId = null;
    this.update(IDLE_CALL);
    this.hooks.clearWebcamStreams();
    const peer = this.hooks.peer();
    if (peer) {
      peer.stopLocalMicTrack();
      peer.stopLocalWebcamTrack();
      peer.clearRemoteVoice();
      peer.clearRemoteWebcam();
    }
    if (notice !== undefined) this.showCallNotice(notice);
  }

  // ---- starting ---------------------------------------------------------

  onStartAudioCall = (): Promise<void> => this.startCall("audio");
  onStartVideoCall = (): Promise<void> => this.startCall("video");

  private async startCall(type: CallType): Promise<void> {
    const peer = this.hooks.peer();
    const session = this.hooks.currentSession();
    if (!session || !peer || this.current.callState !== "idle" || this.starting) return;
    this.starting = true;
    try {
      await this.openAndInvite(peer, session, type);
    } finally {
      this.starting = false;
    }
  }

  private async openAndInvite(peer: CallPeer, session: ActiveSession, type: CallType): Promise<void> {
    const generation = this.generation;
    const mic = await peer.openLocalMicrophone();
    if (generation !== this.generation) return;
    if (!mic.track) {
      this.hooks.setNotice(MIC_TEXTS[mic.errorReason] ?? MIC_FALLBACK);
      return;
    }
    let camera = false;
    if (type === "video") {
      const webcam = await peer.openLocalWebcam();
      if (generation !== this.generation) return;
      if (!webcam.track) {
        peer.stopLocalMicTrack();
        this.hooks.setNotice(CAMERA_TEXTS[webcam.errorReason] ?? CAMERA_FALLBACK);
        return;
      }
      camera = true;
    }
    // The peer's invite may have arrived while the devices opened: both called
    // at once, and the host's call wins as it does for invites that cross.
    const incomingId = this.callId;
    const stateNow = this.stateNow();
    if (stateNow === "ringing_in" && incomingId !== null) {
      if (session.role === "viewer") {
        const agreed: CallType = type === "video" && this.current.callType === "video" ? "video" : "audio";
        await this.takeCrossingCall(peer, incomingId, agreed);
        return;
      }
    } else if (stateNow !== "idle") {
      // The user answered the peer's call meanwhile; that call keeps the
      // microphone, and the webcam only when it is a video call.
      if (camera && this.current.callType !== "video") peer.stopLocalWebcamTrack();
      return;
    }
    const callId = callIdFrom(this.hooks.now(), this.hooks.random());
    this.callId = callId;
    this.update({
      callState: "ringing_out",
      callType: type,
      cameraEnabled: camera,
      callNotice: null,
      ringtoneBlocked: false,
    });
    if (!peer.sendCallSignal({ type: "call_invite", call_id: callId, call_type: type })) {
      this.resetCall("Control channel not ready.");
      return;
    }
    this.hooks.tones.startRingback(this.current.ringtonePrefs);
    this.restartRingTimer(() => {
      if (this.callId !== callId || this.current.callState !== "ringing_out") return;
      this.hooks.peer()?.sendCallSignal({ type: "call_cancel", call_id: callId });
      this.resetCall("No answer");
    });
  }

  // ---- signals from the peer --------------------------------------------

  handleCallSignal(message: CallSignalMessage): void {
    const session = this.hooks.currentSession();
    if (!session) return;
    switch (message.type) {
      case "call_invite":
        void this.receiveInvite(session, message.call_id, message.call_type);
        return;
      case "call_accept":
        void this.receiveAccept(message.call_id, message.accepted_type);
        return;
      case "call_reject":
        if (message.call_id === this.callId) this.resetCall(rejectNotice(message.reason));
        return;
      case "call_cancel":
        if (message.call_id === this.callId) this.resetCall("Call cancelled");
        return;
      case "call_end":
        if (message.call_id === this.callId) this.resetCall("Call ended");
        return;
    }
  }

  private async receiveInvite(session: ActiveSession, callId: string, callType: CallType): Promise<void> {
    const peer = this.hooks.peer();
    if (!peer) return;
    switch (this.current.callState) {
      case "active":
        peer.sendCallSignal({ type: "call_reject", call_id: callId, reason: "busy" });
        return;
      case "ringing_in":
        return;
      case "ringing_out":
        // Both called at once: the host's call wins, so the host ignores the viewer's.
        if (session.role === "viewer") {
          const agreed: CallType = this.current.callType === "video" && callType === "video" ? "video" : "audio";
          await this.takeCrossingCall(peer, callId, agreed);
        }
        return;
      case "idle":
        this.callId = callId;
        this.update({ callState: "ringing_in", callType });
        this.startIncomingRing(callId);
        this.restartRingTimer(() => {
          if (this.callId !== callId || this.current.callState !== "ringing_in") return;
          this.hooks.peer()?.sendCallSignal({ type: "call_reject", call_id: callId, reason: "timeout" });
          this.resetCall("Missed call");
        });
        return;
    }
  }

  private async takeCrossingCall(peer: CallPeer, callId: string, type: CallType): Promise<void> {
    this.cancelRingTimer();
    this.hooks.tones.stop();
    this.callId = callId;
    this.update({ callType: type });
    peer.sendCallSignal({ type: "call_accept", call_id: callId, accepted_type: type });
    await this.attachAndActivate(peer, type, callId, () => this.resetCall("Could not attach microphone."));
  }

  private async receiveAccept(callId: string, acceptedType: CallType): Promise<void> {
    const peer = this.hooks.peer();
    if (!peer || callId !== this.callId || this.current.callState !== "ringing_out") return;
    this.cancelRingTimer();
    this.hooks.tones.stop();
    const type: CallType = acceptedType === "video" ? "video" : "audio";
    this.update({ callType: type });
    await this.attachAndActivate(peer, type, callId, () => {
      peer.sendCallSignal({ type: "call_end", call_id: callId });
      this.resetCall("Microphone unavailable.");
    });
  }

  /** The caller's side once the call is agreed: the opened tracks start flowing. */
  private async attachAndActivate(peer: CallPeer, type: CallType, callId: string, onNoMic: () => void): Promise<void> {
    const generation = this.generation;
    const micAttached = await peer.attachLocalMicTrack();
    if (generation !== this.generation || this.callId !== callId) return;
    if (!micAttached) {
      onNoMic();
      return;
    }
    let cameraAttached = false;
    if (type === "video") {
      cameraAttached = await peer.attachLocalWebcamTrack();
      if (generation !== this.generation || this.callId !== callId) return;
    } else {
      peer.stopLocalWebcamTrack();
    }
    this.update({
      callState: "active",
      callStartedAtMs: this.hooks.now(),
      micMuted: false,
      cameraEnabled: cameraAttached,
    });
  }

  // ---- answering --------------------------------------------------------

  onAcceptCall = async (audioOnly: boolean): Promise<void> => {
    const peer = this.hooks.peer();
    const callId = this.callId;
    if (!peer || this.current.callState !== "ringing_in" || callId === null || this.answering) return;
    this.answering = true;
    try {
      await this.answer(peer, callId, audioOnly);
    } finally {
      this.answering = false;
    }
  };

  private async answer(peer: CallPeer, callId: string, audioOnly: boolean): Promise<void> {
    this.cancelRingTimer();
    this.hooks.tones.stop();
    const type: CallType = !audioOnly && this.current.callType === "video" ? "video" : "audio";
    this.update({ ringtoneBlocked: false, callType: type });
    const generation = this.generation;
    const mic = await peer.openLocalMicrophone();
    const webcam = type === "video" ? await peer.openLocalWebcam() : null;
    if (generation !== this.generation) return;
    if (this.callId !== callId || this.current.callState !== "ringing_in") {
      // A crossing start of our own answered this call meanwhile, and uses the
      // devices; or the caller gave up while they opened, and nothing does.
      this.releaseUnusedDevices(peer);
      return;
    }

    peer.sendCallSignal({ type: "call_accept", call_id: callId, accepted_type: type });
    if (!mic.track && !webcam?.track) {
      this.update({
        callState: "active",
        callStartedAtMs: this.hooks.now(),
        micMuted: true,
        micListenOnly: true,
        cameraEnabled: false,
      });
      this.showCallNotice((mic.errorReason && LISTEN_ONLY_TEXTS[mic.errorReason]) ?? LISTEN_ONLY_FALLBACK);
      return;
    }
    const micAttached = mic.track ? await peer.attachLocalMicTrack() : false;
    const cameraAttached = webcam?.track ? await peer.attachLocalWebcamTrack() : false;
    if (generation !== this.generation || this.callId !== callId) return;
    if (!micAttached && !cameraAttached) {
      peer.sendCallSignal({ type: "call_end", call_id: callId });
      this.resetCall("Could not start call.");
      return;
    }
    this.update({
      callState: "active",
      callStartedAtMs: this.hooks.now(),
      micMuted: !micAttached,
      micListenOnly: !micAttached,
      cameraEnabled: cameraAttached,
    });
  }

  onRejectCall = (): void => {
    this.sendForCurrentCall((callId) => ({ type: "call_reject", call_id: callId, reason: "declined" }));
    this.resetCall("Call declined");
  };

  onCancelCall = (): void => {
    this.sendForCurrentCall((callId) => ({ type: "call_cancel", call_id: callId }));
    this.resetCall("Call cancelled");
  };

  onEndCall = (): void => {
    this.sendForCurrentCall((callId) => ({ type: "call_end", call_id: callId }));
    this.resetCall("Call ended");
  };

  // ---- in-call controls -------------------------------------------------

  onToggleMicMute = (): void => {
    const muted = !this.current.micMuted;
    this.update({ micMuted: muted });
    this.hooks.peer()?.setLocalMicMuted(muted);
  };

  onToggleCamera = async (): Promise<void> => {
    const peer = this.hooks.peer();
    const callId = this.callId;
    if (!peer || this.current.callState !== "active" || this.switchingCamera) return;
    this.switchingCamera = true;
    const generation = this.generation;
    try {
      const enabled = await peer.setLocalWebcamEnabled(!this.current.cameraEnabled);
      if (generation !== this.generation) return;
      if (this.callId !== callId) {
        // The call ended while the camera opened: it must not go on sending.
        if (enabled) this.releaseUnusedDevices(peer);
        return;
      }
      this.update({ cameraEnabled: enabled });
    } finally {
      this.switchingCamera = false;
    }
  };

  onEnableCallSound = async (): Promise<void> => {
    const running = await this.hooks.tones.unlockAndResume();
    if (!running) return;
    this.update({ ringtoneBlocked: false });
    if (this.current.callState === "ringing_in") this.hooks.tones.startIncoming(this.current.ringtonePrefs);
  };

  onToggleRingtoneMute = (): void => {
    this.changePrefs({ ...this.current.ringtonePrefs, ringtoneMuted: !this.current.ringtonePrefs.ringtoneMuted });
  };

  onToggleDnd = (): void => {
    this.changePrefs({ ...this.current.ringtonePrefs, dnd: !this.current.ringtonePrefs.dnd });
  };

  // ---- helpers ----------------------------------------------------------

  private changePrefs(prefs: RingtonePrefs): void {
    const before = this.current.ringtonePrefs;
    this.update({ ringtonePrefs: prefs });
    saveRingtonePrefs(prefs, this.hooks.storage);
    const switchedOn = (prefs.ringtoneMuted && !before.ringtoneMuted) || (prefs.dnd && !before.dnd);
    if (!switchedOn) return;
    this.hooks.tones.stop();
    // A silenced ring has no sound left to unlock.
    if (this.current.ringtoneBlocked) this.update({ ringtoneBlocked: false });
  }

  private startIncomingRing(callId: string): void {
    this.hooks.tones.startIncoming(this.current.ringtonePrefs, (blocked) => {
      if (this.callId === callId && this.current.callState === "ringing_in") this.update({ ringtoneBlocked: blocked });
    });
  }

  /** Devices that opened for a call that ended meanwhile; kept when another call or start now holds them. */
  private releaseUnusedDevices(peer: CallPeer): void {
    if (this.current.callState !== "idle" || this.starting) return;
    peer.stopLocalMicTrack();
    peer.stopLocalWebcamTrack();
  }

  private sendForCurrentCall(message: (callId: string) => CallSignalMessage): void {
    const peer = this.hooks.peer();
    if (peer && this.callId !== null) peer.sendCallSignal(message(this.callId));
  }

  private showCallNotice(text: string): void {
    this.update({ callNotice: text });
    this.cancelNoticeTimer();
    this.noticeTimer = this.hooks.timers.setTimeout(() => {
      this.noticeTimer = null;
      this.update({ callNotice: null });
    }, CALL_NOTICE_MS);
  }

  private restartRingTimer(onTimeout: () => void): void {
    this.cancelRingTimer();
    this.ringTimer = this.hooks.timers.setTimeout(() => {
      this.ringTimer = null;
      onTimeout();
    }, RING_TIMEOUT_MS);
  }

  private cancelRingTimer(): void {
    if (this.ringTimer === null) return;
    this.hooks.timers.clearTimeout(this.ringTimer);
    this.ringTimer = null;
  }

  private cancelNoticeTimer(): void {
    if (this.noticeTimer === null) return;
    this.hooks.timers.clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
  }

  /** Read afresh: messages may have moved the call on while a handler waited. */
  private stateNow(): CallState {
    return this.current.callState;
  }

  private update(patch: Partial<CallSnapshot>): void {
    this.current = { ...this.current, ...patch };
    this.hooks.notifyChanged();
  }
}
