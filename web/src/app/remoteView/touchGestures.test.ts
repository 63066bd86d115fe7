import { describe, expect, it } from "vitest";
import type { InputEvent } from "../../shared/types";
import { clientPointFrom, pictureFractionFromTouch, type ClientRect, type PictureSize } from "./coordinates";
import type { TimeoutApi, TimerHandle } from "../../shared/timers";
import { TouchGestureRecogniser } from "./touchGestures";

// The box is 1000 x 1000 and, before the first frame, the whole box counts as
// the picture, so a finger at (x, y) points at (x / 1000, (y - 48) / 1000).
const box: ClientRect = { left: 0, top: 0, width: 1000, height: 1000 };

type Step =
  | { down: number; x: number; y: number }
  | { move: number; x: number; y: number }
  | { lift: number; x: number; y: number }
  | { cancel: number }
  | { wait: number }
  | { stop: true };

class ManualClock implements TimeoutApi {
  nowMs = 1_000_000;
  private nextId = 1;
  private readonly pending = new Map<number, { at: number; callback: () => void }>();

  setTimeout(callback: () => void, ms: number): TimerHandle {
    const id = this.nextId++;
    this.pending.set(id, { at: this.nowMs + ms, callback });
    return id as unknown as TimerHandle;
  }

  clearTimeout(handle: TimerHandle): void {
    this.pending.delete(handle as unknown as number);
  }

  advance(ms: number): void {
    const until = this.nowMs + ms;
    for (;;) {
      const due = [...this.pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.nowMs = due[1].at;
      due[1].callback();
    }
    this.nowMs = until;
  }

  get pendingCount(): number {
    return this.pending.size;
  }
}

function harness(picture: PictureSize | null = null) {
  const clock = new ManualClock();
  const sent: InputEvent[] = [];
  const captured = new Set<number>();
  const vibrations: number[] = [];
  const recogniser = new TouchGestureRecogniser({
    mapTouch: (point) => pictureFractionFromTouch(point, box, picture),
    emit: (event) => sent.push(event),
    now: () => clock.nowMs,
    timers: clock,
    capturePointer: (id) => captured.add(id),
    releasePointer: (id) => captured.delete(id),
    vibrate: (ms) => vibrations.push(ms),
  });
  const run = (steps: Step[]) => {
    for (const step of steps) {
      if ("down" in step) recogniser.touchDown(step.down, clientPointFrom(step.x, step.y));
      else if ("move" in step) recogniser.touchMove(step.move, clientPointFrom(step.x, step.y));
      else if ("lift" in step) recogniser.touchLift(step.lift, clientPointFrom(step.x, step.y));
      else if ("cancel" in step) recogniser.touchCancel(step.cancel);
      else if ("wait" in step) clock.advance(step.wait);
      else recogniser.captureStop();
    }
  };
  return { clock, sent, captured, vibrations, recogniser, run };
}

const move = (x: number, y: number): InputEvent => ({ kind: "mouse_move", x, y });
const press = (button: "left" | "right"): InputEvent => ({ kind: "mouse_button", button, pressed: true });
const release = (button: "left" | "right"): InputEvent => ({ kind: "mouse_button", button, pressed: false });
const wheel = (delta_x: number, delta_y: number): InputEvent => ({ kind: "mouse_wheel", delta_x, delta_y });

// Finger at (500, 548) points at the centre of the picture.
const at = (x: number, y: number) => ({ x, y });
const centre = at(500, 548);
const click = [move(0.5, 0.5), press("left"), release("left")];

describe("TouchGestureRecogniser", () => {
  it.each<[string, Step[], InputEvent[]]>([
    [
      "a short tap clicks 48 px above the finger",
      [{ down: 1, ...centre }, { wait: 100 }, { lift: 1, ...centre }],
      click,
    ],
    [
      "a tap that wobbles within 8 px still clicks at the lift position",
      [{ down: 1, ...centre }, { move: 1, x: 505, y: 553 }, { wait: 100 }, { lift: 1, x: 505, y: 553 }],
      [move(0.505, 0.505), press("left"), release("left")],
    ],
    ["a tap exactly 260 ms long still clicks", [{ down: 1, ...centre }, { wait: 260 }, { lift: 1, ...centre }], click],
    [
      "a still touch between 260 and 450 ms sends nothing",
      [{ down: 1, ...centre }, { wait: 300 }, { lift: 1, ...centre }],
      [],
    ],
    [
      "two quick taps at the same spot are two full clicks",
      [
        { down: 1, ...centre },
        { wait: 80 },
        { lift: 1, ...centre },
        { wait: 100 },
        { down: 2, ...centre },
        { wait: 80 },
        { lift: 2, ...centre },
      ],
      [...click, ...click],
    ],
    [
      "a tap then a sliding touch drags with the left button",
      [
        { down: 1, ...centre },
        { wait: 80 },
        { lift: 1, ...centre },
        { wait: 200 },
        { down: 2, ...centre },
        { move: 2, x: 520, y: 548 },
        { move: 2, x: 540, y: 548 },
        { lift: 2, x: 540, y: 548 },
      ],
      [...click, move(0.5, 0.5), press("left"), move(0.52, 0.5), move(0.54, 0.5), release("left")],
    ],
    [
      "a sliding touch after the 300 ms window only hovers",
      [
        { down: 1, ...centre },
        { wait: 80 },
        { lift: 1, ...centre },
        { wait: 301 },
        { down: 2, ...centre },
        { move: 2, x: 520, y: 548 },
        { lift: 2, x: 520, y: 548 },
      ],
      [...click, move(0.52, 0.5)],
    ],
    [
      "sliding more than 8 px moves the pointer without a button",
      [
        { down: 1, ...centre },
        { move: 1, x: 509, y: 548 },
        { move: 1, x: 600, y: 648 },
        { wait: 1000 },
        { lift: 1, x: 600, y: 648 },
      ],
      [move(0.509, 0.5), move(0.6, 0.6)],
    ],
    [
      "holding still for 450 ms right-clicks at the start",
      [{ down: 1, ...centre }, { move: 1, x: 504, y: 548 }, { wait: 450 }],
      [move(0.5, 0.5), press("right"), release("right")],
    ],
    [
      "a long press followed by a slide sends only the right click",
      [{ down: 1, ...centre }, { wait: 500 }, { move: 1, x: 700, y: 548 }, { lift: 1, x: 700, y: 548 }],
      [move(0.5, 0.5), press("right"), release("right")],
    ],
    [
      "sliding before 450 ms cancels the long press",
      [{ down: 1, ...centre }, { wait: 200 }, { move: 1, x: 520, y: 548 }, { wait: 1000 }],
      [move(0.52, 0.5)],
    ],
    [
      "two fingers scroll with gain 3 and the content following the fingers",
      [
        { down: 1, ...centre },
        { down: 2, x: 600, y: 548 },
        { move: 2, x: 600, y: 568 },
        { move: 1, x: 520, y: 558 },
      ],
      [wheel(0, 30), wheel(-30, 15)],
    ],
    [
      "movements inside the 0.2 px dead band are dropped, not accumulated",
      [
        { down: 1, ...centre },
        { down: 2, x: 600, y: 548 },
        { move: 1, x: 500, y: 548.3 },
        { move: 1, x: 500, y: 548.6 },
        { move: 1, x: 500, y: 548.9 },
        { move: 1, x: 500, y: 549.4 },
      ],
      [wheel(0, 1)],
    ],
    [
      "a finger left behind after a scroll does nothing until all are lifted",
      [
        { down: 1, ...centre },
        { down: 2, x: 600, y: 548 },
        { lift: 2, x: 600, y: 548 },
        { move: 1, x: 800, y: 800 },
        { wait: 1000 },
        { lift: 1, x: 800, y: 800 },
        { down: 3, ...centre },
        { lift: 3, ...centre },
      ],
      click,
    ],
    [
      "a second finger during a left drag releases the button and scrolls",
      [
        { down: 1, ...centre },
        { lift: 1, ...centre },
        { down: 2, ...centre },
        { move: 2, x: 520, y: 548 },
        { down: 3, x: 700, y: 548 },
        { move: 3, x: 700, y: 558 },
        { lift: 2, x: 520, y: 548 },
        { lift: 3, x: 700, y: 558 },
      ],
      [...click, move(0.5, 0.5), press("left"), move(0.52, 0.5), release("left"), wheel(0, 15)],
    ],
    [
      "cancelling the primary during a left drag releases the button",
      [
        { down: 1, ...centre },
        { lift: 1, ...centre },
        { down: 2, ...centre },
        { move: 2, x: 520, y: 548 },
        { cancel: 2 },
        { move: 2, x: 600, y: 548 },
        { lift: 2, x: 600, y: 548 },
      ],
      [...click, move(0.5, 0.5), press("left"), move(0.52, 0.5), release("left")],
    ],
    ["a cancelled touch never turns into a long press", [{ down: 1, ...centre }, { cancel: 1 }, { wait: 1000 }], []],
    [
      "capture disabled mid-drag releases the left button at once and ignores the later lift",
      [
        { down: 1, ...centre },
        { lift: 1, ...centre },
        { down: 2, ...centre },
        { move: 2, x: 520, y: 548 },
        { stop: true },
        { lift: 2, x: 520, y: 548 },
        { wait: 1000 },
      ],
      [...click, move(0.5, 0.5), press("left"), move(0.52, 0.5), release("left")],
    ],
    [
      "capture disabled while pending cancels the long press",
      [{ down: 1, ...centre }, { wait: 200 }, { stop: true }, { wait: 1000 }, { lift: 1, ...centre }],
      [],
    ],
  ])("%s", (_label, steps, expected) => {
    const { run, sent } = harness();
    run(steps);
    expect(sent).toEqual(expected);
  });

  it("vibrates for 20 ms on a long press", () => {
    const { run, vibrations } = harness();
    run([{ down: 1, ...centre }, { wait: 450 }]);
    expect(vibrations).toEqual([20]);
  });

  it("ignores a touch below the picture and forgets its pointer", () => {
    // 1920 x 1080 in the 1000 x 1000 box: the picture ends at y = 781.25.
    const { run, sent, recogniser, captured } = harness({ width: 1920, height: 1080 });
    run([{ down: 1, x: 500, y: 900 }, { move: 1, x: 500, y: 400 }, { wait: 1000 }, { lift: 1, x: 500, y: 400 }]);
    expect(sent).toEqual([]);
    expect(recogniser.snapshot.mode).toBe("idle");
    expect(captured.size).toBe(0);
  });

  it("clicks the top edge for a tap 20 px below the picture's top", () => {
    const { run, sent } = harness({ width: 1920, height: 1080 });
    run([
      { down: 1, x: 500, y: 238.75 },
      { lift: 1, x: 500, y: 238.75 },
    ]);
    expect(sent).toEqual([move(0.5, 0), press("left"), release("left")]);
  });

  it("releases every pointer capture it took", () => {
    const { run, captured } = harness();
    run([
      { down: 1, ...centre },
      { down: 2, x: 600, y: 548 },
    ]);
    expect([...captured]).toEqual([1, 2]);
    run([{ lift: 1, ...centre }, { cancel: 2 }]);
    expect(captured.size).toBe(0);
  });

  it("releases a held left button and the timer when the stage goes away", () => {
    const { run, sent, recogniser, clock } = harness();
    run([
      { down: 1, ...centre },
      { lift: 1, ...centre },
      { down: 2, ...centre },
      { move: 2, x: 520, y: 548 },
    ]);
    sent.length = 0;
    recogniser.dispose();
    expect(sent).toEqual([release("left")]);
    expect(clock.pendingCount).toBe(0);
  });
});
