import { describe, expect, it } from "vitest";
import type { DisplayInfo } from "../../shared/types";
import { sharedRegionOf } from "../desktopMapping";
import { desktopStrokeOf, NATIVE_STROKE_POINTS_MAX, thinnedPoints } from "./hostAnnotations";

const monitor = (index: number, left: number, width = 1920, height = 1080): DisplayInfo => ({
  index,
  name: `DISPLAY${index + 1}`,
  width,
  height,
  left,
  top: 0,
  is_primary: left === 0,
});

describe("thinnedPoints", () => {
  const numbers = (count: number) => Array.from({ length: count }, (_, i) => i);

  it.each([
    [2, 2048, [0, 1]],
    [2048, 2048, numbers(2048)],
    [5, 3, [0, 2, 4]],
    [10, 4, [0, 3, 6, 9]],
    [7, 2, [0, 6]],
  ])("keeps %i points within %i, ends included", (count, max, expected) => {
    expect(thinnedPoints(numbers(count), max)).toEqual(expected);
  });

  it("brings a long stroke within the native bound and keeps its ends", () => {
    const thinned = thinnedPoints(numbers(10_000));
    expect(thinned).toHaveLength(NATIVE_STROKE_POINTS_MAX);
    expect(thinned[0]).toBe(0);
    expect(thinned.at(-1)).toBe(9_999);
    expect(new Set(thinned).size).toBe(NATIVE_STROKE_POINTS_MAX);
  });
});

describe("desktopStrokeOf", () => {
  const stroke = {
    strokeId: "s-1",
    color: "#22c55e",
    width: 3.5,
    points: [
      [0, 0.5],
      [0.5, 0.5],
      [1, 1],
    ] as const,
  };

  it("places the stroke on the shared one of two displays, as the pointer is placed", () => {
    const displays = [monitor(0, 0), monitor(1, 1920)];
    const region = sharedRegionOf(displays, { width: 1920, height: 1080 }, 1);
    expect(desktopStrokeOf(stroke, region)).toEqual({
      color: "#22c55e",
      width: 3.5,
      points: [
        { x: 0.5, y: 0.5 },
        { x: 0.75, y: 0.5 },
        { x: 1, y: 1 },
      ],
      keep: false,
    });
  });

  it("maps onto the whole desktop when it is shared whole, and keeps Keep", () => {
    const displays = [monitor(0, 0), monitor(1, 1920)];
    const region = sharedRegionOf(displays, { width: 3840, height: 1080 }, 0);
    const placed = desktopStrokeOf({ ...stroke, keep: true }, region);
    expect(placed.points).toEqual([
      { x: 0, y: 0.5 },
      { x: 0.5, y: 0.5 },
      { x: 1, y: 1 },
    ]);
    expect(placed.keep).toBe(true);
  });
});
