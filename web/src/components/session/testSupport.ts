// Stand-ins for what jsdom lacks: laid-out boxes, decoded video sizes and
// media playback. Each install returns the function that undoes it.

import { vi } from "vitest";

export type LayoutBox = { left: number; top: number; width: number; height: number };

/** The DOMRect a laid-out element with this box would report. */
export function domRectOf(box: LayoutBox): DOMRect {
  return {
    ...box,
    x: box.left,
    y: box.top,
    right: box.left + box.width,
    bottom: box.top + box.height,
    toJSON: () => box,
  } as DOMRect;
}

export function videoLayoutInstall(box: LayoutBox, picture: { width: number; height: number }) {
  const rect = vi.spyOn(HTMLVideoElement.prototype, "getBoundingClientRect").mockReturnValue(domRectOf(box));
  const width = vi.spyOn(HTMLVideoElement.prototype, "videoWidth", "get").mockReturnValue(picture.width);
  const height = vi.spyOn(HTMLVideoElement.prototype, "videoHeight", "get").mockReturnValue(picture.height);
  return () => {
    rect.mockRestore();
    width.mockRestore();
    height.mockRestore();
  };
}

/** play() succeeds while muted and, when `soundRefused()` holds, is refused with sound. */
export function playbackInstall(soundRefused: () => boolean = () => false) {
  const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    return soundRefused() && !this.muted ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
  });
  return () => play.mockRestore();
}
