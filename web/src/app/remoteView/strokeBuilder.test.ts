import { describe, expect, it } from "vitest";
import type { AnnotationStroke } from "../features/featureMessages";
import { annotationStrokesAppend } from "../features/sessionFeatures";
import { clientPointFrom } from "./coordinates";
import {
  STROKE_WIDTH_PX,
  canvasPixelSize,
  strokeExtend,
  strokeFinished,
  strokeIdNew,
  strokeStart,
  strokeSurfaceRect,
  strokesDraw,
  surfaceFractionFrom,
  type StrokeCanvas,
  type SurfaceFraction,
} from "./strokeBuilder";

const stage = { left: 100, top: 50, width: 400, height: 200 };
const at = (x: number, y: number) => [x, y] as unknown as SurfaceFraction;

describe("surfaceFractionFrom", () => {
  it.each([
    ["top left corner", 100, 50, [0, 0]],
    ["centre", 300, 150, [0.5, 0.5]],
    ["bottom right corner", 500, 250, [1, 1]],
    ["beyond the left and top edges", 20, -40, [0, 0]],
    ["beyond the right edge, inside vertically", 900, 100, [1, 0.25]],
    ["below the bottom edge", 200, 400, [0.25, 1]],
  ])("maps the %s", (_label, x, y, expected) => {
    expect(surfaceFractionFrom(clientPointFrom(x, y), stage)).toEqual(expected);
  });

  it.each([
    ["no width", { ...stage, width: 0 }],
    ["no height", { ...stage, height: 0 }],
    ["a negative size", { ...stage, width: -5 }],
    ["a size that is not a number", { ...stage, height: Number.NaN }],
  ])("gives no point on a surface with %s", (_label, surface) => {
    expect(surfaceFractionFrom(clientPointFrom(200, 100), surface)).toBeNull();
  });
});

describe("strokeSurfaceRect", () => {
  const video = { left: 100, top: 60, width: 400, height: 180 };
  it.each([
    ["a picture as wide as the box fills it", { width: 400, height: 180 }, video],
    [
      "a narrower picture has bars left and right",
      { width: 90, height: 90 },
      { left: 210, top: 60, width: 180, height: 180 },
    ],
    [
      "a wider picture has bars above and below",
      { width: 800, height: 200 },
      { left: 100, top: 100, width: 400, height: 100 },
    ],
    ["a picture without a size yet gives the stage", { width: 0, height: 0 }, stage],
    ["no picture gives the stage", null, stage],
  ])("%s", (_label, picture, expected) => {
    expect(strokeSurfaceRect(stage, video, picture)).toEqual(expected);
  });

  it.each([
    ["no video element", null, stage],
    ["a collapsed video element", { ...video, height: 0 }, stage],
  ])("falls back to the stage with %s", (_label, box, expected) => {
    expect(strokeSurfaceRect(stage, box, { width: 1920, height: 1080 })).toEqual(expected);
  });

  it("has no surface when neither the picture nor the stage has a size", () => {
    expect(strokeSurfaceRect({ ...stage, width: 0 }, null, null)).toBeNull();
  });
});

describe("strokeIdNew", () => {
  it.each([
    ["the lowest random values", () => 0, "s-1700000000000-0000"],
    ["the highest random values", () => 0.999999, "s-1700000000000-zzzz"],
  ])("uses four base-36 characters from %s", (_label, random, id) => {
    expect(strokeIdNew(1_700_000_000_000, random)).toBe(id);
  });

  it("has the s-, time, four-character form with Math.random", () => {
    expect(strokeIdNew(42)).toMatch(/^s-42-[0-9a-z]{4}$/);
  });
});

describe("stroke building", () => {
  it("starts with one point in the chosen colour and the fixed width, and grows", () => {
    let stroke = strokeStart("s-1-abcd", "#22c55e", at(0.1, 0.2), true);
    expect(stroke).toEqual({
      strokeId: "s-1-abcd",
      color: "#22c55e",
      width: STROKE_WIDTH_PX,
      points: [[0.1, 0.2]],
      keep: true,
    });
    expect(STROKE_WIDTH_PX).toBe(3.5);
    stroke = strokeExtend(stroke, at(0.3, 0.4));
    expect(stroke.points).toEqual([
      [0.1, 0.2],
      [0.3, 0.4],
    ]);
  });

  it.each([
    ["a tap", 1, false],
    ["a drag of two points", 2, true],
    ["a long drag", 50, true],
  ])("keeps %s: %s", (_label, points, kept) => {
    let stroke = strokeStart("s-1-abcd", "#ef4444", at(0, 0), false);
    for (let i = 1; i < points; i += 1) stroke = strokeExtend(stroke, at(i / 100, 0));
    expect(strokeFinished(stroke) !== null).toBe(kept);
  });
});

describe("stroke limit", () => {
  const make = (n: number): AnnotationStroke => ({
    strokeId: `s-${n}`,
    color: "#ef4444",
    width: 3.5,
    points: [
      [0, 0],
      [1, 1],
    ],
  });

  it.each([
    [1, 1, "s-1"],
    [100, 100, "s-1"],
    [101, 101, "s-1"],
    [102, 101, "s-2"],
    [150, 101, "s-50"],
  ])("after %i strokes holds %i, the oldest %s", (drawn, held, oldest) => {
    let list: AnnotationStroke[] = [];
    for (let i = 1; i <= drawn; i += 1) list = annotationStrokesAppend(list, make(i));
    expect(list).toHaveLength(held);
    expect(list[0].strokeId).toBe(oldest);
    expect(list[held - 1].strokeId).toBe(`s-${drawn}`);
  });
});

describe("canvasPixelSize", () => {
  it.each([
    [400, 200, 1, { width: 400, height: 200, ratio: 1 }],
    [400, 200, 2, { width: 800, height: 400, ratio: 2 }],
    [333.3, 100.4, 1.5, { width: 500, height: 151, ratio: 1.5 }],
    [400, 200, 0, { width: 400, height: 200, ratio: 1 }],
  ])("%s×%s at ratio %s", (width, height, ratio, expected) => {
    expect(canvasPixelSize(width, height, ratio)).toEqual(expected);
  });
});

describe("strokesDraw", () => {
  function recordingCanvas() {
    const ops: string[] = [];
    const canvas: StrokeCanvas = {
      lineCap: "butt",
      lineJoin: "miter",
      lineWidth: 1,
      strokeStyle: "#000",
      setTransform: (...args) => ops.push(`transform ${args.join(",")}`),
      clearRect: (...args) => ops.push(`clear ${args.join(",")}`),
      beginPath: () => ops.push("begin"),
      moveTo: (x, y) => ops.push(`move ${x},${y}`),
      lineTo: (x, y) => ops.push(`line ${x},${y}`),
      stroke: () => ops.push(`stroke ${canvas.strokeStyle} ${canvas.lineWidth} ${canvas.lineCap} ${canvas.lineJoin}`),
    };
    return { canvas, ops };
  }

  it("scales by the pixel ratio, skips one-point strokes and draws the one in progress last", () => {
    const { canvas, ops } = recordingCanvas();
    const done: AnnotationStroke = {
      strokeId: "a",
      color: "#38bdf8",
      width: 3.5,
      points: [
        [0, 0],
        [0.5, 1],
      ],
    };
    const dot: AnnotationStroke = { strokeId: "b", color: "#f8fafc", width: 3.5, points: [[0.2, 0.2]] };
    const drawing: AnnotationStroke = {
      strokeId: "c",
      color: "#ef4444",
      width: 3.5,
      points: [
        [1, 0],
        [0.25, 0.5],
        [0, 1],
      ],
    };
    strokesDraw(
      canvas,
      { width: 400, height: 200 },
      2,
      { left: 0, top: 0, width: 400, height: 200 },
      [done, dot],
      drawing,
    );
    expect(ops).toEqual([
      "transform 2,0,0,2,0,0",
      "clear 0,0,400,200",
      "begin",
      "move 0,0",
      "line 200,200",
      "stroke #38bdf8 3.5 round round",
      "begin",
      "move 400,0",
      "line 100,100",
      "line 0,200",
      "stroke #ef4444 3.5 round round",
    ]);
  });

  it("places points through a surface that lies inside the canvas, and clears the whole canvas", () => {
    const { canvas, ops } = recordingCanvas();
    const stroke: AnnotationStroke = {
      strokeId: "a",
      color: "#22c55e",
      width: 3.5,
      points: [
        [0, 0],
        [0.5, 0.25],
        [1, 1],
      ],
    };
    strokesDraw(
      canvas,
      { width: 400, height: 200 },
      1,
      { left: 100, top: 20, width: 200, height: 160 },
      [stroke],
      null,
    );
    expect(ops).toEqual([
      "transform 1,0,0,1,0,0",
      "clear 0,0,400,200",
      "begin",
      "move 100,20",
      "line 200,60",
      "line 300,180",
      "stroke #22c55e 3.5 round round",
    ]);
  });
});
