// The host's half of the drawing tool: each stroke the viewer draws is shown
// on the host's own screen by the native host, where the person being helped
// sees it, and taken off again with "Clear", at the end of the session and
// when the page goes. Strokes are drawn on the shared picture; the native
// host places them on the desktop the way it places the pointer.

import { desktopFractionFrom, type DesktopStroke, type NativeCommands } from "../../native/commands";
import { desktopFractionOf, type SharedRegion } from "../desktopMapping";
import { pictureFractionFrom } from "../remoteView/coordinates";
import type { AnnotationStroke } from "./featureMessages";

/** The most points one stroke may have on the native side; longer strokes are thinned. */
export const NATIVE_STROKE_POINTS_MAX = 2048;

/** At most `max` of the points, spread evenly over the stroke, its two ends always among them. */
export function thinnedPoints<T>(points: readonly T[], max: number = NATIVE_STROKE_POINTS_MAX): readonly T[] {
  if (points.length <= max || max < 2) return points;
  const step = (points.length - 1) / (max - 1);
  return Array.from({ length: max }, (_, i) => points[Math.round(i * step)]!);
}

const unitClamp = (value: number) => Math.min(1, Math.max(0, value));

/** A received stroke as the native host draws it on the desktop. */
export function desktopStrokeOf(stroke: AnnotationStroke, region: SharedRegion | null): DesktopStroke {
  return {
    color: stroke.color,
    width: stroke.width,
    points: thinnedPoints(stroke.points).map(([x, y]) => {
      const placed = desktopFractionOf(pictureFractionFrom(x, y), region);
      // Rounding may step a hair outside the desktop, which the native side refuses.
      return desktopFractionFrom(unitClamp(placed.x), unitClamp(placed.y));
    }),
    keep: stroke.keep === true,
  };
}

export class HostAnnotations {
  /** Something may be on the host's screen since the last clear. */
  private shown = false;

  constructor(private readonly native: NativeCommands) {}

  /** Shows one stroke. A screen that cannot show it (no overlay on this system) changes nothing else. */
  show(stroke: AnnotationStroke, region: SharedRegion | null): void {
    this.shown = true;
    this.native.showAnnotationStroke(desktopStrokeOf(stroke, region)).catch(() => undefined);
  }

  /** Removes every stroke, also any an earlier page left behind. */
  clear(): void {
    this.shown = false;
    this.native.clearAnnotations().catch(() => undefined);
  }

  /** At the end of a session: removes what this page showed, if anything. */
  clearShown(): void {
    if (this.shown) this.clear();
  }
}
