// When the viewer's toolbar shows: pinned or not (separately in a window and
// in fullscreen), revealed by the mouse at the top edge or the grab pill,
// held while the pointer or a slider is on it, and hidden again after
// TOOLBAR_AUTO_HIDE_MS. The host's toolbar always shows.

import { useEffect, useRef, useState, type PointerEvent, type RefObject } from "react";
import type { SessionRole } from "../../../shared/types";
import { TOOLBAR_AUTO_HIDE_MS, TOOLBAR_REVEAL_ZONE_PX, toolbarDerive, type ToolbarDerived } from "../toolbarModel";

export interface ToolbarAutoHideInput {
  readonly role: SessionRole;
  readonly fullscreen: boolean;
  readonly contentAudible: boolean;
  readonly autoplayBlocked: boolean;
}

export interface ToolbarAutoHide {
  readonly derived: ToolbarDerived;
  reveal(): void;
  onFramePointerMove(event: PointerEvent<HTMLDivElement>): void;
  /** A touch on the picture puts an unpinned toolbar away. */
  onStageTouch(): void;
  hide(): void;
  togglePin(): void;
  onPointerOverChange(over: boolean): void;
  onSliderHold(): void;
}

export function useToolbarAutoHide(
  frameRef: RefObject<HTMLDivElement | null>,
  input: ToolbarAutoHideInput,
): ToolbarAutoHide {
  const { role, fullscreen } = input;
  const viewer = role === "viewer";
  const [pinnedInWindow, setPinnedInWindow] = useState(true);
  const [pinnedInFullscreen, setPinnedInFullscreen] = useState(false);
  const [toolbarVisible, setToolbarVisible] = useState(true);
  const [pointerOverToolbar, setPointerOverToolbar] = useState(false);
  const [sliderHeld, setSliderHeld] = useState(false);
  // Bumped by every reveal so the auto-hide countdown starts over.
  const [revealCount, setRevealCount] = useState(0);

  // Entering or leaving fullscreen shows the toolbar afresh; fullscreen starts unpinned.
  const [fullscreenSeen, setFullscreenSeen] = useState(fullscreen);
  if (fullscreenSeen !== fullscreen) {
    setFullscreenSeen(fullscreen);
    setPointerOverToolbar(false);
    setToolbarVisible(true);
    setRevealCount((count) => count + 1);
    if (fullscreen) setPinnedInFullscreen(false);
  }

  const derived = toolbarDerive({
    role,
    fullscreen,
    pinnedInWindow,
    pinnedInFullscreen,
    toolbarVisible,
    pointerOverToolbar,
    sliderHeld,
    contentAudible: input.contentAudible,
    autoplayBlocked: input.autoplayBlocked,
  });

  // Every reveal starts the countdown over. A mouse moving in the reveal band
  // reveals on every move; the countdown reads the time of the latest reveal
  // when it runs out rather than being restarted through state, so those
  // moves do not re-render the session screen one by one.
  const revealedAt = useRef(0);
  useEffect(() => {
    if (!viewer || !toolbarVisible || derived.held) return;
    let timer: ReturnType<typeof setTimeout>;
    const runOutIn = (ms: number) => {
      timer = setTimeout(() => {
        const sinceReveal = Date.now() - revealedAt.current;
        if (sinceReveal < TOOLBAR_AUTO_HIDE_MS) runOutIn(TOOLBAR_AUTO_HIDE_MS - sinceReveal);
        else setToolbarVisible(false);
      }, ms);
    };
    runOutIn(TOOLBAR_AUTO_HIDE_MS);
    return () => clearTimeout(timer);
  }, [viewer, toolbarVisible, derived.held, revealCount]);

  // A slider release can happen anywhere once the thumb is dragged.
  useEffect(() => {
    const release = () => setSliderHeld(false);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
    };
  }, []);

  const reveal = () => {
    revealedAt.current = Date.now();
    if (!toolbarVisible) setToolbarVisible(true);
  };

  return {
    derived,
    reveal,
    onFramePointerMove: (event) => {
      if (event.pointerType !== "mouse" || derived.pinned || !frameRef.current) return;
      if (event.clientY - frameRef.current.getBoundingClientRect().top <= TOOLBAR_REVEAL_ZONE_PX) reveal();
    },
    onStageTouch: () => {
      if (!derived.pinned && toolbarVisible && !derived.forced) setToolbarVisible(false);
    },
    hide: () => {
      setPointerOverToolbar(false);
      if (fullscreen) setPinnedInFullscreen(false);
      else setPinnedInWindow(false);
      setToolbarVisible(false);
    },
    togglePin: () => {
      const pinNow = !derived.pinned;
      if (fullscreen) setPinnedInFullscreen(pinNow);
      else setPinnedInWindow(pinNow);
      if (pinNow) setToolbarVisible(true);
    },
    onPointerOverChange: setPointerOverToolbar,
    onSliderHold: () => setSliderHeld(true),
  };
}
