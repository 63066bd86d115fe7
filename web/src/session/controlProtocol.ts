// The one definition of what travels on the `control` data channel: one flat
// JSON object per text message, named by `type` (and by `action` for
// `type` "control"). Every frame from the peer is decoded here, once, and the
// feature modules receive the typed result; anything that does not fit a
// known shape is dropped as a whole by returning null.

import { decodeDisplayList } from "../shared/displayInfo";
import type { ButtonKind, DisplayInfo, InputEvent, SessionPermissions } from "../shared/types";
import { isRecord } from "../shared/values";
import { isQualityPresetName, type QualityPresetName } from "./quality";

export type CallType = "audio" | "video";
export type PermissionName = "audio" | "control" | "file_transfer";
export type TrackPurpose = "microphone" | "webcam";
export type ChatSender = "Host" | "Viewer";
export type StrokePoint = [number, number];

export type UpdatePermissionsMessage = { action: "update_permissions" } & SessionPermissions;
/** `permission` stays a free string: the host answers a name it does not know with "unsupported". */
export type RequestPermissionMessage = {
  action: "request_permission";
  request_id: string;
  permission: string;
  audio_scope?: string;
};
export type PermissionRequestResponseMessage = {
  action: "permission_request_response";
  request_id: string;
  permission: string;
  granted: boolean;
  reason?: string;
  retry_after_ms?: number;
  audio_scope?: string;
};
export type PermissionActionMessage =
  UpdatePermissionsMessage | RequestPermissionMessage | PermissionRequestResponseMessage;

export type ControlActionMessage =
  | PermissionActionMessage
  | { action: "display_list"; displays: DisplayInfo[]; active_index: number }
  | { action: "switch_monitor"; monitor_index: number }
  | { action: "set_quality_preset"; preset: QualityPresetName }
  | { action: "chat"; sender: ChatSender; text: string; timestamp_ms: number }
  | {
      action: "annotation_stroke";
      stroke_id: string;
      color: string;
      width: number;
      points: StrokePoint[];
      keep?: boolean;
    }
  | { action: "annotation_clear" }
  | { action: "recording_status"; active: boolean }
  /** Host → viewer: the host's system refused to inject remote input (an older peer ignores the unknown action). */
  | { action: "input_refused" };

export type ControlAction = ControlActionMessage["action"];

export type CallSignalMessage =
  | { type: "call_invite"; call_id: string; call_type: CallType }
  | { type: "call_accept"; call_id: string; accepted_type: CallType }
  | { type: "call_reject"; call_id: string; reason: string }
  | { type: "call_cancel"; call_id: string }
  | { type: "call_end"; call_id: string };

export type CallSignalType = CallSignalMessage["type"];

export interface ClipboardPayload {
  mime_type: string;
  text: string;
}

export interface TrackMeta {
  purpose: TrackPurpose;
  track_id: string;
  mid: string | null;
}

/** A decoded frame, already split by the receiver's first dispatch step. */
export type ControlFrame =
  | { kind: "input"; event: InputEvent }
  | { kind: "control"; message: ControlActionMessage }
  | { kind: "clipboard"; payload: ClipboardPayload }
  | { kind: "track_meta"; meta: TrackMeta }
  | { kind: "call"; message: CallSignalMessage }
  | DelayProbeFrame
  | PointerReadyFrame;

/**
 * The host takes moves from the `pointer` channel (channels.ts): until it
 * says so, the viewer sends them on `control`, which every host reads.
 */
export type PointerReadyFrame = { kind: "pointer_ready" };

/**
 * A round-trip probe of the channels' shared queue (see filesPacer.ts): the
 * receiver of a `probe` answers `probe_echo` with the same id at once. A
 * peer that knows neither ignores both, as it ignores any unknown type.
 */
export type DelayProbeFrame = { kind: "probe"; probeId: number } | { kind: "probe_echo"; probeId: number };

/** Wire forms of what this side sends. */
export type InputWireMessage = { type: "input" } & InputEvent;
export type ControlWireMessage = { type: "control" } & ControlActionMessage;
export type ClipboardWireMessage = { type: "clipboard" } & ClipboardPayload;
export type TrackMetaWireMessage = { type: "track_meta" } & TrackMeta;
export type DelayProbeWireMessage = { type: "probe"; probe_id: number } | { type: "probe_echo"; probe_id: number };
export type PointerReadyWireMessage = { type: "pointer_ready" };
export type ControlChannelMessage =
  | InputWireMessage
  | ControlWireMessage
  | ClipboardWireMessage
  | TrackMetaWireMessage
  | CallSignalMessage
  | DelayProbeWireMessage
  | PointerReadyWireMessage;

export const CLIPBOARD_MIME_TYPE = "text/plain";
/** The most UTF-16 code units one `text` input event carries; the host refuses more. */
export const TEXT_INPUT_MAX_UNITS = 64;
export const CLIPBOARD_MAX_LENGTH = 64_000;
export const CHAT_MAX_LENGTH = 2_000;
/** Wider than any drawing tool offers; a larger width can only come from a broken or hostile peer. */
export const STROKE_WIDTH_MAX = 64;
const STROKE_COLOR = /^#[0-9a-fA-F]{6}$/;

type Fields = Record<string, unknown>;

const isString = (v: unknown): v is string => typeof v === "string";
const isBoolean = (v: unknown): v is boolean => typeof v === "boolean";
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isInteger = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);
const isIndex = (v: unknown): v is number => isInteger(v) && v >= 0;
const isDuration = (v: unknown): v is number => isNumber(v) && v >= 0;
const isUnit = (v: unknown): v is number => isNumber(v) && v >= 0 && v <= 1;
const isInt32 = (v: unknown): v is number => isInteger(v) && v >= -2_147_483_648 && v <= 2_147_483_647;
const isVirtualKey = (v: unknown): v is number => isInteger(v) && v >= 0 && v <= 0xffff;
const isProbeId = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;
const isCallType = (v: unknown): v is CallType => v === "audio" || v === "video";
const BUTTONS: readonly ButtonKind[] = ["left", "middle", "right", "back", "forward"];
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f-\u009f]/;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
/** Text the host can type: short, whole characters, and no control characters (those go as keys). */
export const isTypableText = (v: unknown): v is string =>
  isString(v) && v.length <= TEXT_INPUT_MAX_UNITS && !CONTROL_CHARACTER.test(v) && !LONE_SURROGATE.test(v);

/** An optional member: absent (or null) is fine, present must have the right type. */
function optional<T>(value: unknown, check: (v: unknown) => v is T): { ok: boolean; value?: T } {
  if (value === undefined || value === null) return { ok: true };
  return check(value) ? { ok: true, value } : { ok: false };
}

export function decodeInputEvent(f: Fields): InputEvent | null {
  switch (f.kind) {
    case "mouse_move":
      return isNumber(f.x) && isNumber(f.y) ? { kind: "mouse_move", x: f.x, y: f.y } : null;
    case "mouse_button":
      return BUTTONS.includes(f.button as ButtonKind) && isBoolean(f.pressed)
        ? { kind: "mouse_button", button: f.button as ButtonKind, pressed: f.pressed }
        : null;
    case "mouse_wheel":
      return isInt32(f.delta_x) && isInt32(f.delta_y)
        ? { kind: "mouse_wheel", delta_x: f.delta_x, delta_y: f.delta_y }
        : null;
    case "key": {
      if (!isString(f.code) || !isBoolean(f.pressed)) return null;
      const virtualKey = optional(f.virtual_key, isVirtualKey);
      if (!virtualKey.ok) return null;
      return virtualKey.value === undefined
        ? { kind: "key", code: f.code, pressed: f.pressed }
        : { kind: "key", code: f.code, pressed: f.pressed, virtual_key: virtualKey.value };
    }
    case "text":
      return isTypableText(f.text) ? { kind: "text", text: f.text } : null;
    case "lock_keys":
      return isBoolean(f.caps_lock) && isBoolean(f.num_lock)
        ? { kind: "lock_keys", caps_lock: f.caps_lock, num_lock: f.num_lock }
        : null;
    default:
      return null;
  }
}

export function decodePermissionSet(f: Fields): SessionPermissions | null {
  const { allow_control, allow_clipboard, allow_file_transfer, allow_audio } = f;
  if (!isBoolean(allow_control) || !isBoolean(allow_clipboard)) return null;
  if (!isBoolean(allow_file_transfer) || !isBoolean(allow_audio)) return null;
  return { allow_control, allow_clipboard, allow_file_transfer, allow_audio };
}

function decodeStrokePoints(value: unknown): StrokePoint[] | null {
  if (!Array.isArray(value) || value.length < 2) return null;
  const points: StrokePoint[] = [];
  for (const point of value) {
    if (!Array.isArray(point) || point.length !== 2 || !isUnit(point[0]) || !isUnit(point[1])) return null;
    points.push([point[0], point[1]]);
  }
  return points;
}

const ACTION_DECODERS: Record<ControlAction, (f: Fields) => ControlActionMessage | null> = {
  update_permissions: (f) => {
    const set = decodePermissionSet(f);
    return set ? { action: "update_permissions", ...set } : null;
  },
  request_permission: (f) => {
    const scope = optional(f.audio_scope, isString);
    if (!isString(f.request_id) || !isString(f.permission) || !scope.ok) return null;
    const message: ControlActionMessage = {
      action: "request_permission",
      request_id: f.request_id,
      permission: f.permission,
    };
    if (scope.value !== undefined) message.audio_scope = scope.value;
    return message;
  },
  permission_request_response: (f) => {
    const reason = optional(f.reason, isString);
    const retry = optional(f.retry_after_ms, isDuration);
    const scope = optional(f.audio_scope, isString);
    if (!isString(f.request_id) || !isString(f.permission) || !isBoolean(f.granted)) return null;
    if (!reason.ok || !retry.ok || !scope.ok) return null;
    const message: Extract<ControlActionMessage, { action: "permission_request_response" }> = {
      action: "permission_request_response",
      request_id: f.request_id,
      permission: f.permission,
      granted: f.granted,
    };
    if (reason.value !== undefined) message.reason = reason.value;
    if (retry.value !== undefined) message.retry_after_ms = retry.value;
    if (scope.value !== undefined) message.audio_scope = scope.value;
    return message;
  },
  display_list: (f) => {
    const displays = decodeDisplayList(f.displays);
    if (!displays || !isIndex(f.active_index)) return null;
    return { action: "display_list", displays, active_index: f.active_index };
  },
  switch_monitor: (f) =>
    isIndex(f.monitor_index) ? { action: "switch_monitor", monitor_index: f.monitor_index } : null,
  set_quality_preset: (f) =>
    isQualityPresetName(f.preset) ? { action: "set_quality_preset", preset: f.preset } : null,
  chat: (f) =>
    (f.sender === "Host" || f.sender === "Viewer") && isString(f.text) && isNumber(f.timestamp_ms)
      ? { action: "chat", sender: f.sender, text: f.text, timestamp_ms: f.timestamp_ms }
      : null,
  annotation_stroke: (f) => {
    const points = decodeStrokePoints(f.points);
    if (!points || !isString(f.stroke_id) || !isString(f.color) || !STROKE_COLOR.test(f.color)) return null;
    if (!isNumber(f.width) || f.width <= 0 || f.width > STROKE_WIDTH_MAX) return null;
    const keep = optional(f.keep, isBoolean);
    if (!keep.ok) return null;
    const message: ControlActionMessage = {
      action: "annotation_stroke",
      stroke_id: f.stroke_id,
      color: f.color,
      width: f.width,
      points,
    };
    if (keep.value !== undefined) message.keep = keep.value;
    return message;
  },
  annotation_clear: () => ({ action: "annotation_clear" }),
  recording_status: (f) => (isBoolean(f.active) ? { action: "recording_status", active: f.active } : null),
  input_refused: () => ({ action: "input_refused" }),
};

const CALL_DECODERS: Record<CallSignalType, (f: Fields) => CallSignalMessage | null> = {
  call_invite: (f) =>
    isString(f.call_id) && isCallType(f.call_type)
      ? { type: "call_invite", call_id: f.call_id, call_type: f.call_type }
      : null,
  call_accept: (f) =>
    isString(f.call_id) && isCallType(f.accepted_type)
      ? { type: "call_accept", call_id: f.call_id, accepted_type: f.accepted_type }
      : null,
  call_reject: (f) =>
    isString(f.call_id) && isString(f.reason) ? { type: "call_reject", call_id: f.call_id, reason: f.reason } : null,
  call_cancel: (f) => (isString(f.call_id) ? { type: "call_cancel", call_id: f.call_id } : null),
  call_end: (f) => (isString(f.call_id) ? { type: "call_end", call_id: f.call_id } : null),
};

function hasKey<K extends string>(table: Record<K, unknown>, key: unknown): key is K {
  return typeof key === "string" && Object.prototype.hasOwnProperty.call(table, key);
}

export function decodeControlAction(f: Fields): ControlActionMessage | null {
  return hasKey(ACTION_DECODERS, f.action) ? ACTION_DECODERS[f.action](f) : null;
}

export function decodeCallSignal(f: Fields): CallSignalMessage | null {
  return hasKey(CALL_DECODERS, f.type) ? CALL_DECODERS[f.type](f) : null;
}

function decodeTrackMeta(f: Fields): TrackMeta | null {
  if ((f.purpose !== "microphone" && f.purpose !== "webcam") || !isString(f.track_id)) return null;
  const mid = optional(f.mid, isString);
  return mid.ok ? { purpose: f.purpose, track_id: f.track_id, mid: mid.value ?? null } : null;
}

/** Decodes one text message of the `control` channel; null for anything to drop. */
export function decodeControlFrame(text: string): ControlFrame | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed)) return null;
  switch (parsed.type) {
    case "input": {
      const event = decodeInputEvent(parsed);
      return event ? { kind: "input", event } : null;
    }
    case "control": {
      const message = decodeControlAction(parsed);
      return message ? { kind: "control", message } : null;
    }
    case "clipboard":
      return isString(parsed.mime_type) && isString(parsed.text)
        ? { kind: "clipboard", payload: { mime_type: parsed.mime_type, text: parsed.text } }
        : null;
    case "track_meta": {
      const meta = decodeTrackMeta(parsed);
      return meta ? { kind: "track_meta", meta } : null;
    }
    case "probe":
      return isProbeId(parsed.probe_id) ? { kind: "probe", probeId: parsed.probe_id } : null;
    case "probe_echo":
      return isProbeId(parsed.probe_id) ? { kind: "probe_echo", probeId: parsed.probe_id } : null;
    case "pointer_ready":
      return { kind: "pointer_ready" };
    default: {
      const message = decodeCallSignal(parsed);
      return message ? { kind: "call", message } : null;
    }
  }
}
