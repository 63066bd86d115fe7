// Freehand strokes drawn over the video stage. Points are fractions of the
// drawing surface (the whole stage, bars around a letterboxed picture
// included), so a stroke keeps its place when the stage is resized.

import type { AnnotationStroke } from "../features/featureMessages";
import type { ClientPoint, ClientRect } from "./coordinates";

export const STROKE_PALETTE = ["#ef4444", "#f59e0b", "#22c55e", "#38bdf8", "#f8fafc"] as const;
export const STROKE_WIDTH_PX = 3.5;

declare const surfaceFractionBrand: unique symbol;

/** A position as a fraction (0..1 on each axis) of the drawing surface. */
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

/** "s-{ms}-" and four random base-36 characters. */
export function strokeIdNew(nowMs: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i += 1) tail += Math.min(35, Math.floor(random() * 36)).toString(36);
  return `s-${nowMs}-${tail}`;
}

export function strokeStart(strokeId: string, color: string, point: SurfaceFraction): AnnotationStroke {
  return { strokeId, color, width: STROKE_WIDTH_PX, points: [point] };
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
 * Draws every stroke of at least two points, then the stroke in progress, on
 * a surface of the given displayed size whose pixels are `ratio` times finer.
 */
export function strokesDraw(
  canvas: StrokeCanvas,
  size: { width: number; height: number },
  ratio: number,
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
      if (i === 0) canvas.moveTo(x * size.width, y * size.height);
      else canvas.lineTo(x * size.width, y * size.height);
    });
    canvas.stroke();
  }
}
