// Freehand strokes drawn over the video stage. Points are fractions of the
// picture as it is shown (the bars around a letterboxed picture left out), so
// a stroke stays on what it was drawn on when the stage changes size or shape.

import type { AnnotationStroke } from "../features/featureMessages";
import { pictureRectInBox, type ClientPoint, type ClientRect, type PictureSize } from "./coordinates";

export const STROKE_PALETTE = ["#ef4444", "#f59e0b", "#22c55e", "#38bdf8", "#f8fafc"] as const;
export const STROKE_WIDTH_PX = 3.5;

declare const surfaceFractionBrand: unique symbol;

/** A position as a fraction (0..1 on each axis) of the drawing surface: the picture, or the stage without one. */
export type SurfaceFraction = readonly [number, number] & { readonly [surfaceFractionBrand]: true };

const unitClamp = (value: number) => Math.min(1, Math.max(0, value));

/** The point under the pointer, clamped to the surface; null for a surface without size. */
export function surfaceFractionFrom(point: ClientPoint, surface: ClientRect): SurfaceFraction | null {
  if (!(surface.width > 0) || !(surface.height > 0)) return null;
  return [
    unitClamp((point.x - surface.left) / surface.width),
    unitClamp((point.y - surface.top) / surface.height),
  ] as unknown as SurfaceFraction;
}

/**
 * The drawing surface in client pixels: the picture fitted into the video
 * element's box, the way the mouse is mapped for control. Until the picture
 * has a size (no frame yet) or without a video element, the whole stage
 * counts. Null when neither has a size.
 */
export function strokeSurfaceRect(
  stage: ClientRect,
  video: ClientRect | null,
  picture: PictureSize | null,
): ClientRect | null {
  if (video && picture && picture.width > 0 && picture.height > 0) {
    const rect = pictureRectInBox(video, picture);
    if (rect) return rect;
  }
  return stage.width > 0 && stage.height > 0 ? stage : null;
}

/** "s-{ms}-" and four random base-36 characters. */
export function strokeIdNew(nowMs: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i += 1) tail += Math.min(35, Math.floor(random() * 36)).toString(36);
  return `s-${nowMs}-${tail}`;
}

/** `keep`: the stroke stays on the host's screen until cleared instead of fading away. */
export function strokeStart(strokeId: string, color: string, point: SurfaceFraction, keep: boolean): AnnotationStroke {
  return { strokeId, color, width: STROKE_WIDTH_PX, points: [point], keep };
}

export function strokeExtend(stroke: AnnotationStroke, point: SurfaceFraction): AnnotationStroke {
  return { ...stroke, points: [...stroke.points, point] };
}

/** A finished stroke worth keeping: a tap without movement is none. */
export function strokeFinished(stroke: AnnotationStroke): AnnotationStroke | null {
  return stroke.points.length >= 2 ? stroke : null;
}

/** What the canvas needs of a 2D context. */
export interface StrokeCanvas {
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, width: number, height: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  stroke(): void;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  lineWidth: number;
  strokeStyle: string | CanvasGradient | CanvasPattern;
}

/** Canvas pixels for a displayed size at a device pixel ratio. */
export function canvasPixelSize(width: number, height: number, pixelRatio: number) {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return { width: Math.round(width * ratio), height: Math.round(height * ratio), ratio };
}

/**
 * Clears a canvas of the given displayed size whose pixels are `ratio` times
 * finer, then draws every stroke of at least two points, then the stroke in
 * progress, through `surface`: the drawing surface in the canvas's CSS pixels.
 */
export function strokesDraw(
  canvas: StrokeCanvas,
  size: { width: number; height: number },
  ratio: number,
  surface: ClientRect,
  strokes: readonly AnnotationStroke[],
  inProgress: AnnotationStroke | null,
): void {
  canvas.setTransform(ratio, 0, 0, ratio, 0, 0);
  canvas.clearRect(0, 0, size.width, size.height);
  canvas.lineCap = "round";
  canvas.lineJoin = "round";
  for (const stroke of inProgress ? [...strokes, inProgress] : strokes) {
    if (stroke.points.length < 2) continue;
    canvas.strokeStyle = stroke.color;
    canvas.lineWidth = stroke.width;
    canvas.beginPath();
    stroke.points.forEach(([x, y], i) => {
      const px = surface.left + x * surface.width;
      const py = surface.top + y * surface.height;
      if (i === 0) canvas.moveTo(px, py);
      else canvas.lineTo(px, py);
    });
    canvas.stroke();
  }
}
