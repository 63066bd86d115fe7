// Mouse, pen, wheel and keyboard actions on the video stage turned into the
// input records the host injects. No DOM here: the stage component reads the
// browser events and hands over plain values.

import type { ButtonKind, InputEvent, SessionPermissions, SessionRole } from "../../shared/types";
import type { PictureFraction } from "./coordinates";

/** Capture runs only for a viewer that may control and has not chosen view-only. */
export function inputCaptureEnabled(
  role: SessionRole,
  permissions: SessionPermissions,
  localViewOnly: boolean,
): boolean {
  return role === "viewer" && permissions.allow_control && !localViewOnly;
}

const BUTTONS_BY_NUMBER: readonly ButtonKind[] = ["left", "middle", "right", "back", "forward"];

/** `PointerEvent.button` to the injector's names; unknown buttons produce nothing. */
export function buttonKindFromNumber(button: number): ButtonKind | null {
  return Number.isInteger(button) ? (BUTTONS_BY_NUMBER[button] ?? null) : null;
}

export function moveEventFrom(position: PictureFraction): InputEvent {
  return { kind: "mouse_move", x: position.x, y: position.y };
}

export function buttonEventFrom(button: ButtonKind, pressed: boolean): InputEvent {
  return { kind: "mouse_button", button, pressed };
}

/** The most wheel units one event carries: 100 detents of 120, as much as the host turns per event. */
export const MAX_WHEEL_DELTA = 100 * 120;

/** Whole wheel units within ±MAX_WHEEL_DELTA; anything not finite is no turn at all. */
export function wheelUnits(delta: number): number {
  if (!Number.isFinite(delta)) return 0;
  // `+ 0` turns a rounded -0 into 0 so the wire never carries "-0".
  return Math.min(MAX_WHEEL_DELTA, Math.max(-MAX_WHEEL_DELTA, Math.round(delta))) + 0;
}

/** Integer wheel units; the injector's positive vertical delta scrolls up, the browser's scrolls down. */
export function wheelEventFrom(deltaX: number, deltaY: number): InputEvent {
  return { kind: "mouse_wheel", delta_x: wheelUnits(deltaX), delta_y: wheelUnits(-deltaY) };
}

export function keyEventFrom(code: string, pressed: boolean): InputEvent {
  return { kind: "key", code, pressed };
}

export interface MousePressOutcome {
  /** Events to send, in order. */
  readonly events: InputEvent[];
  /** The press lies on the picture: the stage takes the keyboard focus. */
  readonly focus: boolean;
  /** A button went down: capture the pointer so its release reaches the stage. */
  readonly capture: boolean;
}

interface HeldButton {
  readonly pointerId: number;
  readonly button: ButtonKind;
}

/**
 * Tracks the one mouse or pen button held down on the stage so that its
 * release always reaches the host, even when the pointer left the picture.
 */
export class MouseButtonTracker {
  private held: HeldButton | null = null;

  get heldButton(): ButtonKind | null {
    return this.held?.button ?? null;
  }

  /** `position` is null when the press lies outside the picture. */
  press(pointerId: number, buttonNumber: number, position: PictureFraction | null): MousePressOutcome {
    if (!position) return { events: [], focus: false, capture: false };
    const button = buttonKindFromNumber(buttonNumber);
    if (!button) return { events: [], focus: true, capture: false };
    // A second pointer pressing while one button is held would leave one of
    // the two presses without a release on the host; keep the first.
    if (this.held) return { events: [], focus: true, capture: false };
    this.held = { pointerId, button };
    return { events: [moveEventFrom(position), buttonEventFrom(button, true)], focus: true, capture: true };
  }

  /** Moves outside the picture send nothing, also while a button is held. */
  move(position: PictureFraction | null): InputEvent[] {
    return position ? [moveEventFrom(position)] : [];
  }

  /** Release or cancel of a pointer; only the pointer holding the button matters. */
  release(pointerId: number): InputEvent[] {
    if (!this.held || this.held.pointerId !== pointerId) return [];
    const { button } = this.held;
    this.held = null;
    return [buttonEventFrom(button, false)];
  }

  /** Capture stopped: let go of whatever is held. */
  releaseAll(): InputEvent[] {
    if (!this.held) return [];
    return this.release(this.held.pointerId);
  }

  isHeldBy(pointerId: number): boolean {
    return this.held?.pointerId === pointerId;
  }
}

/**
 * Keys the host has seen go down and not yet up. When the stage loses the
 * focus or capture stops, their key-ups would never be sent, leaving them
 * stuck down on the host; the stage releases them itself instead.
 */
export class KeyPressTracker {
  private readonly down = new Set<string>();

  /** The event to send for a key-down or key-up of `code`; empty codes (unidentified keys) send nothing. */
  key(code: string, pressed: boolean): InputEvent[] {
    if (!code) return [];
    if (pressed) this.down.add(code);
    else this.down.delete(code);
    return [keyEventFrom(code, pressed)];
  }

  isDown(code: string): boolean {
    return this.down.has(code);
  }

  releaseAll(): InputEvent[] {
    const events = [...this.down].map((code) => keyEventFrom(code, false));
    this.down.clear();
    return events;
  }
}
