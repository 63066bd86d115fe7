// The seam between the controller and the WebRTC peer session: what the
// controller calls on a session and what it hands over to create one. The
// real session lives in session/PeerSession; tests pass fakes.

import type { IceServerEntry } from "../signaling/addresses";
import type { CallSignalMessage, ControlActionMessage } from "../session/controlProtocol";
import type { ContentAudioResult, DeviceResult } from "../session/localMedia";
import type { PeerSessionCallbacks } from "../session/peerSession";
import type { QualityPresetName } from "../session/quality";
import type { InputEvent, SessionPermissions, SessionRole } from "../shared/types";

// The callbacks are the session's own contract; the controller implements them.
export type { PeerSessionCallbacks, PeerSignalingMessage } from "../session/peerSession";

export interface PeerSessionOptions {
  sessionId: string;
  role: SessionRole;
  /** The session's permissions as the controller holds them at the moment of the call. */
  permissions: () => SessionPermissions;
  callbacks: PeerSessionCallbacks;
  /** Empty or absent: the session's built-in STUN servers. */
  iceServers?: readonly IceServerEntry[];
}

/** The members of a peer session the controller and its feature modules call. */
export interface PeerSessionLike {
  /** Host: starts the screen capture once the native gate is open. */
  prepareAsHost(gateOpened: Promise<void>): Promise<void>;
  startAsViewer(): Promise<void>;
  handleOffer(sdp: string): Promise<void>;
  handleAnswer(sdp: string): Promise<void>;
  addIceCandidate(candidate: string, sdpMid: string | null, sdpMLineIndex: number | null): Promise<void>;
  sendInputEvent(event: InputEvent): void;
  sendControlMessage(message: ControlActionMessage): boolean;
  // Permission changes during a session; a session without them keeps the
  // permissions it was established with.
  sendPermissionRequest?(permission: "audio" | "control" | "file_transfer", audioScope?: string): string | null;
  sendUpdatePermissions?(permissions: SessionPermissions): boolean;
  enableHostAudio?(): Promise<ContentAudioResult>;
  muteHostAudio?(): void;
  /** Sends clipboard text when the permissions allow it; false otherwise. */
  sendClipboard?(text: string): boolean;
  // The `files` channel; false or 0 while it is not open.
  sendFileText?(text: string): boolean;
  sendFileBinary?(data: ArrayBuffer | ArrayBufferView<ArrayBuffer>): boolean;
  getFilesBufferedAmount?(): number;
  /** True once at most `bytes` wait unsent; false when the channel is not open. */
  whenFilesBufferLow?(bytes: number): Promise<boolean>;
  /** 0 when `bytes` may go now, else the milliseconds to wait; a session without it does not pace. */
  reserveFilesSend?(bytes: number): number;
  // Calls: signals on the `control` channel and the local microphone and webcam.
  sendCallSignal?(message: CallSignalMessage): boolean;
  openLocalMicrophone?(): Promise<DeviceResult>;
  openLocalWebcam?(): Promise<DeviceResult>;
  attachLocalMicTrack?(): Promise<boolean>;
  attachLocalWebcamTrack?(): Promise<boolean>;
  stopLocalMicTrack?(): void;
  stopLocalWebcamTrack?(): void;
  setLocalMicMuted?(muted: boolean): void;
  setLocalWebcamEnabled?(enabled: boolean): Promise<boolean>;
  clearRemoteVoice?(): void;
  clearRemoteWebcam?(): void;
  setQualityPreset(preset: QualityPresetName): void;
  switchHostDisplay(): Promise<boolean>;
  getLocalScreenStream(): MediaStream | null;
  /** The signaling link came back after a loss (the peer may have missed an offer meanwhile). */
  onSignalingRestored?(): void;
  close(): void;
}

export type PeerSessionFactory = (options: PeerSessionOptions) => PeerSessionLike;
