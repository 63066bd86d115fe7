// The host's half of pointer placement. The viewer sends positions as
// fractions of the picture it sees; the native injector reads fractions of
// the whole virtual desktop. When the host shares one display of several,
// the picture is that display only, so each position is moved into the
// display's place within the desktop's bounding box before it is injected.

import { desktopFractionFrom, type DesktopFraction, type DesktopInputEvent } from "../native/commands";
import type { DisplayInfo, InputEvent } from "../shared/types";
import { pictureFractionFrom, type PictureFraction } from "./remoteView/coordinates";

/** A rectangle in desktop pixels, in the coordinates `list_displays` reports. */
export interface DesktopRect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/** Where the shared picture lies on the desktop; with `shared` null it is the whole desktop. */
export interface SharedRegion {
  readonly desktop: DesktopRect;
  readonly shared: DisplayInfo | null;
}

/** The size of the captured picture, as the screen track reports it. */
export interface CaptureSize {
  readonly width: number;
  readonly height: number;
}

/** The bounding box of every display, or null without any. */
export function desktopBoundsOf(displays: readonly DisplayInfo[]): DesktopRect | null {
  if (displays.length === 0) return null;
  const left = Math.min(...displays.map((d) => d.left));
  const top = Math.min(...displays.map((d) => d.top));
  const right = Math.max(...displays.map((d) => d.left + d.width));
  const bottom = Math.max(...displays.map((d) => d.top + d.height));
  return { left, top, width: right - left, height: bottom - top };
}

const sameSize = (a: CaptureSize, b: CaptureSize) => a.width === b.width && a.height === b.height;
const ASPECT_TOLERANCE = 0.01;
const sameAspect = (a: CaptureSize, b: CaptureSize) =>
  a.height > 0 && b.height > 0 && Math.abs(a.width / a.height - b.width / b.height) <= ASPECT_TOLERANCE;

/**
 * Which part of the desktop the shared picture shows. A picture the size of
 * the whole desktop is the whole desktop; one the size of a display is that
 * display; failing exact sizes (a scaled capture), the same by shape. Among
 * displays alike, and when the capture says nothing, the active display is
 * taken.
 */
export function sharedRegionOf(
  displays: readonly DisplayInfo[],
  capture: CaptureSize | null,
  activeIndex: number,
): SharedRegion | null {
  const desktop = desktopBoundsOf(displays);
  if (!desktop) return null;
  const whole: SharedRegion = { desktop, shared: null };
  if (displays.length === 1) return whole;
  const active = displays.find((d) => d.index === activeIndex) ?? null;
  if (!capture || !(capture.width > 0) || !(capture.height > 0)) return { desktop, shared: active };
  for (const alike of [sameSize, sameAspect]) {
    if (alike(capture, desktop)) return whole;
    const matches = displays.filter((d) => alike(capture, d));
    if (matches.length > 0) return { desktop, shared: active && matches.includes(active) ? active : matches[0]! };
  }
  return { desktop, shared: active };
}

/** One position of the shared picture as a fraction of the whole desktop. */
export function desktopFractionOf(point: PictureFraction, region: SharedRegion | null): DesktopFraction {
  if (!region || !region.shared || !(region.desktop.width > 0) || !(region.desktop.height > 0)) {
    return desktopFractionFrom(point.x, point.y);
  }
  const { desktop, shared } = region;
  return desktopFractionFrom(
    (shared.left - desktop.left + point.x * shared.width) / desktop.width,
    (shared.top - desktop.top + point.y * shared.height) / desktop.height,
  );
}

/** The viewer's event as the injector takes it; only pointer moves carry a position. */
export function desktopInputEventOf(event: InputEvent, region: SharedRegion | null): DesktopInputEvent {
  if (event.kind !== "mouse_move") return event;
  return { kind: "mouse_move", ...desktopFractionOf(pictureFractionFrom(event.x, event.y), region) };
}
