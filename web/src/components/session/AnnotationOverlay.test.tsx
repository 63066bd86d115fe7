// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NO_PERMISSIONS, type InputEvent } from "../../shared/types";
import type { AnnotationStroke } from "../../app/features/featureMessages";
import { annotationStrokesAppend } from "../../app/features/sessionFeatures";
import { STROKE_PALETTE } from "../../app/remoteView/strokeBuilder";
import { AnnotationOverlay } from "./AnnotationOverlay";
import { RemoteStage } from "./RemoteStage";
import { domRectOf, type LayoutBox } from "./testSupport";

type Box = LayoutBox;
/** Where the stage (and the canvas over it) and the video element lie, and the picture's size. */
type Layout = { stage: Box; video: Box; picture: { width: number; height: number } };

// Unless a test says otherwise the stage, canvas and video lie at 0,0 with 1000 x 500; the picture fills them.
const BOX = { left: 0, top: 0, width: 1000, height: 500 };
let layout: Layout;
let restores: (() => void)[] = [];
/** What the last redraw did: canvas size, transforms, strokes and the points it drew through. */
let drawn: { width: number; height: number; transforms: number[][]; lines: number; points: [number, number][] };

beforeEach(() => {
  layout = { stage: BOX, video: BOX, picture: { width: 1000, height: 500 } };
  const spies = [
    vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockImplementation(() => domRectOf(layout.stage)),
    vi.spyOn(HTMLVideoElement.prototype, "getBoundingClientRect").mockImplementation(() => domRectOf(layout.video)),
    vi.spyOn(HTMLVideoElement.prototype, "videoWidth", "get").mockImplementation(() => layout.picture.width),
    vi.spyOn(HTMLVideoElement.prototype, "videoHeight", "get").mockImplementation(() => layout.picture.height),
  ];
  drawn = { width: 0, height: 0, transforms: [], lines: 0, points: [] };
  const context = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
    this: HTMLCanvasElement,
  ) {
    drawn.width = this.width;
    drawn.height = this.height;
    drawn.lines = 0;
    drawn.points = [];
    return {
      setTransform: (...args: number[]) => drawn.transforms.push(args),
      clearRect: () => undefined,
      beginPath: () => undefined,
      moveTo: (x: number, y: number) => drawn.points.push([x, y]),
      lineTo: (x: number, y: number) => drawn.points.push([x, y]),
      stroke: () => (drawn.lines += 1),
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  restores = [...spies, context].map((spy) => () => spy.mockRestore());
});
afterEach(() => {
  cleanup();
  for (const restore of restores) restore();
});

const mouse = (clientX: number, clientY: number, extra: Record<string, unknown> = {}) => ({
  pointerType: "mouse",
  pointerId: 1,
  button: 0,
  buttons: 1,
  clientX,
  clientY,
  ...extra,
});

/** The stage with the overlay inside it, wired like the session screen and controller. */
function Harness(props: {
  sent: InputEvent[];
  initialStrokes?: AnnotationStroke[];
  onAdd: (s: AnnotationStroke) => void;
}) {
  const [drawingOn, setDrawingOn] = useState(true);
  const [strokes, setStrokes] = useState<AnnotationStroke[]>(props.initialStrokes ?? []);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  return (
    <>
      <button type="button" onClick={() => setDrawingOn((on) => !on)}>
        Draw
      </button>
      <RemoteStage
        role="viewer"
        permissions={{ ...NO_PERMISSIONS, allow_control: true }}
        localViewOnly={false}
        keyboardMode="physical"
        remoteStream={null}
        fullscreen={false}
        drawingOn={drawingOn}
        videoRef={videoRef}
        onInputEvent={(event) => props.sent.push(event)}
        onStageTouch={() => undefined}
      >
        <AnnotationOverlay
          active={drawingOn}
          strokes={strokes}
          videoRef={videoRef}
          onAddStroke={(stroke) => {
            props.onAdd(stroke);
            setStrokes((list) => annotationStrokesAppend(list, stroke));
          }}
          onClearAll={() => setStrokes([])}
          onDone={() => setDrawingOn(false)}
        />
      </RemoteStage>
    </>
  );
}

function setup(initialStrokes?: AnnotationStroke[]) {
  const sent: InputEvent[] = [];
  const onAdd = vi.fn();
  const view = render(<Harness sent={sent} onAdd={onAdd} initialStrokes={initialStrokes} />);
  const canvas = () => view.container.querySelector("canvas.annotation-canvas") as HTMLCanvasElement | null;
  const stage = view.container.querySelector(".video-stage") as HTMLDivElement;
  const drag = (points: [number, number][]) => {
    const [first, ...rest] = points;
    fireEvent.pointerDown(canvas()!, mouse(...first));
    for (const point of rest) fireEvent.pointerMove(canvas()!, mouse(...point));
    fireEvent.pointerUp(canvas()!, mouse(...(rest.at(-1) ?? first), { buttons: 0 }));
  };
  return { sent, onAdd, view, canvas, stage, drag };
}

const line = (n: number): AnnotationStroke => ({
  strokeId: `s-${n}`,
  color: "#ef4444",
  width: 3.5,
  points: [
    [0, 0],
    [1, 1],
  ],
});

describe("AnnotationOverlay", () => {
  it("renders nothing while off with no strokes", () => {
    const { container } = render(
      <AnnotationOverlay
        active={false}
        strokes={[]}
        videoRef={{ current: null }}
        onAddStroke={vi.fn()}
        onClearAll={vi.fn()}
        onDone={vi.fn()}
      />,
    );
    expect(container.innerHTML).toBe("");
  });

  it("takes a drag as a stroke in fractions of the picture; nothing reaches the host", () => {
    const { sent, onAdd, canvas, drag } = setup();
    expect(canvas()!.className).toBe("annotation-canvas annotation-active");
    drag([
      [100, 100],
      [500, 250],
      [1200, -30],
    ]);
    expect(onAdd).toHaveBeenCalledTimes(1);
    const stroke: AnnotationStroke = onAdd.mock.calls[0][0];
    expect(stroke.strokeId).toMatch(/^s-\d+-[0-9a-z]{4}$/);
    expect(stroke).toMatchObject({
      color: STROKE_PALETTE[0],
      width: 3.5,
      points: [
        [0.1, 0.2],
        [0.5, 0.5],
        [1, 0],
      ],
    });
    expect(sent.filter((event) => event.kind !== "mouse_move")).toEqual([]);
  });

  // The canvas covers the stage at 0,0, so drawn positions are client positions.
  it.each<[string, Partial<Layout>, [number, number][], [number, number][], [number, number][]]>([
    [
      "a picture narrower than the stage, bars left and right",
      { picture: { width: 500, height: 500 } },
      [
        [250, 0],
        [500, 250],
        [750, 500],
      ],
      [
        [0, 0],
        [0.5, 0.5],
        [1, 1],
      ],
      [
        [250, 0],
        [500, 250],
        [750, 500],
      ],
    ],
    [
      "a picture wider than the stage, bars above and below",
      { picture: { width: 2000, height: 500 } },
      [
        [0, 125],
        [500, 250],
        [1000, 375],
      ],
      [
        [0, 0],
        [0.5, 0.5],
        [1, 1],
      ],
      [
        [0, 125],
        [500, 250],
        [1000, 375],
      ],
    ],
    [
      "a video element shorter than the stage it is centred in",
      { stage: { ...BOX, height: 600 }, video: { ...BOX, top: 50 } },
      [
        [0, 50],
        [250, 175],
        [1000, 550],
      ],
      [
        [0, 0],
        [0.25, 0.25],
        [1, 1],
      ],
      [
        [0, 50],
        [250, 175],
        [1000, 550],
      ],
    ],
    [
      "presses on the bars, which land on the picture's nearest edge",
      { picture: { width: 500, height: 500 } },
      [
        [100, 250],
        [900, 100],
        [1200, 600],
      ],
      [
        [0, 0.5],
        [1, 0.2],
        [1, 1],
      ],
      [
        [250, 250],
        [750, 100],
        [750, 500],
      ],
    ],
    [
      "a picture without a size yet, which leaves the whole stage",
      { video: { ...BOX, top: 50, height: 400 }, picture: { width: 0, height: 0 } },
      [
        [100, 100],
        [500, 250],
      ],
      [
        [0.1, 0.2],
        [0.5, 0.5],
      ],
      [
        [100, 100],
        [500, 250],
      ],
    ],
  ])("takes and draws the points of %s", (_label, change, pressed, points, drawnAt) => {
    layout = { ...layout, ...change };
    const { onAdd, drag } = setup();
    drag(pressed);
    expect(onAdd.mock.calls[0][0].points).toEqual(points);
    expect(drawn.points).toEqual(drawnAt);
  });

  // A 2000 x 1000 picture shown at half size; the drag starts on its pixel 500,250 and ends on 1500,750.
  it.each<[string, Partial<Layout>, "window" | "video", [number, number][]]>([
    [
      "the window grows taller: bars above and below",
      { stage: { ...BOX, height: 800 }, video: { ...BOX, height: 800 } },
      "window",
      [
        [250, 275],
        [750, 525],
      ],
    ],
    [
      "the window narrows: the picture shrinks, bars above and below",
      { stage: { ...BOX, width: 600 }, video: { ...BOX, width: 600 } },
      "window",
      [
        [150, 175],
        [450, 325],
      ],
    ],
    [
      "the window widens: bars left and right",
      { stage: { ...BOX, width: 1600, height: 400 }, video: { ...BOX, width: 1600, height: 400 } },
      "window",
      [
        [600, 100],
        [1000, 300],
      ],
    ],
    [
      "the picture becomes square in the same stage",
      { picture: { width: 1000, height: 1000 } },
      "video",
      [
        [375, 125],
        [625, 375],
      ],
    ],
  ])("redraws a stroke on the same picture pixels when %s", (_label, change, trigger, expected) => {
    layout = { ...layout, picture: { width: 2000, height: 1000 } };
    const { view, drag } = setup();
    drag([
      [250, 125],
      [750, 375],
    ]);
    expect(drawn.points).toEqual([
      [250, 125],
      [750, 375],
    ]);
    act(() => {
      layout = { ...layout, ...change };
      const target = trigger === "window" ? window : view.container.querySelector("video")!;
      target.dispatchEvent(new Event("resize"));
    });
    expect(drawn.points).toEqual(expected);
  });

  it("moves strokes drawn before the first frame onto the picture once it has a size", () => {
    layout = { ...layout, picture: { width: 0, height: 0 } };
    const { view } = setup([line(1)]);
    expect(drawn.points).toEqual([
      [0, 0],
      [1000, 500],
    ]);
    act(() => {
      layout = { ...layout, picture: { width: 500, height: 500 } };
      view.container.querySelector("video")!.dispatchEvent(new Event("resize"));
    });
    expect(drawn.points).toEqual([
      [250, 0],
      [750, 500],
    ]);
  });

  it("adds no stroke for a tap, and drops a cancelled one", () => {
    const { onAdd, canvas, drag } = setup();
    drag([[300, 300]]);
    fireEvent.pointerDown(canvas()!, mouse(10, 10));
    fireEvent.pointerMove(canvas()!, mouse(20, 20));
    fireEvent.pointerCancel(canvas()!, mouse(20, 20));
    fireEvent.pointerUp(canvas()!, mouse(20, 20));
    expect(onAdd).not.toHaveBeenCalled();
  });

  it("draws in the chosen colour, kept after Done and back on", () => {
    const { onAdd, drag } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Select color #22c55e" }));
    expect(screen.getByRole("button", { name: "Select color #22c55e" }).className).toBe(
      "color-swatch color-swatch-active",
    );
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "Draw" }));
    drag([
      [0, 0],
      [10, 10],
    ]);
    expect(onAdd.mock.calls[0][0].color).toBe("#22c55e");
  });

  it("marks strokes to stay on the host's screen only while Keep is on, which lasts past Done", () => {
    const { onAdd, drag } = setup();
    const keep = () => screen.getByRole("button", { name: "Keep" });
    expect(keep().getAttribute("aria-pressed")).toBe("false");
    drag([
      [0, 0],
      [10, 10],
    ]);
    fireEvent.click(keep());
    expect(keep().getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "Draw" }));
    drag([
      [20, 20],
      [30, 30],
    ]);
    fireEvent.click(keep());
    drag([
      [40, 40],
      [50, 50],
    ]);
    expect(onAdd.mock.calls.map((call) => call[0].keep)).toEqual([false, true, false]);
  });

  it("keeps strokes visible after Done, and lets clicks through to the host again", () => {
    const { sent, canvas, drag } = setup();
    drag([
      [100, 100],
      [200, 200],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("button", { name: "Done" })).toBeNull();
    expect(canvas()!.className).toBe("annotation-canvas");
    expect(canvas()!.dataset.strokeCount).toBe("1");
    sent.length = 0;
    fireEvent.pointerDown(canvas()!, mouse(500, 250));
    fireEvent.pointerUp(canvas()!, mouse(500, 250, { buttons: 0 }));
    expect(sent).toEqual([
      { kind: "mouse_move", x: 0.5, y: 0.5 },
      { kind: "mouse_button", button: "left", pressed: true },
      { kind: "mouse_button", button: "left", pressed: false },
    ]);
  });

  it("empties the overlay at once with Clear", () => {
    const { canvas, drag } = setup();
    drag([
      [100, 100],
      [200, 200],
    ]);
    expect(drawn.lines).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(canvas()!.dataset.strokeCount).toBe("0");
    expect(drawn.lines).toBe(0);
  });

  it("keeps the toolbar's presses and wheel away from the stage", () => {
    const { sent } = setup();
    const clear = screen.getByRole("button", { name: "Clear" });
    fireEvent.pointerDown(clear, mouse(500, 480));
    fireEvent.wheel(clear, { deltaY: 120 });
    expect(sent).toEqual([]);
  });

  it("shows the 101 most recent of 150 strokes", () => {
    let list: AnnotationStroke[] = [];
    for (let i = 1; i <= 150; i += 1) list = annotationStrokesAppend(list, line(i));
    setup(list);
    expect(drawn.lines).toBe(101);
  });

  it("draws at twice the resolution on a display with a pixel ratio of 2", () => {
    const ratio = vi.spyOn(window, "devicePixelRatio", "get").mockReturnValue(2);
    try {
      setup([line(1)]);
      expect([drawn.width, drawn.height]).toEqual([2000, 1000]);
      expect(drawn.transforms.at(-1)).toEqual([2, 0, 0, 2, 0, 0]);
      act(() => {
        ratio.mockReturnValue(1);
        window.dispatchEvent(new Event("resize"));
      });
      expect([drawn.width, drawn.height]).toEqual([1000, 500]);
    } finally {
      ratio.mockRestore();
    }
  });
});
