// The one decoder of a display record, for the list the native host answers
// and the list the host announces on the `control` channel.

import type { DisplayInfo } from "./types";
import { isRecord } from "./values";

const isIndex = (value: unknown): value is number => typeof value === "number" && Number.isInteger(value) && value >= 0;

/** One display, or null when a member is missing or of the wrong kind. */
export function decodeDisplayInfo(value: unknown): DisplayInfo | null {
  if (!isRecord(value)) return null;
  const { index, name, width, height, left, top, is_primary } = value;
  if (!isIndex(index) || typeof name !== "string" || !isIndex(width) || !isIndex(height)) return null;
  if (!Number.isInteger(left) || !Number.isInteger(top) || typeof is_primary !== "boolean") return null;
  return { index, name, width, height, left: left as number, top: top as number, is_primary };
}

/** A list of displays, or null when it is not a list or any entry is malformed. */
export function decodeDisplayList(value: unknown): DisplayInfo[] | null {
  if (!Array.isArray(value)) return null;
  const displays: DisplayInfo[] = [];
  for (const entry of value) {
    const display = decodeDisplayInfo(entry);
    if (!display) return null;
    displays.push(display);
  }
  return displays;
}
