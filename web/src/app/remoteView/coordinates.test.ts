import { describe, expect, it } from "vitest";
import {
  clientPointFrom,
  pictureFractionFromMouse,
  pictureFractionFromTouch,
  pictureFractionFrom,
  pictureRectInBox,
  type ClientPoint,
  type ClientRect,
  type PictureFraction,
} from "./coordinates";

const squareBox: ClientRect = { left: 0, top: 0, width: 1000, height: 1000 };
const fullHd = { width: 1920, height: 1080 };
// 1000 / (1920 / 1080) = 562.5 px high, centred: 218.75 px bands above and below.
const pictureTop = 218.75;

describe("pictureRectInBox", () => {
  it("letterboxes a wide picture in a square box", () => {
    expect(pictureRectInBox(squareBox, fullHd)).toEqual({ left: 0, top: pictureTop, width: 1000, height: 562.5 });
  });

  it("pillarboxes a picture in a box wider than its ratio", () => {
    const rect = pictureRectInBox({ left: 10, top: 20, width: 2000, height: 540 }, fullHd);
    expect(rect).toEqual({ left: 10 + (2000 - 960) / 2, top: 20, width: 960, height: 540 });
  });

  it.each([
    ["no size yet", null],
    ["zero size before the first frame", { width: 0, height: 0 }],
  ])("takes the whole box when the picture has %s", (_label, picture) => {
    expect(pictureRectInBox({ left: 5, top: 6, width: 300, height: 200 }, picture)).toEqual({
      left: 5,
      top: 6,
      width: 300,
      height: 200,
    });
  });

  it.each([
    { left: 0, top: 0, width: 0, height: 100 },
    { left: 0, top: 0, width: 100, height: 0 },
  ])("maps nothing for a collapsed box %o", (box) => {
    expect(pictureRectInBox(box, fullHd)).toBeNull();
    expect(pictureFractionFromMouse(clientPointFrom(0, 0), box, fullHd)).toBeNull();
    expect(pictureFractionFromTouch(clientPointFrom(0, 0), box, fullHd)).toBeNull();
  });
});

describe("pictureFractionFromMouse", () => {
  it.each([
    ["top-left corner of the picture", 0, pictureTop, { x: 0, y: 0 }],
    ["centre", 500, 500, { x: 0.5, y: 0.5 }],
    ["bottom-right corner", 1000, pictureTop + 562.5, { x: 1, y: 1 }],
  ])("maps the %s", (_label, x, y, expected) => {
    const fraction = pictureFractionFromMouse(clientPointFrom(x, y), squareBox, fullHd);
    expect(fraction?.x).toBeCloseTo(expected.x, 9);
    expect(fraction?.y).toBeCloseTo(expected.y, 9);
  });

  it.each([
    ["10 px below the box top (in the band)", 500, 10],
    ["just above the picture", 500, pictureTop - 0.5],
    ["just below the picture", 500, pictureTop + 563],
    ["left of the box", -1, 500],
    ["right of the box", 1000.5, 500],
  ])("maps nothing %s", (_label, x, y) => {
    expect(pictureFractionFromMouse(clientPointFrom(x, y), squareBox, fullHd)).toBeNull();
  });

  it("maps nothing in the side band of a pillarboxed picture", () => {
    const box = { left: 0, top: 0, width: 2000, height: 540 };
    expect(pictureFractionFromMouse(clientPointFrom(100, 270), box, fullHd)).toBeNull();
    expect(pictureFractionFromMouse(clientPointFrom(1000, 270), box, fullHd)).toEqual({ x: 0.5, y: 0.5 });
  });
});

describe("pictureFractionFromTouch", () => {
  it("puts the pointer 48 px above the finger", () => {
    const fraction = pictureFractionFromTouch(clientPointFrom(500, pictureTop + 48 + 281.25), squareBox, fullHd);
    expect(fraction).toEqual({ x: 0.5, y: 0.5 });
  });

  it.each([
    ["20 px below the picture's top edge", pictureTop + 20],
    ["exactly 48 px below the top edge", pictureTop + 48],
    ["in the band above the picture", 10],
  ])("reaches the top edge from %s", (_label, y) => {
    expect(pictureFractionFromTouch(clientPointFrom(250, y), squareBox, fullHd)).toEqual({ x: 0.25, y: 0 });
  });

  it("still maps a touch on the bottom edge of the picture", () => {
    const fraction = pictureFractionFromTouch(clientPointFrom(0, pictureTop + 562.5), squareBox, fullHd);
    expect(fraction?.x).toBe(0);
    expect(fraction?.y).toBeCloseTo((562.5 - 48) / 562.5, 9);
  });

  it.each([
    ["below the picture", 500, pictureTop + 563],
    ["left of the picture", -0.1, 500],
    ["right of the picture", 1001, 500],
  ])("maps nothing %s", (_label, x, y) => {
    expect(pictureFractionFromTouch(clientPointFrom(x, y), squareBox, fullHd)).toBeNull();
  });
});

describe("coordinate spaces", () => {
  it("cannot be mixed up at compile time", () => {
    const pixels = clientPointFrom(500, 500);
    const fraction = pictureFractionFrom(0.5, 0.5);
    // @ts-expect-error a client pixel position is not a fraction of the picture
    const wrongFraction: PictureFraction = pixels;
    // @ts-expect-error a fraction of the picture is not a client pixel position
    const wrongPixels: ClientPoint = fraction;
    // @ts-expect-error a bare object is neither
    pictureFractionFromMouse({ x: 1, y: 2 }, squareBox, fullHd);
    expect([wrongFraction, wrongPixels]).toEqual([pixels, fraction]);
  });
});
