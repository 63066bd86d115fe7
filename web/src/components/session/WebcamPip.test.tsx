// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { playbackInstall } from "./testSupport";
import { pipDragPosition, WebcamPip, type WebcamPipProps } from "./WebcamPip";
import { watchFirstFrame } from "./firstFrame";

// Streams show their first frame at once unless a test holds them back.
const framesHeldBack = new Set<MediaStream>();
const pendingFrames = new Map<MediaStream, () => void>();
vi.mock("./firstFrame", () => ({
  watchFirstFrame: vi.fn((stream: MediaStream, onFrame: () => void) => {
    if (framesHeldBack.has(stream)) pendingFrames.set(stream, onFrame);
    else onFrame();
    return () => pendingFrames.delete(stream);
  }),
}));

let playbackRestore: () => void;
beforeEach(() => {
  playbackRestore = playbackInstall();
});
afterEach(() => {
  cleanup();
  playbackRestore();
  vi.restoreAllMocks();
  framesHeldBack.clear();
  pendingFrames.clear();
});

let nextTrackId = 1;
function stream(state: MediaStreamTrackState = "live", kind: "video" | "audio" = "video"): MediaStream {
  const track = { id: `track-${nextTrackId++}`, kind, readyState: state } as MediaStreamTrack;
  return { getVideoTracks: () => (kind === "video" ? [track] : []) } as unknown as MediaStream;
}

function props(patch: Partial<WebcamPipProps> = {}): WebcamPipProps {
  return {
    remoteWebcamStream: null,
    localWebcamStream: null,
    peerLabel: "Host 123 456 789",
    cameraEnabled: false,
    ...patch,
  };
}

/** What shows: the title and, for each picture, its classes and the stream it plays. */
function view(container: HTMLElement) {
  const root = container.querySelector(".webcam-pip");
  if (!root) return null;
  return {
    className: root.className,
    title: root.querySelector(".webcam-pip-title")?.textContent,
    buttons: [...root.querySelectorAll("button")].map((button) => button.title),
    videos: [...root.querySelectorAll("video")].map((video) => ({
      className: video.className,
      label: video.getAttribute("aria-label"),
      muted: video.muted,
      stream: video.srcObject,
    })),
  };
}

describe("WebcamPip", () => {
  const remote = stream();
  const local = stream();

  it.each([
    ["nothing live", props(), null],
    ["a peer stream whose track ended", props({ remoteWebcamStream: stream("ended") }), null],
    ["a peer stream without video", props({ remoteWebcamStream: stream("live", "audio") }), null],
    ["an own stream with the camera off", props({ localWebcamStream: local }), null],
    [
      "the own camera alone",
      props({ localWebcamStream: local, cameraEnabled: true }),
      {
        className: "webcam-pip",
        title: "Your Camera",
        buttons: ["Collapse webcam"],
        videos: [{ className: "webcam-pip-video webcam-pip-mirror", label: "Your Camera", muted: true, stream: local }],
      },
    ],
    [
      "the peer's camera alone",
      props({ remoteWebcamStream: remote, onToggleCamera: vi.fn() }),
      {
        className: "webcam-pip",
        title: "Host 123 456 789",
        buttons: ["Turn camera on", "Collapse webcam"],
        videos: [
          {
            className: "webcam-pip-video webcam-pip-remote",
            label: "Host 123 456 789 camera",
            muted: true,
            stream: remote,
          },
        ],
      },
    ],
    [
      "both cameras",
      props({ remoteWebcamStream: remote, localWebcamStream: local, cameraEnabled: true, onToggleCamera: vi.fn() }),
      {
        className: "webcam-pip",
        title: "Host 123 456 789",
        buttons: ["Turn camera off", "Collapse webcam"],
        videos: [
          {
            className: "webcam-pip-video webcam-pip-remote",
            label: "Host 123 456 789 camera",
            muted: true,
            stream: remote,
          },
          { className: "webcam-pip-self", label: "Your Camera", muted: true, stream: local },
        ],
      },
    ],
  ])("%s", (_name, given, expected) => {
    const { container } = render(<WebcamPip {...given} />);
    expect(view(container)).toEqual(expected);
  });

  it("collapses to its title bar and expands with the pictures attached again", () => {
    const toggle = vi.fn();
    const given = props({ remoteWebcamStream: remote, localWebcamStream: local, cameraEnabled: true });
    const { container } = render(<WebcamPip {...given} onToggleCamera={toggle} />);
    fireEvent.click(screen.getByTitle("Collapse webcam"));
    expect(view(container)).toMatchObject({
      className: "webcam-pip webcam-pip-collapsed",
      buttons: ["Turn camera off", "Expand webcam"],
      videos: [],
    });
    fireEvent.click(screen.getByTitle("Expand webcam"));
    expect(view(container)?.videos.map((video) => video.stream)).toEqual([remote, local]);
    fireEvent.click(screen.getByTitle("Turn camera off"));
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it("keeps its place and collapsed state while hidden between calls", () => {
    const { container, rerender } = render(<WebcamPip {...props({ remoteWebcamStream: remote })} />);
    fireEvent.click(screen.getByTitle("Collapse webcam"));
    rerender(<WebcamPip {...props()} />);
    expect(view(container)).toBeNull();
    rerender(<WebcamPip {...props({ remoteWebcamStream: remote })} />);
    expect(view(container)?.className).toBe("webcam-pip webcam-pip-collapsed");
  });

  it("drags by the title bar and stays 8 px inside the window", () => {
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1000);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(700);
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      width: 240,
      height: 160,
    } as DOMRect);
    const { container } = render(<WebcamPip {...props({ remoteWebcamStream: remote })} />);
    const root = container.querySelector<HTMLElement>(".webcam-pip")!;
    const header = container.querySelector<HTMLElement>(".webcam-pip-header")!;
    const place = () => [root.style.right, root.style.bottom];
    expect(place()).toEqual(["18px", "18px"]);

    fireEvent.pointerDown(header, { pointerId: 1, clientX: 900, clientY: 600 });
    fireEvent.pointerMove(header, { pointerId: 1, clientX: 800, clientY: 500 });
    expect(place()).toEqual(["118px", "118px"]);
    fireEvent.pointerMove(header, { pointerId: 2, clientX: 0, clientY: 0 });
    expect(place()).toEqual(["118px", "118px"]);
    fireEvent.pointerMove(header, { pointerId: 1, clientX: -5000, clientY: -5000 });
    expect(place()).toEqual(["752px", "532px"]);
    fireEvent.pointerMove(header, { pointerId: 1, clientX: 5000, clientY: 5000 });
    expect(place()).toEqual(["8px", "8px"]);
    fireEvent.pointerUp(header, { pointerId: 1 });
    fireEvent.pointerMove(header, { pointerId: 1, clientX: 0, clientY: 0 });
    expect(place()).toEqual(["8px", "8px"]);

    // The buttons on the bar never start a drag.
    fireEvent.pointerDown(screen.getByTitle("Collapse webcam"), { pointerId: 3, clientX: 900, clientY: 600 });
    fireEvent.pointerMove(header, { pointerId: 3, clientX: 100, clientY: 100 });
    expect(place()).toEqual(["8px", "8px"]);
  });

  it.each([
    ["a roomy window", { width: 1000, height: 700 }, 100, 100, { right: 118, bottom: 118 }],
    ["towards the top left corner", { width: 1000, height: 700 }, 5000, 5000, { right: 752, bottom: 532 }],
    ["a window smaller than the element", { width: 200, height: 100 }, 50, 50, { right: 8, bottom: 8 }],
  ])("%s", (_name, viewport, left, up, expected) => {
    expect(pipDragPosition({ right: 18, bottom: 18 }, -left, -up, { width: 240, height: 160 }, viewport)).toEqual(
      expected,
    );
  });

  it("pointer, key and context-menu activity stays inside it", () => {
    const outside = vi.fn();
    render(
      <div onPointerDown={outside} onPointerUp={outside} onKeyDown={outside} onContextMenu={outside}>
        <WebcamPip {...props({ remoteWebcamStream: remote })} />
      </div>,
    );
    const video = screen.getByLabelText("Host 123 456 789 camera");
    fireEvent.pointerDown(video);
    fireEvent.pointerUp(video);
    fireEvent.keyDown(video, { key: "a" });
    const menu = fireEvent.contextMenu(video);
    expect(outside).not.toHaveBeenCalled();
    expect(menu).toBe(false);
  });

  it("shows the peer's camera only once a frame arrived, and keeps it for a new stream of the same track", () => {
    // A receiving slot unmutes on the browser's bandwidth probes long before
    // any call: a live track alone must not open the window over the picture.
    const held = stream();
    framesHeldBack.add(held);
    const { container, rerender } = render(<WebcamPip {...props({ remoteWebcamStream: held })} />);
    expect(view(container)).toBeNull();
    expect(watchFirstFrame).toHaveBeenCalledWith(held, expect.any(Function));
    act(() => pendingFrames.get(held)!());
    expect(view(container)?.title).toBe("Host 123 456 789");
    const sameTrack = { getVideoTracks: () => held.getVideoTracks() } as unknown as MediaStream;
    rerender(<WebcamPip {...props({ remoteWebcamStream: sameTrack })} />);
    expect(view(container)?.title).toBe("Host 123 456 789");
  });
});
