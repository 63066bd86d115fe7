// The viewer's video stage: plays the host's screen and turns pointer, wheel,
// touch and key actions over it into input events. Positions are mapped
// against the picture as it lies on the page at the moment of each event.

import {
  useEffect,
  useRef,
  type CompositionEvent,
  type FocusEvent,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
  type RefObject,
} from "react";
import type { InputEvent, SessionPermissions, SessionRole } from "../../shared/types";
import {
  clientPointFrom,
  pictureFractionFromMouse,
  pictureFractionFromTouch,
  pictureSizeOf,
  type ClientPoint,
  type PictureFraction,
} from "../../app/remoteView/coordinates";
import { MouseButtonTracker, inputCaptureEnabled, wheelEventFrom } from "../../app/remoteView/pointerInput";
import { KeyboardCapture, type KeyboardMode } from "../../app/remoteView/keyboardInput";
import { TouchGestureRecogniser } from "../../app/remoteView/touchGestures";

export const VIDEO_PLACEHOLDER_TEXT = "Establishing encrypted WebRTC video stream (DTLS-SRTP)...";

export interface RemoteStageProps {
  role: SessionRole;
  permissions: SessionPermissions;
  localViewOnly: boolean;
  /** Keys by their place, or the characters the viewer's layout types. */
  keyboardMode: KeyboardMode;
  remoteStream: MediaStream | null;
  fullscreen: boolean;
  /** The drawing overlay takes presses; plain moves still reach the host. */
  drawingOn: boolean;
  /** Owned by the session screen, which drives playback and content audio. */
  videoRef: RefObject<HTMLVideoElement | null>;
  onInputEvent(event: InputEvent): void;
  /** Every touch, before anything else: an auto-hiding toolbar gets out of the way. */
  onStageTouch(): void;
  /** Lies over the picture inside the stage (the drawing overlay). */
  children?: ReactNode;
}

function mapperFor(
  videoRef: RefObject<HTMLVideoElement | null>,
  map: typeof pictureFractionFromMouse,
): (point: ClientPoint) => PictureFraction | null {
  return (point) => {
    const video = videoRef.current;
    if (!video) return null;
    return map(point, video.getBoundingClientRect(), pictureSizeOf(video));
  };
}

/** `pointerrawupdate` exists only in secure contexts of browsers that have it. */
function rawPointerUpdatesOffered(): boolean {
  return typeof window !== "undefined" && "onpointerrawupdate" in window;
}

function pointerCaptureRelease(element: Element | null, pointerId: number): void {
  try {
    if (element?.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
  } catch {
    // The pointer is already gone; nothing is held.
  }
}

export function RemoteStage(props: RemoteStageProps) {
  const { role, permissions, localViewOnly, remoteStream, fullscreen, videoRef, children } = props;
  const stageRef = useRef<HTMLDivElement | null>(null);
  const captureEnabled = inputCaptureEnabled(role, permissions, localViewOnly);

  // Handlers are bound once; they read the latest props through this ref.
  const live = useRef({
    captureEnabled,
    drawingOn: props.drawingOn,
    onInputEvent: props.onInputEvent,
    onStageTouch: props.onStageTouch,
  });
  live.current = {
    captureEnabled,
    drawingOn: props.drawingOn,
    onInputEvent: props.onInputEvent,
    onStageTouch: props.onStageTouch,
  };

  const mouseRef = useRef<MouseButtonTracker | null>(null);
  mouseRef.current ??= new MouseButtonTracker();
  const mouse = mouseRef.current;

  const keysRef = useRef<KeyboardCapture | null>(null);
  keysRef.current ??= new KeyboardCapture(props.keyboardMode);
  const keys = keysRef.current;
  // In "characters" mode the keyboard focus sits in a text field inside the
  // stage, where dead keys and input methods compose as in any text field.
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  const charactersMode = props.keyboardMode === "characters";
  const focusKeyboard = () => (textRef.current ?? stageRef.current)?.focus({ preventScroll: true });

  const touchRef = useRef<TouchGestureRecogniser | null>(null);
  touchRef.current ??= new TouchGestureRecogniser({
    mapTouch: mapperFor(videoRef, pictureFractionFromTouch),
    emit: (event) => live.current.onInputEvent(event),
    now: () => Date.now(),
    capturePointer: (pointerId) => {
      try {
        stageRef.current?.setPointerCapture(pointerId);
      } catch {
        // A pointer that already ended cannot be captured.
      }
    },
    releasePointer: (pointerId) => pointerCaptureRelease(stageRef.current, pointerId),
    vibrate: (ms) => {
      try {
        globalThis.navigator?.vibrate?.(ms);
      } catch {
        // Vibration is a nicety; devices without it simply do not buzz.
      }
    },
  });
  const touch = touchRef.current;
  const mapMouse = mapperFor(videoRef, pictureFractionFromMouse);

  const send = (events: InputEvent[]) => {
    for (const event of events) live.current.onInputEvent(event);
  };

  // Whenever capture switches off, nothing may stay pressed on the host.
  const wasEnabled = useRef(captureEnabled);
  useEffect(() => {
    if (wasEnabled.current && !captureEnabled) {
      touch.captureStop();
      for (const event of [...mouse.releaseAll(), ...keys.releaseAll()]) live.current.onInputEvent(event);
    }
    wasEnabled.current = captureEnabled;
  }, [captureEnabled, keys, mouse, touch]);

  useEffect(() => () => touch.dispose(), [touch]);

  // Switching modes lets go of the keys held in the old one; the focus moves
  // with it when the stage had it.
  useEffect(() => {
    for (const event of keys.setMode(props.keyboardMode)) live.current.onInputEvent(event);
    const stage = stageRef.current;
    if (stage && stage.contains(document.activeElement)) (textRef.current ?? stage).focus({ preventScroll: true });
  }, [keys, props.keyboardMode]);

  // Text that arrives without a keydown of its own: an on-screen keyboard, a
  // character picker, a paste of one word by an input method.
  useEffect(() => {
    const field = textRef.current;
    if (!field) return;
    const onBeforeInput = (event: globalThis.InputEvent) => {
      if (!live.current.captureEnabled || event.isComposing || event.inputType !== "insertText") return;
      event.preventDefault();
      for (const input of keys.typed(event.data ?? "")) live.current.onInputEvent(input);
    };
    field.addEventListener("beforeinput", onBeforeInput);
    return () => field.removeEventListener("beforeinput", onBeforeInput);
  }, [keys, charactersMode]);

  // React's wheel listener is passive; the page must not scroll while the wheel drives the host.
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return;
    const onWheel = (event: WheelEvent) => {
      if (!live.current.captureEnabled) return;
      event.preventDefault();
      live.current.onInputEvent(wheelEventFrom(event.deltaX, event.deltaY));
    };
    stage.addEventListener("wheel", onWheel, { passive: false });
    return () => stage.removeEventListener("wheel", onWheel);
  }, []);

  // Where the browser delivers `pointerrawupdate`, mouse and pen moves are
  // sent from it: it is dispatched as each move arrives, while `pointermove`
  // waits for the next animation frame (most of a frame, ~8 ms at 60 Hz, on
  // every move). React has no prop for it, so it is a native listener. Until
  // the first one arrives, `pointermove` keeps sending, so a browser that
  // names the event but never fires it loses nothing.
  const rawMoves = useRef(false);
  useEffect(() => {
    const stage = stageRef.current;
    if (!stage || !rawPointerUpdatesOffered()) return;
    const mapRaw = mapperFor(videoRef, pictureFractionFromMouse);
    const onRawUpdate = (event: Event) => {
      const pointer = event as globalThis.PointerEvent;
      if (pointer.pointerType === "touch") return;
      rawMoves.current = true;
      if (!live.current.captureEnabled) return;
      if (live.current.drawingOn && pointer.buttons !== 0 && !mouse.isHeldBy(pointer.pointerId)) return;
      for (const input of mouse.move(mapRaw(clientPointFrom(pointer.clientX, pointer.clientY))))
        live.current.onInputEvent(input);
    };
    stage.addEventListener("pointerrawupdate", onRawUpdate);
    return () => {
      stage.removeEventListener("pointerrawupdate", onRawUpdate);
      rawMoves.current = false;
    };
  }, [mouse, videoRef]);

  const pointFrom = (event: PointerEvent) => clientPointFrom(event.clientX, event.clientY);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.pointerType === "touch") {
      live.current.onStageTouch();
      if (!live.current.captureEnabled || live.current.drawingOn) return;
      touch.touchDown(event.pointerId, pointFrom(event));
      if (touch.snapshot.primaryId === event.pointerId) focusKeyboard();
      return;
    }
    if (!live.current.captureEnabled || live.current.drawingOn) return;
    const outcome = mouse.press(event.pointerId, event.button, mapMouse(pointFrom(event)));
    if (outcome.focus) focusKeyboard();
    if (outcome.capture) {
      try {
        event.currentTarget.setPointerCapture(event.pointerId);
      } catch {
        // Without capture a release outside the stage is caught by pointercancel or the next press.
      }
    }
    send(outcome.events);
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!live.current.captureEnabled) return;
    if (event.pointerType === "touch") {
      touch.touchMove(event.pointerId, pointFrom(event));
      return;
    }
    if (rawMoves.current) return;
    // A pressed pointer while drawing belongs to a stroke.
    if (live.current.drawingOn && event.buttons !== 0 && !mouse.isHeldBy(event.pointerId)) return;
    send(mouse.move(mapMouse(pointFrom(event))));
  };

  const onPointerEnd = (event: PointerEvent<HTMLDivElement>) => {
    if (event.pointerType === "touch") {
      if (event.type === "pointercancel") touch.touchCancel(event.pointerId);
      else touch.touchLift(event.pointerId, pointFrom(event));
      return;
    }
    if (!mouse.isHeldBy(event.pointerId)) return;
    pointerCaptureRelease(event.currentTarget, event.pointerId);
    send(mouse.release(event.pointerId));
  };

  const onKey = (event: KeyboardEvent<HTMLDivElement>, pressed: boolean) => {
    // Keys typed into controls inside the stage (the drawing toolbar) stay local.
    if (!live.current.captureEnabled) return;
    if (event.target !== event.currentTarget && event.target !== textRef.current) return;
    if (pressed) {
      const locks = [event.getModifierState("CapsLock"), event.getModifierState("NumLock")] as const;
      send(keys.observeLocks(...locks, event.code, event.timeStamp));
    }
    const outcome = pressed
      ? keys.keyDown({
          code: event.code,
          key: event.key,
          ctrlKey: event.ctrlKey,
          altKey: event.altKey,
          metaKey: event.metaKey,
          altGraph: event.getModifierState("AltGraph"),
          composing: event.nativeEvent.isComposing,
        })
      : keys.keyUp(event.code);
    if (outcome.preventDefault) event.preventDefault();
    event.stopPropagation();
    send(outcome.events);
  };

  const onCompositionEnd = (event: CompositionEvent<HTMLTextAreaElement>) => {
    const field = event.currentTarget;
    field.value = "";
    if (live.current.captureEnabled) send(keys.typed(event.data));
  };

  // The key-ups of keys held while the focus leaves would never arrive. The
  // focus moving between the stage and its text field is no leaving.
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget)) return;
    send(keys.releaseAll());
  };

  const stageClass = fullscreen ? "video-stage video-stage-fullscreen" : "video-stage";

  return (
    <div
      ref={stageRef}
      className={stageClass}
      tabIndex={0}
      data-capture={captureEnabled ? "on" : "off"}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onKeyDown={(event) => onKey(event, true)}
      onKeyUp={(event) => onKey(event, false)}
      onBlur={onBlur}
      onFocus={(event) => {
        // A click or Tab focuses the stage itself, after any focus given on
        // the press; in "characters" mode the keyboard belongs in the field.
        if (event.target === event.currentTarget) textRef.current?.focus({ preventScroll: true });
      }}
      onContextMenu={(event) => {
        if (live.current.captureEnabled) event.preventDefault();
      }}
    >
      <video ref={videoRef} className="remote-video" autoPlay playsInline muted />
      {charactersMode && (
        <textarea
          ref={textRef}
          className="stage-text-input"
          aria-label="Remote keyboard"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          tabIndex={-1}
          onCompositionEnd={onCompositionEnd}
        />
      )}
      {!remoteStream && <div className="video-placeholder">{VIDEO_PLACEHOLDER_TEXT}</div>}
      {children}
    </div>
  );
}
