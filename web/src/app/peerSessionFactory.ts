// The seam between the controller and the WebRTC peer session: what the
// controller calls on a session and what it hands over to create one. The
// real session lives in session/PeerSession; tests pass fakes.

import type { IceServerEntry } from "../signaling/addresses";
import type { IceCandidateMessage, SdpAnswerMessage, SdpOfferMessage } from "../signaling/protocol";
import type { CallSignalMessage, ClipboardPayload, ControlActionMessage } from "../session/controlProtocol";
import type { ContentAudioResult, DeviceResult } from "../session/localMedia";
import type { QualityPresetName } from "../session/quality";
import type { InputEvent, SessionPermissions, SessionRole, SessionStats } from "../shared/types";

/** The signaling messages a peer session sends through the controller. */
export type PeerSignalingMessage = SdpOfferMessage | SdpAnswerMessage | IceCandidateMessage;

/** Called by the peer session; optional ones may be absent and are then skipped. */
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
  onClipboardMessage?(message: ClipboardPayload): void;
  onCallSignal?(message: CallSignalMessage): void;
  onStats(stats: SessionStats): void;
  onError?(text: string): void;
}

export interface PeerSessionOptions {
  sessionId: string;
  role: SessionRole;
  permissions: SessionPermissions;
  callbacks: PeerSessionCallbacks;
  /** Empty or absent: the session's built-in STUN servers. */
  iceServers?: readonly IceServerEntry[];
}

/** The members of a peer session the controller and its feature modules call. */
export interface PeerSessionLike {
  prepareAsHost(): Promise<void>;
  startAsViewer(): Promise<void>;
  handleOffer(sdp: string): Promise<void>;
  handleAnswer(sdp: string): Promise<void>;
  addIceCandidate(candidate: string, sdpMid: string | null, sdpMLineIndex: number | null): Promise<void>;
  sendInputEvent(event: InputEvent): void;
  sendControlMessage(message: Readonly<Record<string, unknown>>): boolean;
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
  close(): void;
}

export type PeerSessionFactory = (options: PeerSessionOptions) => PeerSessionLike;
