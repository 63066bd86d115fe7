// Decoding of the `control` actions the in-session features act on. Every
// member that comes from the peer is checked here once; a message whose
// members do not have the expected shape is dropped as a whole.

import { isRecord } from "../../shared/values";
import type { DisplayInfo } from "../../shared/types";
import { isQualityPresetName, type QualityPresetName } from "../../session/quality";

/** The session's stream quality preset, as the peer session names it. */
export type QualityPreset = QualityPresetName;

/** One chat entry, oldest first in the session's list. */
export interface ChatMessage {
  readonly id: string;
  readonly sender: string;
  readonly text: string;
  readonly timestampMs: number;
  readonly isOwn: boolean;
}

/** A drawn stroke; points are fractions (0..1) of the drawing surface. */
export interface AnnotationStroke {
  readonly strokeId: string;
  readonly color: string;
  readonly width: number;
  readonly points: ReadonlyArray<readonly [number, number]>;
}

/** The permission actions, handed on untouched to permission escalation. */
export type PermissionAction = "update_permissions" | "request_permission" | "permission_request_response";

export type FeatureMessage =
  | { action: PermissionAction; message: Record<string, unknown> }
  | { action: "display_list"; displays: DisplayInfo[]; activeIndex: number }
  | { action: "switch_monitor"; monitorIndex: number }
  | { action: "set_quality_preset"; preset: QualityPreset }
  | { action: "chat"; sender: string; text: string; timestampMs: number }
  | { action: "annotation_stroke"; stroke: AnnotationStroke }
  | { action: "annotation_clear" }
  | { action: "recording_status"; active: boolean };

const PERMISSION_ACTIONS: readonly string[] = [
  "update_permissions",
  "request_permission",
  "permission_request_response",
];

const STROKE_COLOR = /^#[0-9a-fA-F]{6}$/;
/** Wider than any tool offers; a larger value can only come from a broken or hostile peer. */
const STROKE_WIDTH_MAX = 64;

function isIndex(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

function isUnit(value: unknown): value is number {
  return isFiniteNumber(value) && value >= 0 && value <= 1;
}

export const isQualityPreset: (value: unknown) => value is QualityPreset = isQualityPresetName;

/** One display record as the native host lists it, or null when it is malformed. */
export function displayInfoFrom(value: unknown): DisplayInfo | null {
  if (!isRecord(value)) return null;
  const { index, name, width, height, left, top, is_primary } = value;
  if (!isIndex(index) || typeof name !== "string") return null;
  if (!isIndex(width) || !isIndex(height)) return null;
  if (!Number.isInteger(left) || !Number.isInteger(top)) return null;
  if (typeof is_primary !== "boolean") return null;
  return { index, name, width, height, left: left as number, top: top as number, is_primary };
}

/** A list of displays, or null when any entry is malformed. */
export function displayListFrom(value: unknown): DisplayInfo[] | null {
  if (!Array.isArray(value)) return null;
  const displays: DisplayInfo[] = [];
  for (const entry of value) {
    const display = displayInfoFrom(entry);
    if (!display) return null;
    displays.push(display);
  }
  return displays;
}

function strokePointsFrom(value: unknown): Array<readonly [number, number]> | null {
  if (!Array.isArray(value) || value.length < 2) return null;
  const points: Array<readonly [number, number]> = [];
  for (const point of value) {
    if (!Array.isArray(point) || point.length !== 2 || !isUnit(point[0]) || !isUnit(point[1])) return null;
    points.push([point[0], point[1]]);
  }
  return points;
}

/** The `control` message (without `type`) as a feature message, or null to ignore it. */
export function featureMessageFrom(message: unknown): FeatureMessage | null {
  if (!isRecord(message) || typeof message.action !== "string") return null;
  const action = message.action;
  if (PERMISSION_ACTIONS.includes(action)) return { action: action as PermissionAction, message };
  switch (action) {
    case "display_list": {
      const displays = displayListFrom(message.displays);
      if (!displays || !isIndex(message.active_index)) return null;
      return { action, displays, activeIndex: message.active_index };
    }
    case "switch_monitor":
      return isIndex(message.monitor_index) ? { action, monitorIndex: message.monitor_index } : null;
    case "set_quality_preset":
      return isQualityPreset(message.preset) ? { action, preset: message.preset } : null;
    case "chat": {
      const { sender, text, timestamp_ms } = message;
      if (typeof sender !== "string" || typeof text !== "string" || !isFiniteNumber(timestamp_ms)) return null;
      return { action, sender, text, timestampMs: timestamp_ms };
    }
    case "annotation_stroke": {
      const { stroke_id, color, width } = message;
      const points = strokePointsFrom(message.points);
      if (typeof stroke_id !== "string" || typeof color !== "string" || !STROKE_COLOR.test(color)) return null;
      if (!isFiniteNumber(width) || width <= 0 || width > STROKE_WIDTH_MAX || !points) return null;
      return { action, stroke: { strokeId: stroke_id, color, width, points } };
    }
    case "annotation_clear":
      return { action };
    case "recording_status":
      return typeof message.active === "boolean" ? { action, active: message.active } : null;
    default:
      return null;
  }
}
