// The viewer's drawing surface over the video stage. While drawing is on it
// takes the pointer and turns drags into strokes; while off it only shows the
// session's strokes and lets every pointer event through to the stage below.
// Points are fractions of the picture as the video element shows it, so they
// are taken and drawn against where the picture lies at that moment.

import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type PointerEvent,
  type RefObject,
  type SyntheticEvent,
} from "react";
import { Eraser, Pin, Trash2 } from "lucide-react";
import type { AnnotationStroke } from "../../app/features/featureMessages";
import { clientPointFrom, pictureSizeOf, type ClientRect } from "../../app/remoteView/coordinates";
import {
  STROKE_PALETTE,
  canvasPixelSize,
  strokeExtend,
  strokeFinished,
  strokeIdNew,
  strokeStart,
  strokeSurfaceRect,
  strokesDraw,
  surfaceFractionFrom,
} from "../../app/remoteView/strokeBuilder";

export interface AnnotationOverlayProps {
  /** Drawing mode is on. */
  active: boolean;
  strokes: readonly AnnotationStroke[];
  /** The stage's video element, whose picture the strokes are drawn on. */
  videoRef: RefObject<HTMLVideoElement | null>;
  onAddStroke(stroke: AnnotationStroke): void;
  onClearAll(): void;
  onDone(): void;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();
const nativeStop = (event: Event) => event.stopPropagation();

function devicePixelRatioNow(): number {
  return typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
}

/** The drawing surface in client pixels, for a canvas that covers the stage. */
function surfaceOf(canvasBox: ClientRect, video: HTMLVideoElement | null): ClientRect | null {
  return strokeSurfaceRect(canvasBox, video?.getBoundingClientRect() ?? null, video ? pictureSizeOf(video) : null);
}

export function AnnotationOverlay({
  active,
  strokes,
  videoRef,
  onAddStroke,
  onClearAll,
  onDone,
}: AnnotationOverlayProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [color, setColor] = useState<string>(STROKE_PALETTE[0]);
  // Off: strokes fade from the host's screen after a while, as a quick pointer should.
  const [keep, setKeep] = useState(false);
  const [inProgress, setInProgressState] = useState<AnnotationStroke | null>(null);
  // Pointer handlers read the stroke being drawn without waiting for a render.
  const progressRef = useRef<AnnotationStroke | null>(null);
  const setInProgress = (stroke: AnnotationStroke | null) => {
    progressRef.current = stroke;
    setInProgressState(stroke);
  };
  const shown = active || strokes.length > 0;

  // The stage listens to the wheel natively, below React; only a native listener stops it first.
  const toolbarRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const toolbar = toolbarRef.current;
    if (!active || !toolbar) return;
    toolbar.addEventListener("wheel", nativeStop);
    return () => toolbar.removeEventListener("wheel", nativeStop);
  }, [active]);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const box = canvas.getBoundingClientRect();
    const surface = surfaceOf(box, videoRef.current);
    if (!surface || !(box.width > 0) || !(box.height > 0)) return;
    const pixels = canvasPixelSize(box.width, box.height, devicePixelRatioNow());
    // Resizing reallocates the bitmap; most redraws (every move of a stroke) keep the size.
    if (canvas.width !== pixels.width) canvas.width = pixels.width;
    if (canvas.height !== pixels.height) canvas.height = pixels.height;
    const context = canvas.getContext("2d");
    if (!context) return;
    const inCanvas = { ...surface, left: surface.left - box.left, top: surface.top - box.top };
    strokesDraw(context, box, pixels.ratio, inCanvas, strokes, inProgress);
  }, [strokes, inProgress, videoRef]);

  useEffect(() => {
    if (!shown) return;
    draw();
    window.addEventListener("resize", draw);
    // The picture moves when its own size changes (the host switches display)
    // or the video element's box does without the stage (fullscreen, the
    // toolbar moving); its first frame ends the fallback to the whole stage.
    const video = videoRef.current;
    video?.addEventListener("resize", draw);
    video?.addEventListener("loadedmetadata", draw);
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => draw()) : null;
    if (observer && canvasRef.current) observer.observe(canvasRef.current);
    if (observer && video) observer.observe(video);
    return () => {
      window.removeEventListener("resize", draw);
      video?.removeEventListener("resize", draw);
      video?.removeEventListener("loadedmetadata", draw);
      observer?.disconnect();
    };
  }, [shown, draw, color, videoRef]);

  // A stroke half drawn when drawing is switched off is dropped.
  useEffect(() => {
    if (!active && progressRef.current) setInProgress(null);
  }, [active]);

  if (!shown) return null;

  // A press on the bars beside the picture lands on its nearest edge.
  const pointOf = (event: PointerEvent<HTMLCanvasElement>) => {
    const surface = surfaceOf(event.currentTarget.getBoundingClientRect(), videoRef.current);
    return surface ? surfaceFractionFrom(clientPointFrom(event.clientX, event.clientY), surface) : null;
  };

  const onPointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    if (!active) return;
    event.stopPropagation();
    event.preventDefault();
    const point = pointOf(event);
    if (!point) return;
    setInProgress(strokeStart(strokeIdNew(Date.now()), color, point, keep));
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Without capture, moves outside the stage are simply not part of the stroke.
    }
  };

  const onPointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const stroke = progressRef.current;
    if (!active || !stroke) return;
    event.stopPropagation();
    const point = pointOf(event);
    if (point) setInProgress(strokeExtend(stroke, point));
  };

  const onPointerUp = (event: PointerEvent<HTMLCanvasElement>) => {
    const stroke = progressRef.current;
    if (!active || !stroke) return;
    event.stopPropagation();
    setInProgress(null);
    const finished = strokeFinished(stroke);
    if (finished) onAddStroke(finished);
  };

  const onPointerCancel = (event: PointerEvent<HTMLCanvasElement>) => {
    event.stopPropagation();
    setInProgress(null);
  };

  return (
    <>
      <canvas
        ref={canvasRef}
        className={active ? "annotation-canvas annotation-active" : "annotation-canvas"}
        data-stroke-count={strokes.length}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
      />
      {active && (
        <div
          ref={toolbarRef}
          className="annotation-toolbar"
          onPointerDown={stop}
          onPointerUp={stop}
          onPointerMove={stop}
          onPointerCancel={stop}
        >
          {STROKE_PALETTE.map((swatch) => (
            <button
              key={swatch}
              type="button"
              className={swatch === color ? "color-swatch color-swatch-active" : "color-swatch"}
              style={{ backgroundColor: swatch }}
              aria-label={`Select color ${swatch}`}
              aria-pressed={swatch === color}
              onClick={() => setColor(swatch)}
            />
          ))}
          <button
            type="button"
            className="btn btn-sm btn-secondary annotation-keep"
            title="Keep new drawings on the host's screen until cleared"
            aria-pressed={keep}
            onClick={() => setKeep((on) => !on)}
          >
            <Pin size={14} aria-hidden="true" />
            Keep
          </button>
          <button type="button" className="btn btn-sm btn-secondary" title="Clear all annotations" onClick={onClearAll}>
            <Trash2 size={14} aria-hidden="true" />
            Clear
          </button>
          <button
            type="button"
            className="btn btn-sm btn-primary"
            title="Exit drawing mode and return to remote control"
            onClick={onDone}
          >
            <Eraser size={14} aria-hidden="true" />
            Done
          </button>
        </div>
      )}
    </>
  );
}
