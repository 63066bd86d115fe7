// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NO_PERMISSIONS, type InputEvent } from "../../shared/types";
import type { AnnotationStroke } from "../../app/features/featureMessages";
import { annotationStrokesAppend } from "../../app/features/sessionFeatures";
import { STROKE_PALETTE } from "../../app/remoteView/strokeBuilder";
import { AnnotationOverlay } from "./AnnotationOverlay";
import { RemoteStage } from "./RemoteStage";
import { videoLayoutInstall } from "./testSupport";

// The stage and canvas lie at 0,0 with 1000 x 500; the picture fills it.
const BOX = { left: 0, top: 0, width: 1000, height: 500 };
let restores: (() => void)[] = [];
let drawn: { width: number; height: number; transforms: number[][]; lines: number };
beforeEach(() => {
  restores = [videoLayoutInstall(BOX, { width: 1000, height: 500 })];
  const rect = vi.spyOn(HTMLCanvasElement.prototype, "getBoundingClientRect").mockReturnValue({
    ...BOX,
    x: 0,
    y: 0,
    right: BOX.width,
    bottom: BOX.height,
    toJSON: () => BOX,
  } as DOMRect);
  drawn = { width: 0, height: 0, transforms: [], lines: 0 };
  const context = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
    this: HTMLCanvasElement,
  ) {
    drawn.width = this.width;
    drawn.height = this.height;
    drawn.lines = 0;
    return {
      setTransform: (...args: number[]) => drawn.transforms.push(args),
      clearRect: () => undefined,
      beginPath: () => undefined,
      moveTo: () => undefined,
      lineTo: () => undefined,
      stroke: () => (drawn.lines += 1),
    } as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  restores.push(
    () => rect.mockRestore(),
    () => context.mockRestore(),
  );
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
  return (
    <>
      <button type="button" onClick={() => setDrawingOn((on) => !on)}>
        Draw
      </button>
      <RemoteStage
        role="viewer"
        permissions={{ ...NO_PERMISSIONS, allow_control: true }}
        localViewOnly={false}
        remoteStream={null}
        fullscreen={false}
        drawingOn={drawingOn}
        videoRef={createRef<HTMLVideoElement>()}
        onInputEvent={(event) => props.sent.push(event)}
        onStageTouch={() => undefined}
      >
        <AnnotationOverlay
          active={drawingOn}
          strokes={strokes}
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
      <AnnotationOverlay active={false} strokes={[]} onAddStroke={vi.fn()} onClearAll={vi.fn()} onDone={vi.fn()} />,
    );
    expect(container.innerHTML).toBe("");
  });

  it("takes a drag as a stroke in fractions of the stage; nothing reaches the host", () => {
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
