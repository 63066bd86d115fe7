// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NO_PERMISSIONS, type InputEvent } from "../../shared/types";
import { RemoteStage, VIDEO_PLACEHOLDER_TEXT, type RemoteStageProps } from "./RemoteStage";
import { videoLayoutInstall } from "./testSupport";

// 1920 x 1080 in a 1000 x 1000 box: the picture spans y 218.75 to 781.25.
let layoutRestore: () => void;
beforeEach(() => {
  layoutRestore = videoLayoutInstall({ left: 0, top: 0, width: 1000, height: 1000 }, { width: 1920, height: 1080 });
});
afterEach(() => {
  cleanup();
  layoutRestore();
});

const control = { ...NO_PERMISSIONS, allow_control: true };

function renderStage(patch: Partial<RemoteStageProps> = {}) {
  const sent: InputEvent[] = [];
  const onStageTouch = vi.fn();
  const props: RemoteStageProps = {
    role: "viewer",
    permissions: control,
    localViewOnly: false,
    keyboardMode: "physical",
    remoteStream: null,
    fullscreen: false,
    drawingOn: false,
    videoRef: createRef<HTMLVideoElement>(),
    onInputEvent: (event) => sent.push(event),
    onStageTouch,
    ...patch,
  };
  const view = render(<RemoteStage {...props} />);
  const stage = view.container.querySelector(".video-stage") as HTMLDivElement;
  const rerender = (next: Partial<RemoteStageProps>) => view.rerender(<RemoteStage {...props} {...next} />);
  return { sent, stage, view, rerender, onStageTouch };
}

const mouse = (clientX: number, clientY: number, extra: Record<string, unknown> = {}) => ({
  pointerType: "mouse",
  pointerId: 1,
  button: 0,
  clientX,
  clientY,
  ...extra,
});

describe("RemoteStage", () => {
  it("shows the placeholder until a stream exists and gives the video its selector", () => {
    const { view } = renderStage();
    expect(view.getByText(VIDEO_PLACEHOLDER_TEXT)).toBeTruthy();
    expect(view.container.querySelector("video.remote-video")).not.toBeNull();
    expect(view.container.querySelector(".video-stage")?.getAttribute("tabindex")).toBe("0");
  });

  it("sends nothing and keeps focus away for a press in the band above the picture", () => {
    const { stage, sent } = renderStage();
    fireEvent.pointerDown(stage, mouse(500, 10));
    expect(sent).toEqual([]);
    expect(document.activeElement).not.toBe(stage);
  });

  it("presses with a move first, focuses, drops moves outside the picture and releases", () => {
    const { stage, sent } = renderStage();
    fireEvent.pointerDown(stage, mouse(500, 500, { button: 2 }));
    expect(document.activeElement).toBe(stage);
    fireEvent.pointerMove(stage, mouse(500, 5));
    fireEvent.pointerMove(stage, mouse(250, 500));
    fireEvent.pointerUp(stage, mouse(500, 5, { button: 2 }));
    expect(sent).toEqual([
      { kind: "mouse_move", x: 0.5, y: 0.5 },
      { kind: "mouse_button", button: "right", pressed: true },
      { kind: "mouse_move", x: 0.25, y: 0.5 },
      { kind: "mouse_button", button: "right", pressed: false },
    ]);
  });

  it("turns the wheel into integer deltas with the vertical sign flipped", () => {
    const { stage, sent } = renderStage();
    const event = new WheelEvent("wheel", { deltaX: 0.4, deltaY: 100, cancelable: true, bubbles: true });
    stage.dispatchEvent(event);
    expect(sent).toEqual([{ kind: "mouse_wheel", delta_x: 0, delta_y: -100 }]);
    expect(event.defaultPrevented).toBe(true);
  });

  it("sends repeated key-downs and one key-up and keeps the page's own handling out", () => {
    const { stage, sent } = renderStage();
    stage.focus();
    const down = fireEvent.keyDown(stage, { code: "KeyA", key: "a" });
    fireEvent.keyDown(stage, { code: "KeyA", key: "a", repeat: true });
    fireEvent.keyUp(stage, { code: "KeyA", key: "a" });
    expect(down).toBe(false);
    expect(sent).toEqual([
      // The first key after control starts brings the host's locks to the viewer's.
      { kind: "lock_keys", caps_lock: false, num_lock: false },
      { kind: "key", code: "KeyA", pressed: true },
      { kind: "key", code: "KeyA", pressed: true },
      { kind: "key", code: "KeyA", pressed: false },
    ]);
  });

  it.each([
    ["view-only", { localViewOnly: true }],
    ["no control permission", { permissions: NO_PERMISSIONS }],
    ["the host", { role: "host" as const }],
  ])("captures nothing with %s, and leaves the context menu alone", (_label, patch) => {
    const { stage, sent } = renderStage(patch);
    fireEvent.pointerDown(stage, mouse(500, 500));
    fireEvent.keyDown(stage, { code: "KeyA" });
    stage.dispatchEvent(new WheelEvent("wheel", { deltaY: 10, bubbles: true }));
    expect(fireEvent.contextMenu(stage)).toBe(true);
    expect(sent).toEqual([]);
  });

  it("suppresses the context menu while capturing", () => {
    const { stage } = renderStage();
    expect(fireEvent.contextMenu(stage)).toBe(false);
  });

  it("releases a held mouse button at once when view-only is switched on", () => {
    const { stage, sent, rerender } = renderStage();
    fireEvent.pointerDown(stage, mouse(500, 500));
    rerender({ localViewOnly: true });
    expect(sent.at(-1)).toEqual({ kind: "mouse_button", button: "left", pressed: false });
    fireEvent.pointerUp(stage, mouse(500, 500));
    expect(sent.filter((e) => e.kind === "mouse_button")).toHaveLength(2);
  });

  it("releases a touch drag's left button when view-only is switched on", () => {
    const { stage, sent, rerender } = renderStage();
    const touch = (pointerId: number, clientX: number, clientY: number) => ({
      pointerType: "touch",
      pointerId,
      clientX,
      clientY,
    });
    fireEvent.pointerDown(stage, touch(1, 500, 500));
    fireEvent.pointerUp(stage, touch(1, 500, 500));
    fireEvent.pointerDown(stage, touch(2, 500, 500));
    fireEvent.pointerMove(stage, touch(2, 540, 500));
    expect(sent.at(-2)).toEqual({ kind: "mouse_button", button: "left", pressed: true });
    act(() => rerender({ localViewOnly: true }));
    expect(sent.at(-1)).toEqual({ kind: "mouse_button", button: "left", pressed: false });
  });

  it("reports every touch, also while view-only, but sends nothing", () => {
    const { stage, sent, onStageTouch } = renderStage({ localViewOnly: true });
    fireEvent.pointerDown(stage, { pointerType: "touch", pointerId: 1, clientX: 500, clientY: 500 });
    fireEvent.pointerUp(stage, { pointerType: "touch", pointerId: 1, clientX: 500, clientY: 500 });
    expect(onStageTouch).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([]);
  });

  it("while drawing, a press starts no input but a plain move still does", () => {
    const { stage, sent } = renderStage({ drawingOn: true });
    fireEvent.pointerDown(stage, mouse(500, 500, { buttons: 1 }));
    fireEvent.pointerMove(stage, mouse(510, 500, { buttons: 1 }));
    fireEvent.pointerUp(stage, mouse(510, 500));
    fireEvent.pointerMove(stage, mouse(250, 500, { buttons: 0 }));
    expect(sent).toEqual([{ kind: "mouse_move", x: 0.25, y: 0.5 }]);
  });
});

describe("RemoteStage keys held across focus loss", () => {
  it("releases keys still down when the stage loses the focus", () => {
    const { stage, sent } = renderStage();
    stage.focus();
    fireEvent.keyDown(stage, { code: "AltLeft" });
    fireEvent.blur(stage);
    expect(sent).toEqual([
      { kind: "lock_keys", caps_lock: false, num_lock: false },
      { kind: "key", code: "AltLeft", pressed: true },
      { kind: "key", code: "AltLeft", pressed: false },
    ]);
  });

  it("releases keys still down when view-only is switched on", () => {
    const { stage, sent, rerender } = renderStage();
    stage.focus();
    fireEvent.keyDown(stage, { code: "ControlLeft" });
    rerender({ localViewOnly: true });
    expect(sent.at(-1)).toEqual({ kind: "key", code: "ControlLeft", pressed: false });
  });
});

describe("RemoteStage keyboard modes", () => {
  const locksOf = (fields: { CapsLock?: boolean; NumLock?: boolean }) => ({
    getModifierState: (name: string) => fields[name as keyof typeof fields] ?? false,
  });
  const keyDown = (target: Element, init: KeyboardEventInit, locks = {}) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    const read = locksOf(locks).getModifierState;
    Object.defineProperty(event, "getModifierState", { value: read });
    act(() => {
      target.dispatchEvent(event);
    });
    return event;
  };

  it("in Characters mode types what the keys produced and sends only the other keys by place", () => {
    const { stage, sent } = renderStage({ keyboardMode: "characters" });
    fireEvent.pointerDown(stage, mouse(500, 500));
    fireEvent.pointerUp(stage, mouse(500, 500));
    const field = stage.querySelector("textarea") as HTMLTextAreaElement;
    expect(document.activeElement).toBe(field);
    sent.length = 0;

    keyDown(field, { code: "ShiftLeft", key: "Shift", shiftKey: true });
    const typed = keyDown(field, { code: "KeyA", key: "A", shiftKey: true });
    fireEvent.keyUp(field, { code: "KeyA", key: "A" });
    fireEvent.keyUp(field, { code: "ShiftLeft", key: "Shift" });
    keyDown(field, { code: "KeyC", key: "c", ctrlKey: true });
    fireEvent.keyUp(field, { code: "KeyC", key: "c" });
    const dead = keyDown(field, { code: "Equal", key: "Dead" });
    keyDown(field, { code: "KeyE", key: "é" });
    fireEvent.keyUp(field, { code: "KeyE", key: "é" });
    keyDown(field, { code: "Enter", key: "Enter" });

    expect(typed.defaultPrevented).toBe(true);
    // A dead key composes in the field; its result comes with the next key.
    expect(dead.defaultPrevented).toBe(false);
    expect(sent).toEqual([
      { kind: "lock_keys", caps_lock: false, num_lock: false },
      { kind: "key", code: "ShiftLeft", pressed: true },
      { kind: "text", text: "A" },
      { kind: "key", code: "ShiftLeft", pressed: false },
      { kind: "key", code: "KeyC", pressed: true },
      { kind: "key", code: "KeyC", pressed: false },
      { kind: "text", text: "é" },
      { kind: "key", code: "Enter", pressed: true },
    ]);
  });

  it("hands the focus the stage gets on to its text field", () => {
    const { stage } = renderStage({ keyboardMode: "characters" });
    act(() => stage.focus());
    expect(document.activeElement).toBe(stage.querySelector("textarea"));
  });

  it("sends an input method's finished text whole and keeps its composing keys local", () => {
    const { stage, sent } = renderStage({ keyboardMode: "characters" });
    fireEvent.pointerDown(stage, mouse(500, 500));
    const field = stage.querySelector("textarea") as HTMLTextAreaElement;
    sent.length = 0;
    const composing = keyDown(field, { code: "KeyN", key: "Process", isComposing: true });
    field.value = "にほん";
    fireEvent.compositionEnd(field, { data: "日本" });
    expect(composing.defaultPrevented).toBe(false);
    expect(sent).toEqual([
      { kind: "lock_keys", caps_lock: false, num_lock: false },
      { kind: "text", text: "日本" },
    ]);
    expect(field.value).toBe("");
  });

  it("syncs the lock keys when they change, not on the lock key's own event", () => {
    const { stage, sent } = renderStage();
    stage.focus();
    keyDown(stage, { code: "KeyA", key: "a" }, { NumLock: true });
    keyDown(stage, { code: "CapsLock", key: "CapsLock" }, { CapsLock: true, NumLock: true });
    keyDown(stage, { code: "KeyA", key: "A" }, { CapsLock: true, NumLock: true });
    keyDown(stage, { code: "KeyB", key: "B" }, { CapsLock: true, NumLock: true });
    expect(sent.filter((event) => event.kind === "lock_keys")).toEqual([
      { kind: "lock_keys", caps_lock: false, num_lock: true },
      { kind: "lock_keys", caps_lock: true, num_lock: true },
    ]);
  });

  it("lets go of the keys held in one mode when switching to the other", () => {
    const { stage, sent, rerender } = renderStage();
    stage.focus();
    keyDown(stage, { code: "ControlLeft", key: "Control", ctrlKey: true });
    act(() => rerender({ keyboardMode: "characters" }));
    expect(sent.at(-1)).toEqual({ kind: "key", code: "ControlLeft", pressed: false });
    expect(document.activeElement).toBe(stage.querySelector("textarea"));
  });
});

describe("RemoteStage where the browser offers pointerrawupdate", () => {
  let added = false;
  beforeEach(() => {
    added = !("onpointerrawupdate" in window);
    if (added) (window as unknown as { onpointerrawupdate: null }).onpointerrawupdate = null;
  });
  afterEach(() => {
    if (added) delete (window as unknown as { onpointerrawupdate?: null }).onpointerrawupdate;
  });

  const rawUpdate = (target: Element, fields: Record<string, unknown>) => {
    const event = new Event("pointerrawupdate", { bubbles: true });
    for (const [name, value] of Object.entries({ buttons: 0, ...fields }))
      Object.defineProperty(event, name, { value });
    act(() => {
      target.dispatchEvent(event);
    });
  };

  it("sends mouse moves from pointermove until the first raw update, then from raw updates only", () => {
    const { stage, sent } = renderStage();
    fireEvent.pointerMove(stage, mouse(750, 500));
    rawUpdate(stage, mouse(250, 500));
    fireEvent.pointerMove(stage, mouse(250, 500));
    rawUpdate(stage, mouse(500, 5));
    expect(sent).toEqual([
      { kind: "mouse_move", x: 0.75, y: 0.5 },
      { kind: "mouse_move", x: 0.25, y: 0.5 },
    ]);
  });

  it("keeps a press's order: the move, then the button, then the release", () => {
    const { stage, sent } = renderStage();
    rawUpdate(stage, mouse(500, 500));
    fireEvent.pointerDown(stage, mouse(500, 500));
    rawUpdate(stage, mouse(250, 500, { buttons: 1 }));
    fireEvent.pointerUp(stage, mouse(250, 500));
    expect(sent).toEqual([
      { kind: "mouse_move", x: 0.5, y: 0.5 },
      { kind: "mouse_move", x: 0.5, y: 0.5 },
      { kind: "mouse_button", button: "left", pressed: true },
      { kind: "mouse_move", x: 0.25, y: 0.5 },
      { kind: "mouse_button", button: "left", pressed: false },
    ]);
  });

  it("leaves touches to the gesture path and drawing strokes to the overlay", () => {
    const { stage, sent } = renderStage({ drawingOn: true });
    rawUpdate(stage, { pointerType: "touch", pointerId: 2, clientX: 500, clientY: 500 });
    rawUpdate(stage, mouse(510, 500, { buttons: 1 }));
    rawUpdate(stage, mouse(250, 500));
    expect(sent).toEqual([{ kind: "mouse_move", x: 0.25, y: 0.5 }]);
  });

  it("sends nothing while view-only", () => {
    const { stage, sent } = renderStage({ localViewOnly: true });
    rawUpdate(stage, mouse(250, 500));
    expect(sent).toEqual([]);
  });
});
