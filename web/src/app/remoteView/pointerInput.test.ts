import { describe, expect, it } from "vitest";
import { NO_PERMISSIONS } from "../../shared/types";
import { pictureFractionFrom } from "./coordinates";
import {
  KeyPressTracker,
  MouseButtonTracker,
  buttonKindFromNumber,
  inputCaptureEnabled,
  keyEventFrom,
  wheelEventFrom,
} from "./pointerInput";

const control = { ...NO_PERMISSIONS, allow_control: true };

describe("inputCaptureEnabled", () => {
  it.each([
    ["viewer", control, false, true],
    ["viewer", control, true, false],
    ["viewer", NO_PERMISSIONS, false, false],
    ["host", control, false, false],
  ] as const)("role %s, permissions %o, view-only %s → %s", (role, permissions, viewOnly, expected) => {
    expect(inputCaptureEnabled(role, permissions, viewOnly)).toBe(expected);
  });
});

describe("buttonKindFromNumber", () => {
  it.each([
    [0, "left"],
    [1, "middle"],
    [2, "right"],
    [3, "back"],
    [4, "forward"],
    [5, null],
    [-1, null],
    [0.5, null],
  ])("%d → %s", (button, expected) => {
    expect(buttonKindFromNumber(button)).toBe(expected);
  });
});

describe("wheelEventFrom", () => {
  it.each([
    [0, 100, 0, -100],
    [0, -120, 0, 120],
    [12.6, 0, 13, 0],
    [-0.4, 0.4, 0, 0],
    // A page scrolled by millions of pixels at once still sends at most 100 detents.
    [1e9, -1e9, 12000, 12000],
    [-12001, 12001, -12000, -12000],
    [Infinity, NaN, 0, 0],
  ])("deltas (%d, %d) → (%d, %d)", (dx, dy, expectedX, expectedY) => {
    const event = wheelEventFrom(dx, dy);
    expect(event).toEqual({ kind: "mouse_wheel", delta_x: expectedX, delta_y: expectedY });
    // A rounded -0 would otherwise differ from the 0 the host expects.
    if (event.kind === "mouse_wheel") {
      expect(Object.is(event.delta_x, -0)).toBe(false);
      expect(Object.is(event.delta_y, -0)).toBe(false);
    }
  });
});

describe("keyEventFrom", () => {
  it("carries the physical code only", () => {
    expect(keyEventFrom("ShiftLeft", true)).toEqual({ kind: "key", code: "ShiftLeft", pressed: true });
  });
});

describe("MouseButtonTracker", () => {
  const inside = pictureFractionFrom(0.25, 0.75);

  it("sends nothing and does not focus for a press beside the picture", () => {
    const tracker = new MouseButtonTracker();
    expect(tracker.press(1, 0, null)).toEqual({ events: [], focus: false, capture: false });
    expect(tracker.release(1)).toEqual([]);
  });

  it("moves before pressing, captures, and releases without a move", () => {
    const tracker = new MouseButtonTracker();
    expect(tracker.press(7, 2, inside)).toEqual({
      events: [
        { kind: "mouse_move", x: 0.25, y: 0.75 },
        { kind: "mouse_button", button: "right", pressed: true },
      ],
      focus: true,
      capture: true,
    });
    expect(tracker.heldButton).toBe("right");
    expect(tracker.release(7)).toEqual([{ kind: "mouse_button", button: "right", pressed: false }]);
    expect(tracker.release(7)).toEqual([]);
  });

  it("focuses but sends nothing for an unknown button", () => {
    const tracker = new MouseButtonTracker();
    expect(tracker.press(1, 6, inside)).toEqual({ events: [], focus: true, capture: false });
    expect(tracker.heldButton).toBeNull();
  });

  it("drops moves outside the picture while a button is held, and still releases it", () => {
    const tracker = new MouseButtonTracker();
    tracker.press(1, 0, inside);
    expect(tracker.move(null)).toEqual([]);
    expect(tracker.move(pictureFractionFrom(0.3, 0.3))).toEqual([{ kind: "mouse_move", x: 0.3, y: 0.3 }]);
    expect(tracker.release(2)).toEqual([]);
    expect(tracker.release(1)).toEqual([{ kind: "mouse_button", button: "left", pressed: false }]);
  });

  it("keeps the first held button when another pointer presses", () => {
    const tracker = new MouseButtonTracker();
    tracker.press(1, 0, inside);
    expect(tracker.press(2, 2, inside)).toEqual({ events: [], focus: true, capture: false });
    expect(tracker.releaseAll()).toEqual([{ kind: "mouse_button", button: "left", pressed: false }]);
    expect(tracker.releaseAll()).toEqual([]);
  });
});

describe("KeyPressTracker", () => {
  it("sends every key event and releases what is still down", () => {
    const keys = new KeyPressTracker();
    expect(keys.key("ShiftLeft", true)).toEqual([{ kind: "key", code: "ShiftLeft", pressed: true }]);
    expect(keys.key("KeyA", true)).toEqual([{ kind: "key", code: "KeyA", pressed: true }]);
    expect(keys.key("KeyA", true)).toEqual([{ kind: "key", code: "KeyA", pressed: true }]);
    expect(keys.key("KeyA", false)).toEqual([{ kind: "key", code: "KeyA", pressed: false }]);
    expect(keys.releaseAll()).toEqual([{ kind: "key", code: "ShiftLeft", pressed: false }]);
    expect(keys.releaseAll()).toEqual([]);
  });

  it("sends a key-up whose key-down it never saw and ignores unidentified keys", () => {
    const keys = new KeyPressTracker();
    expect(keys.key("KeyB", false)).toEqual([{ kind: "key", code: "KeyB", pressed: false }]);
    expect(keys.key("", true)).toEqual([]);
    expect(keys.releaseAll()).toEqual([]);
  });
});
