// Two coordinate spaces meet on the video stage: pixel positions in the page
// (what pointer events report) and fractions of the shared picture (what the
// host's injector consumes). They are branded so that one can never be passed
// where the other is expected.

declare const clientPixelBrand: unique symbol;
declare const pictureFractionBrand: unique symbol;

/** A position in CSS pixels relative to the page's viewport. */
export type ClientPoint = { readonly x: number; readonly y: number } & {
  readonly [clientPixelBrand]: true;
};

/** A position as a fraction (0..1 on each axis) of the shared picture. */
export type PictureFraction = { readonly x: number; readonly y: number } & {
  readonly [pictureFractionBrand]: true;
};

/** A rectangle in client pixels, as `getBoundingClientRect` reports it. */
export interface ClientRect {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

/** Intrinsic size of the decoded picture; zero before the first frame. */
export interface PictureSize {
  readonly width: number;
  readonly height: number;
}

/** A touch places the remote pointer this far above the finger so it stays visible. */
export const TOUCH_POINTER_OFFSET_PX = 48;

export function clientPointFrom(x: number, y: number): ClientPoint {
  return { x, y } as ClientPoint;
}

export function pictureFractionFrom(x: number, y: number): PictureFraction {
  return { x, y } as PictureFraction;
}

export function clientPointDistance(a: ClientPoint, b: ClientPoint): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

export function clientPointMidpoint(a: ClientPoint, b: ClientPoint): ClientPoint {
  return clientPointFrom((a.x + b.x) / 2, (a.y + b.y) / 2);
}

/** The decoded picture's size of a video element, or null before its first frame. */
export function pictureSizeOf(video: {
  readonly videoWidth: number;
  readonly videoHeight: number;
}): PictureSize | null {
  return video.videoWidth > 0 && video.videoHeight > 0 ? { width: video.videoWidth, height: video.videoHeight } : null;
}

/**
 * Where the picture lies inside the video element's box when it is scaled to
 * fit without cropping. Returns null for a collapsed box, which maps nothing.
 * Before the first frame the picture size is unknown and the whole box counts.
 */
export function pictureRectInBox(box: ClientRect, picture: PictureSize | null): ClientRect | null {
  if (!(box.width > 0) || !(box.height > 0)) return null;
  if (!picture || !(picture.width > 0) || !(picture.height > 0)) {
    return { left: box.left, top: box.top, width: box.width, height: box.height };
  }
  const pictureRatio = picture.width / picture.height;
  const boxRatio = box.width / box.height;
  if (boxRatio > pictureRatio) {
    const width = box.height * pictureRatio;
    return { left: box.left + (box.width - width) / 2, top: box.top, width, height: box.height };
  }
  const height = box.width / pictureRatio;
  return { left: box.left, top: box.top + (box.height - height) / 2, width: box.width, height };
}

function isUnitInterval(value: number): boolean {
  return value >= 0 && value <= 1;
}

function clampUnit(value: number): number {
  return Math.min(1, Math.max(0, value));
}

/** Mouse and pen: a position outside the picture (the letterbox bands included) maps to nothing. */
export function pictureFractionFromMouse(
  point: ClientPoint,
  box: ClientRect,
  picture: PictureSize | null,
): PictureFraction | null {
  const rect = pictureRectInBox(box, picture);
  if (!rect) return null;
  const x = (point.x - rect.left) / rect.width;
  const y = (point.y - rect.top) / rect.height;
  if (!isUnitInterval(x) || !isUnitInterval(y)) return null;
  return pictureFractionFrom(x, y);
}

/**
 * Touch: the remote pointer sits 48 px above the finger, so a finger in the
 * band above the picture or in its top 48 px still reaches the top edge.
 * Only a finger beside or below the picture maps to nothing.
 */
export function pictureFractionFromTouch(
  point: ClientPoint,
  box: ClientRect,
  picture: PictureSize | null,
): PictureFraction | null {
  const rect = pictureRectInBox(box, picture);
  if (!rect) return null;
  const x = (point.x - rect.left) / rect.width;
  if (!isUnitInterval(x)) return null;
  if ((point.y - rect.top) / rect.height > 1) return null;
  const y = (point.y - TOUCH_POINTER_OFFSET_PX - rect.top) / rect.height;
  return pictureFractionFrom(clampUnit(x), clampUnit(y));
}
