// Turns fingers on the video stage into mouse actions on the host: tap for a
// click, tap-then-slide for a left drag, slide for hover, hold for a right
// click, two fingers for scrolling. DOM-free: the stage feeds it pointer ids
// and client positions, and it reports input through `emit`.

import { PAGE_TIMERS, type TimeoutApi, type TimerHandle } from "../../shared/timers";
import type { InputEvent } from "../../shared/types";
import { clientPointDistance, clientPointMidpoint, type ClientPoint, type PictureFraction } from "./coordinates";
import { buttonEventFrom, moveEventFrom, wheelUnits } from "./pointerInput";

/** Movement up to this distance still counts as standing still. */
export const TOUCH_SLOP_PX = 8;
/** Longest touch that still counts as a tap. */
export const TAP_MAX_MS = 260;
/** A touch beginning this soon after the previous tap's lift may become a left drag. */
export const DOUBLE_TAP_WINDOW_MS = 300;
/** Holding still this long gives a right click. */
export const LONG_PRESS_MS = 450;
/** Wheel units per pixel of two-finger movement. */
export const SCROLL_GAIN = 3;
/** Smaller midpoint movements per move event are dropped, so resting fingers do not jitter the page. */
export const SCROLL_DEAD_BAND_PX = 0.2;
/** Haptic confirmation of a long press. */
export const LONG_PRESS_VIBRATE_MS = 20;

export type TouchGestureMode = "idle" | "pending" | "long_pressed" | "hover_drag" | "left_drag" | "scrolling";

export interface TouchGestureState {
  mode: TouchGestureMode;
  /** Latest client position per touch pointer, in order of touch-down. */
  readonly pointers: Map<number, ClientPoint>;
  primaryId: number | null;
  startX: number;
  startY: number;
  startTime: number;
  pendingDoubleTap: boolean;
  lastTapTime: number;
  leftButtonHeld: boolean;
  longPressTimer: TimerHandle | null;
  lastScrollAvg: ClientPoint | null;
}

export interface TouchGestureDeps {
  /** Touch mapping against the picture as it lies on the page right now. */
  mapTouch(point: ClientPoint): PictureFraction | null;
  emit(event: InputEvent): void;
  now(): number;
  timers?: TimeoutApi;
  capturePointer?(pointerId: number): void;
  releasePointer?(pointerId: number): void;
  vibrate?(ms: number): void;
}

export function touchGestureStateInitial(): TouchGestureState {
  return {
    mode: "idle",
    pointers: new Map(),
    primaryId: null,
    startX: 0,
    startY: 0,
    startTime: 0,
    pendingDoubleTap: false,
    lastTapTime: 0,
    leftButtonHeld: false,
    longPressTimer: null,
    lastScrollAvg: null,
  };
}

export class TouchGestureRecogniser {
  private readonly state = touchGestureStateInitial();
  private readonly timers: TimeoutApi;

  constructor(private readonly deps: TouchGestureDeps) {
    this.timers = deps.timers ?? PAGE_TIMERS;
  }

  /** Read-only view for tests and diagnostics. */
  get snapshot(): Readonly<TouchGestureState> {
    return this.state;
  }

  /** Only call while input capture is enabled. */
  touchDown(pointerId: number, point: ClientPoint): void {
    const s = this.state;
    s.pointers.set(pointerId, point);
    this.deps.capturePointer?.(pointerId);

    if (s.pointers.size >= 2) {
      this.longPressCancel();
      this.leftButtonRelease();
      s.mode = "scrolling";
      s.pendingDoubleTap = false;
      const [first, second] = [...s.pointers.values()];
      s.lastScrollAvg = clientPointMidpoint(first, second);
      return;
    }

    if (!this.deps.mapTouch(point)) {
      s.pointers.delete(pointerId);
      this.deps.releasePointer?.(pointerId);
      return;
    }

    const now = this.deps.now();
    s.primaryId = pointerId;
    s.startX = point.x;
    s.startY = point.y;
    s.startTime = now;
    s.pendingDoubleTap = s.lastTapTime > 0 && now - s.lastTapTime <= DOUBLE_TAP_WINDOW_MS;
    s.mode = "pending";
    s.lastScrollAvg = null;
    this.longPressCancel();
    s.longPressTimer = this.timers.setTimeout(() => this.longPressFire(), LONG_PRESS_MS);
  }

  /** Only call while input capture is enabled. */
  touchMove(pointerId: number, point: ClientPoint): void {
    const s = this.state;
    if (!s.pointers.has(pointerId)) return;
    s.pointers.set(pointerId, point);

    if (s.mode === "scrolling" && s.pointers.size >= 2) {
      const [first, second] = [...s.pointers.values()];
      const midpoint = clientPointMidpoint(first, second);
      const previous = s.lastScrollAvg;
      s.lastScrollAvg = midpoint;
      if (!previous) return;
      const dx = midpoint.x - previous.x;
      const dy = midpoint.y - previous.y;
      if (Math.abs(dx) > SCROLL_DEAD_BAND_PX || Math.abs(dy) > SCROLL_DEAD_BAND_PX) {
        // The content follows the fingers: fingers moving down scroll up,
        // which is the injector's positive delta_y.
        this.deps.emit({
          kind: "mouse_wheel",
          delta_x: wheelUnits(-dx * SCROLL_GAIN),
          delta_y: wheelUnits(dy * SCROLL_GAIN),
        });
      }
      return;
    }

    if (pointerId !== s.primaryId) return;

    if (s.mode === "pending") {
      if (clientPointDistance(point, this.startPoint()) <= TOUCH_SLOP_PX) return;
      this.longPressCancel();
      if (s.pendingDoubleTap) {
        s.mode = "left_drag";
        s.pendingDoubleTap = false;
        s.lastTapTime = 0;
        const start = this.deps.mapTouch(this.startPoint());
        if (start) this.deps.emit(moveEventFrom(start));
        this.deps.emit(buttonEventFrom("left", true));
        s.leftButtonHeld = true;
      } else {
        s.mode = "hover_drag";
        s.lastTapTime = 0;
      }
      this.moveTo(point);
      return;
    }

    if (s.mode === "hover_drag" || s.mode === "left_drag") this.moveTo(point);
  }

  /** Always call, also while capture is disabled, so no pointer is left behind. */
  touchLift(pointerId: number, point: ClientPoint): void {
    const s = this.state;
    s.pointers.delete(pointerId);
    this.deps.releasePointer?.(pointerId);

    if (s.mode === "scrolling") {
      if (s.pointers.size < 2) s.lastScrollAvg = null;
      if (s.pointers.size === 0) {
        s.mode = "idle";
        s.primaryId = null;
      }
      return;
    }
    if (pointerId !== s.primaryId) return;

    this.longPressCancel();
    if (s.leftButtonHeld) {
      this.leftButtonRelease();
    } else if (
      s.mode === "pending" &&
      this.deps.now() - s.startTime <= TAP_MAX_MS &&
      clientPointDistance(point, this.startPoint()) <= TOUCH_SLOP_PX
    ) {
      const position = this.deps.mapTouch(point);
      if (position) {
        this.deps.emit(moveEventFrom(position));
        this.deps.emit(buttonEventFrom("left", true));
        this.deps.emit(buttonEventFrom("left", false));
      }
      s.lastTapTime = this.deps.now();
    }
    this.settleIdle();
  }

  /** Always call, also while capture is disabled. */
  touchCancel(pointerId: number): void {
    const s = this.state;
    s.pointers.delete(pointerId);
    this.deps.releasePointer?.(pointerId);
    this.longPressCancel();
    this.leftButtonRelease();
    if (pointerId === s.primaryId || s.pointers.size === 0) this.settleIdle();
  }

  /** Capture was switched off: nothing may stay pressed on the host. */
  captureStop(): void {
    this.longPressCancel();
    this.leftButtonRelease();
    this.settleIdle();
  }

  /** The stage goes away. */
  dispose(): void {
    this.longPressCancel();
    this.leftButtonRelease();
  }

  private longPressFire(): void {
    const s = this.state;
    s.longPressTimer = null;
    if (s.mode !== "pending") return;
    s.mode = "long_pressed";
    s.pendingDoubleTap = false;
    s.lastTapTime = 0;
    const start = this.deps.mapTouch(this.startPoint());
    if (!start) return;
    this.deps.emit(moveEventFrom(start));
    this.deps.emit(buttonEventFrom("right", true));
    this.deps.emit(buttonEventFrom("right", false));
    this.deps.vibrate?.(LONG_PRESS_VIBRATE_MS);
  }

  private moveTo(point: ClientPoint): void {
    const position = this.deps.mapTouch(point);
    if (position) this.deps.emit(moveEventFrom(position));
  }

  private startPoint(): ClientPoint {
    return { x: this.state.startX, y: this.state.startY } as ClientPoint;
  }

  private longPressCancel(): void {
    if (this.state.longPressTimer !== null) {
      this.timers.clearTimeout(this.state.longPressTimer);
      this.state.longPressTimer = null;
    }
  }

  private leftButtonRelease(): void {
    if (!this.state.leftButtonHeld) return;
    this.state.leftButtonHeld = false;
    this.deps.emit(buttonEventFrom("left", false));
  }

  private settleIdle(): void {
    const s = this.state;
    s.mode = "idle";
    s.primaryId = null;
    s.pendingDoubleTap = false;
    s.lastScrollAvg = null;
  }
}
