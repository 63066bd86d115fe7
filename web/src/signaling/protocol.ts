// The messages of the signaling WebSocket, both directions, and the one place
// where an incoming frame is turned into a typed message. Wire members stay
// snake_case exactly as they travel.

import type { SessionPermissions, SessionRole } from "../shared/types";

// ---- front end → server -------------------------------------------------

export interface PingMessage {
  type: "ping";
  timestamp_ms: number;
}

export interface ConnectRequestMessage {
  type: "connect_request";
  target_id: string;
  view_only: boolean;
}

export interface ConnectResponseMessage {
  type: "connect_response";
  session_id: string;
  accepted: boolean;
  permissions: SessionPermissions;
  /** Present only when declining. */
  reason?: string;
}

export interface SdpOfferMessage {
  type: "sdp_offer";
  session_id: string;
  sdp: string;
}

export interface SdpAnswerMessage {
  type: "sdp_answer";
  session_id: string;
  sdp: string;
}

export interface IceCandidateMessage {
  type: "ice_candidate";
  session_id: string;
  candidate: string;
  sdp_mid: string | null;
  sdp_mline_index: number | null;
}

/**
 * Asks for the Desk ID of a socket that was lost, on a new one. `session_id`
 * is the session this side still holds, so that an end it never heard of is
 * told again.
 */
export interface ResumeMessage {
  type: "resume";
  device_id: string;
  resume_token: string;
  session_id?: string;
}

export interface DisconnectMessage {
  type: "disconnect";
  session_id: string;
  reason: string;
}

export type OutgoingSignalingMessage =
  | PingMessage
  | ConnectRequestMessage
  | ConnectResponseMessage
  | SdpOfferMessage
  | SdpAnswerMessage
  | IceCandidateMessage
  | DisconnectMessage
  | ResumeMessage;

// ---- server → front end -------------------------------------------------

export interface RegisteredMessage {
  type: "registered";
  device_id: string;
  /** The secret that lets a new socket take this Desk ID back (absent from servers without resume). */
  resume_token?: string;
  /** Only in the answer to a resume: how many frames the server read for this desk, resumes not counted. */
  received?: number;
}

/** The server's answer to a `ping`. */
export interface PongMessage {
  type: "pong";
}

export interface IncomingConnectionMessage {
  type: "incoming_connection";
  session_id: string;
  from_id: string;
  view_only: boolean;
}

export interface SessionEstablishedMessage {
  type: "session_established";
  session_id: string;
  peer_id: string;
  role: SessionRole;
  permissions: SessionPermissions;
}

export interface SessionRejectedMessage {
  type: "session_rejected";
  message?: string;
  reason?: string;
}

export interface RelayedSdpOfferMessage {
  type: "sdp_offer";
  sdp: string;
}

export interface RelayedSdpAnswerMessage {
  type: "sdp_answer";
  sdp: string;
}

export interface RelayedIceCandidateMessage {
  type: "ice_candidate";
  /** Empty when the relayed frame carried none; the peer session drops it. */
  candidate: string;
  sdp_mid: string | null;
  sdp_mline_index: number | null;
}

export interface PeerDisconnectedMessage {
  type: "peer_disconnected";
  reason?: string;
}

export interface ErrorMessage {
  type: "error";
  code?: string | number;
  message?: string;
}

export type IncomingSignalingMessage =
  | RegisteredMessage
  | IncomingConnectionMessage
  | SessionEstablishedMessage
  | SessionRejectedMessage
  | RelayedSdpOfferMessage
  | RelayedSdpAnswerMessage
  | RelayedIceCandidateMessage
  | PeerDisconnectedMessage
  | ErrorMessage
  | PongMessage;

// ---- decoding -----------------------------------------------------------

export const MALFORMED_PAYLOAD_TEXT = "Received malformed signaling payload.";

export type DecodedFrame =
  | { kind: "message"; message: IncomingSignalingMessage }
  /** Not JSON: the user is told and the frame dropped. */
  | { kind: "malformed" }
  /** JSON we do not act on (not an object, unknown type, unusable members). */
  | { kind: "ignored" };

type JsonObject = Record<string, unknown>;

const IGNORED: DecodedFrame = { kind: "ignored" };

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function optionalString(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** A flag the server did not send as `true` is not granted. */
export function decodePermissions(value: unknown): SessionPermissions {
  const source = isObject(value) ? value : {};
  return {
    allow_control: source.allow_control === true,
    allow_clipboard: source.allow_clipboard === true,
    allow_file_transfer: source.allow_file_transfer === true,
    allow_audio: source.allow_audio === true,
  };
}

function decodeRole(value: unknown): SessionRole | null {
  return value === "host" || value === "viewer" ? value : null;
}

type Decoder = (frame: JsonObject) => IncomingSignalingMessage | null;

const DECODERS: Record<IncomingSignalingMessage["type"], Decoder> = {
  registered: (f) => {
    if (typeof f.device_id !== "string") return null;
    const message: RegisteredMessage = { type: "registered", device_id: f.device_id };
    const token = optionalString(f.resume_token);
    if (token !== undefined) message.resume_token = token;
    if (typeof f.received === "number" && Number.isSafeInteger(f.received) && f.received >= 0) {
      message.received = f.received;
    }
    return message;
  },
  pong: () => ({ type: "pong" }),
  incoming_connection: (f) =>
    typeof f.session_id === "string" && typeof f.from_id === "string"
      ? {
          type: "incoming_connection",
          session_id: f.session_id,
          from_id: f.from_id,
          view_only: f.view_only === true,
        }
      : null,
  session_established: (f) => {
    const role = decodeRole(f.role);
    if (typeof f.session_id !== "string" || typeof f.peer_id !== "string" || role === null) {
      return null;
    }
    return {
      type: "session_established",
      session_id: f.session_id,
      peer_id: f.peer_id,
      role,
      permissions: decodePermissions(f.permissions),
    };
  },
  session_rejected: (f) => ({
    type: "session_rejected",
    message: optionalString(f.message),
    reason: optionalString(f.reason),
  }),
  sdp_offer: (f) => (typeof f.sdp === "string" ? { type: "sdp_offer", sdp: f.sdp } : null),
  sdp_answer: (f) => (typeof f.sdp === "string" ? { type: "sdp_answer", sdp: f.sdp } : null),
  ice_candidate: (f) => ({
    type: "ice_candidate",
    candidate: typeof f.candidate === "string" ? f.candidate : "",
    sdp_mid: typeof f.sdp_mid === "string" ? f.sdp_mid : null,
    sdp_mline_index:
      typeof f.sdp_mline_index === "number" && Number.isInteger(f.sdp_mline_index) ? f.sdp_mline_index : null,
  }),
  peer_disconnected: (f) => ({ type: "peer_disconnected", reason: optionalString(f.reason) }),
  error: (f) => ({
    type: "error",
    // A number beyond JSON's range parses as Infinity, which no code is.
    code: typeof f.code === "string" || Number.isFinite(f.code) ? (f.code as string | number) : undefined,
    message: optionalString(f.message),
  }),
};

function hasDecoder(type: unknown): type is IncomingSignalingMessage["type"] {
  return typeof type === "string" && Object.prototype.hasOwnProperty.call(DECODERS, type);
}

/** Turns the text of one incoming frame into a message, or says why not. */
export function decodeSignalingFrame(text: string): DecodedFrame {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { kind: "malformed" };
  }
  if (!isObject(parsed) || !hasDecoder(parsed.type)) {
    return IGNORED;
  }
  const message = DECODERS[parsed.type](parsed);
  return message === null ? IGNORED : { kind: "message", message };
}
