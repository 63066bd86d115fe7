import { describe, expect, it } from "vitest";
import type { DisplayInfo } from "../shared/types";
import { desktopBoundsOf, desktopFractionOf, desktopInputEventOf, sharedRegionOf } from "./desktopMapping";
import { pictureFractionFrom } from "./remoteView/coordinates";

const display = (index: number, left: number, top: number, width: number, height: number): DisplayInfo => ({
  index,
  name: `DISPLAY${index + 1}`,
  width,
  height,
  left,
  top,
  is_primary: left === 0 && top === 0,
});

// Positions as list_displays reports them: the primary's corner is the origin.
const LAYOUTS = {
  rightOfPrimary: [display(0, 0, 0, 1920, 1080), display(1, 1920, 0, 1920, 1080)],
  leftOfPrimary: [display(0, 0, 0, 1920, 1080), display(1, -1280, 0, 1280, 1024)],
  abovePrimary: [display(0, 0, 0, 1920, 1080), display(1, 0, -1080, 1920, 1080)],
  offsetAndLarger: [display(0, 0, 0, 2560, 1440), display(1, 2560, 360, 1920, 1080)],
};

describe("desktopFractionOf over two-monitor layouts", () => {
  it.each([
    ["right of the primary, sharing the second", "rightOfPrimary", 1, [0.5, 0.5], [0.75, 0.5]],
    ["right of the primary, sharing the primary", "rightOfPrimary", 0, [1, 1], [0.5, 1]],
    ["left of the primary, sharing the primary", "leftOfPrimary", 0, [0, 0], [0.4, 0]],
    ["left of the primary, sharing the left one", "leftOfPrimary", 1, [1, 1], [0.4, 1024 / 1080]],
    ["above the primary, sharing the primary", "abovePrimary", 0, [0.5, 0.5], [0.5, 0.75]],
    ["above the primary, sharing the upper one", "abovePrimary", 1, [0.5, 0.5], [0.5, 0.25]],
    ["offset and of another size, sharing the smaller", "offsetAndLarger", 1, [0, 0], [2560 / 4480, 0.25]],
    ["offset and of another size, sharing the larger", "offsetAndLarger", 0, [1, 1], [2560 / 4480, 1]],
  ] as const)("%s", (_label, layout, sharedIndex, [px, py], [dx, dy]) => {
    const displays = LAYOUTS[layout];
    const shared = displays[sharedIndex]!;
    const region = sharedRegionOf(displays, { width: shared.width, height: shared.height }, sharedIndex);
    expect(region?.shared).toBe(shared);
    const point = desktopFractionOf(pictureFractionFrom(px, py), region);
    expect(point.x).toBeCloseTo(dx, 12);
    expect(point.y).toBeCloseTo(dy, 12);
  });

  it.each(Object.entries(LAYOUTS))("is the identity when the whole desktop is shared (%s)", (_name, displays) => {
    const desktop = desktopBoundsOf(displays)!;
    const region = sharedRegionOf(displays, { width: desktop.width, height: desktop.height }, 1);
    expect(region?.shared).toBeNull();
    expect(desktopFractionOf(pictureFractionFrom(0.3, 0.7), region)).toEqual({ x: 0.3, y: 0.7 });
  });

  it("is the identity without a display list or with one display", () => {
    expect(desktopFractionOf(pictureFractionFrom(0.3, 0.7), sharedRegionOf([], null, 0))).toEqual({ x: 0.3, y: 0.7 });
    const single = [display(0, 0, 0, 1920, 1080)];
    expect(sharedRegionOf(single, { width: 1280, height: 720 }, 0)?.shared).toBeNull();
  });
});

describe("sharedRegionOf", () => {
  const twins = LAYOUTS.rightOfPrimary;
  it.each([
    ["an unknown capture size takes the active display", twins, null, 1, 1],
    ["twins of one size take the active display", twins, { width: 1920, height: 1080 }, 1, 1],
    [
      "a size only one display has takes it, whatever is active",
      LAYOUTS.leftOfPrimary,
      { width: 1280, height: 1024 },
      0,
      1,
    ],
    ["a scaled capture is matched by shape", LAYOUTS.leftOfPrimary, { width: 640, height: 512 }, 0, 1],
    ["a scaled whole desktop is the whole desktop", twins, { width: 1920, height: 540 }, 0, null],
    ["a shape nothing has falls back to the active display", twins, { width: 1000, height: 1000 }, 0, 0],
  ] as const)("%s", (_label, displays, capture, active, expected) => {
    const region = sharedRegionOf(displays, capture, active);
    expect(region?.shared?.index ?? null).toBe(expected);
  });
});

describe("desktopInputEventOf", () => {
  it("moves pointer positions and passes every other event unchanged", () => {
    const region = sharedRegionOf(LAYOUTS.rightOfPrimary, { width: 1920, height: 1080 }, 1);
    expect(desktopInputEventOf({ kind: "mouse_move", x: 0, y: 1 }, region)).toEqual({
      kind: "mouse_move",
      x: 0.5,
      y: 1,
    });
    const others = [
      { kind: "mouse_button", button: "left", pressed: true },
      { kind: "mouse_wheel", delta_x: 0, delta_y: -120 },
      { kind: "key", code: "KeyA", pressed: false },
    ] as const;
    for (const event of others) expect(desktopInputEventOf(event, region)).toBe(event);
  });
});
