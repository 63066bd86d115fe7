// Records that several layers of the front end share. Wire members stay
// snake_case exactly as they travel; front-end records are camelCase.

export interface SessionPermissions {
  allow_control: boolean;
  allow_clipboard: boolean;
  allow_file_transfer: boolean;
  allow_audio: boolean;
}

export const NO_PERMISSIONS: SessionPermissions = Object.freeze({
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: false,
  allow_audio: false,
});

/** A fresh record holding exactly the four flags; anything but `true` reads as not allowed. */
export function copyPermissions(permissions: SessionPermissions): SessionPermissions {
  return {
    allow_control: permissions.allow_control === true,
    allow_clipboard: permissions.allow_clipboard === true,
    allow_file_transfer: permissions.allow_file_transfer === true,
    allow_audio: permissions.allow_audio === true,
  };
}

/** Where the page runs: inside the desktop shell (with its native bridge) or in a plain browser. */
export type PageRuntime = "native" | "browser";

/** State of the link to the signaling server. */
export type SignalingStatus = "connecting" | "connected" | "disconnected";

export type SessionRole = "host" | "viewer";

/** The established session; replaced as a whole when permissions change. */
export interface ActiveSession {
  readonly sessionId: string;
  readonly peerId: string;
  readonly role: SessionRole;
  readonly permissions: SessionPermissions;
}

export interface IncomingRequest {
  readonly sessionId: string;
  readonly fromId: string;
  readonly viewOnly: boolean;
}

export type ButtonKind = "left" | "right" | "middle" | "back" | "forward";

/** One input action of the viewer, injected on the host unchanged. */
export type InputEvent =
  | { kind: "mouse_move"; x: number; y: number }
  | { kind: "mouse_button"; button: ButtonKind; pressed: boolean }
  | { kind: "mouse_wheel"; delta_x: number; delta_y: number }
  | { kind: "key"; code: string; virtual_key?: number | null; pressed: boolean }
  /** Characters the viewer's layout produced, typed on the host whatever its layout. */
  | { kind: "text"; text: string }
  /** The viewer's lock keys; the host brings its own to the same state. */
  | { kind: "lock_keys"; caps_lock: boolean; num_lock: boolean };

/** One host display as the native host lists it. */
export interface DisplayInfo {
  index: number;
  name: string;
  width: number;
  height: number;
  left: number;
  top: number;
  is_primary: boolean;
}

export type PeerConnectionStateName = "new" | "connecting" | "connected" | "disconnected" | "failed" | "closed";

export interface SessionStats {
  fps: number;
  rttMs: number | null;
  packetLossPct?: number | null;
  connectionState: PeerConnectionStateName;
}

export const INITIAL_STATS: SessionStats = Object.freeze({
  fps: 0,
  rttMs: null,
  connectionState: "new",
}) as SessionStats;

export type FileTransferDirection = "send" | "receive";
export type FileTransferStatus = "transferring" | "paused" | "completed" | "cancelled" | "error";

/** One row of the transfer list, newest first. */
export interface FileTransferItem {
  readonly id: string;
  readonly direction: FileTransferDirection;
  readonly fileName: string;
  readonly totalBytes: number;
  readonly transferredBytes: number;
  readonly status: FileTransferStatus;
  readonly sha256Expected: string | null;
  /** Set once completed: true or false after a check, null when nothing could be checked. */
  readonly sha256Verified?: boolean | null;
}
