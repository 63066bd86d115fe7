// The floating webcam window of a video call: the peer's camera with the own
// one as a mirrored inset, or the own camera alone. It can be dragged by its
// title bar within the window, collapsed to that bar, and switch the own
// camera. Pointer and key activity inside it stays local.

import { ChevronDown, ChevronUp, GripVertical, Video, VideoOff } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type SyntheticEvent } from "react";
import { watchFirstFrame } from "./firstFrame";

export interface WebcamPipProps {
  remoteWebcamStream: MediaStream | null;
  localWebcamStream: MediaStream | null;
  peerLabel: string;
  cameraEnabled: boolean;
  /** Given only while a video call is active. */
  onToggleCamera?(): void;
}

export interface PipPosition {
  readonly right: number;
  readonly bottom: number;
}

export const PIP_INITIAL_POSITION: PipPosition = { right: 18, bottom: 18 };
export const PIP_EDGE_MARGIN = 8;
/** Used when the element cannot be measured. */
const FALLBACK_SIZE = { width: 240, height: 160 };

export function hasLiveVideo(stream: MediaStream | null | undefined): boolean {
  return !!stream && stream.getVideoTracks().some((track) => track.readyState === "live");
}

/**
 * Where a drag that started at `start` puts the window after the pointer moved
 * by (dx, dy): following the pointer, at least the margin from every edge of
 * a viewport of the given size.
 */
export function pipDragPosition(
  start: PipPosition,
  dx: number,
  dy: number,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
): PipPosition {
  const maxRight = Math.max(PIP_EDGE_MARGIN, viewport.width - size.width - PIP_EDGE_MARGIN);
  const maxBottom = Math.max(PIP_EDGE_MARGIN, viewport.height - size.height - PIP_EDGE_MARGIN);
  const clamp = (value: number, max: number) => Math.min(max, Math.max(PIP_EDGE_MARGIN, value));
  return { right: clamp(start.right - dx, maxRight), bottom: clamp(start.bottom - dy, maxBottom) };
}

function liveVideoTrack(stream: MediaStream | null | undefined): MediaStreamTrack | null {
  return stream?.getVideoTracks().find((track) => track.readyState === "live") ?? null;
}

/**
 * Whether the peer's stream shows a picture: its live video track has
 * delivered a frame. Kept per track, so a new stream object holding the
 * same track does not hide the window again.
 */
function usePeerPicture(stream: MediaStream | null): boolean {
  const track = liveVideoTrack(stream);
  const [pictureTrackId, setPictureTrackId] = useState<string | null>(null);
  const trackId = track?.id ?? null;
  const seen = trackId !== null && pictureTrackId === trackId;
  useEffect(() => {
    if (!stream || trackId === null || seen) return;
    return watchFirstFrame(stream, () => setPictureTrackId(trackId));
  }, [stream, trackId, seen]);
  return seen;
}

interface Drag {
  pointerId: number;
  startX: number;
  startY: number;
  start: PipPosition;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

/** Gives the element the stream and plays it (a refused play is left alone), or takes it away. */
function attachStream(element: HTMLVideoElement | null, stream: MediaStream | null): void {
  if (!element) return;
  if (element.srcObject !== stream) element.srcObject = stream;
  if (stream) void element.play?.()?.catch(() => undefined);
}

export function WebcamPip(props: WebcamPipProps) {
  const remoteLive = usePeerPicture(props.remoteWebcamStream);
  const selfLive = props.cameraEnabled && hasLiveVideo(props.localWebcamStream);

  const [collapsed, setCollapsed] = useState(false);
  const [position, setPosition] = useState<PipPosition>(PIP_INITIAL_POSITION);
  const drag = useRef<Drag | null>(null);
  const rootRef = useRef<HTMLDivElement | null>(null);
  const remoteRef = useRef<HTMLVideoElement | null>(null);
  const selfRef = useRef<HTMLVideoElement | null>(null);

  const shown = remoteLive || selfLive;
  const remoteStream = remoteLive ? props.remoteWebcamStream : null;
  const selfStream = selfLive ? props.localWebcamStream : null;
  // The elements come and go with collapsing and with the peer's picture, so
  // each change of those attaches afresh.
  useEffect(() => attachStream(remoteRef.current, remoteStream), [remoteStream, collapsed, shown]);
  useEffect(() => attachStream(selfRef.current, selfStream), [selfStream, collapsed, shown, remoteLive]);

  // React's wheel listener cannot stop the event before the stage's native one sees it.
  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    const onWheel = (event: WheelEvent) => event.stopPropagation();
    root.addEventListener("wheel", onWheel);
    return () => root.removeEventListener("wheel", onWheel);
  }, [shown]);

  if (!shown) return null;

  const onHeaderDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.stopPropagation();
    drag.current = { pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, start: position };
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a convenience; dragging works without it while the pointer stays on the bar.
    }
  };

  const onHeaderMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    const box = rootRef.current?.getBoundingClientRect();
    const size = box && box.width > 0 && box.height > 0 ? { width: box.width, height: box.height } : FALLBACK_SIZE;
    setPosition(
      pipDragPosition(current.start, event.clientX - current.startX, event.clientY - current.startY, size, {
        width: window.innerWidth,
        height: window.innerHeight,
      }),
    );
  };

  const onHeaderEnd = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    const header = event.currentTarget;
    if (header.hasPointerCapture?.(event.pointerId)) header.releasePointerCapture(event.pointerId);
  };

  const title = remoteLive ? props.peerLabel : "Your Camera";
  return (
    <div
      ref={rootRef}
      className={collapsed ? "webcam-pip webcam-pip-collapsed" : "webcam-pip"}
      style={{ right: position.right, bottom: position.bottom }}
      onPointerDown={stop}
      onPointerUp={stop}
      onPointerMove={stop}
      onPointerCancel={stop}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
      }}
      onKeyDown={stop}
      onKeyUp={stop}
    >
      <div
        className="webcam-pip-header"
        title="Drag to move webcam window"
        onPointerDown={onHeaderDown}
        onPointerMove={onHeaderMove}
        onPointerUp={onHeaderEnd}
        onPointerCancel={onHeaderEnd}
      >
        <span className="webcam-pip-title">
          <GripVertical className="muted-icon" size={14} aria-hidden="true" />
          <Video className="accent-icon" size={14} aria-hidden="true" />
          <span>{title}</span>
        </span>
        <span className="webcam-pip-actions" onPointerDown={stop}>
          {props.onToggleCamera && (
            <button
              type="button"
              className="btn-icon-sm"
              title={props.cameraEnabled ? "Turn camera off" : "Turn camera on"}
              aria-label={props.cameraEnabled ? "Turn camera off" : "Turn camera on"}
              onClick={props.onToggleCamera}
            >
              {props.cameraEnabled ? <Video size={14} aria-hidden="true" /> : <VideoOff size={14} aria-hidden="true" />}
            </button>
          )}
          <button
            type="button"
            className="btn-icon-sm"
            title={collapsed ? "Expand webcam" : "Collapse webcam"}
            aria-label={collapsed ? "Expand webcam" : "Collapse webcam"}
            onClick={() => setCollapsed((flag) => !flag)}
          >
            {collapsed ? <ChevronUp size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}
          </button>
        </span>
      </div>
      {!collapsed && (
        <div className="webcam-pip-body">
          {remoteLive ? (
            <>
              <video
                ref={remoteRef}
                className="webcam-pip-video webcam-pip-remote"
                autoPlay
                playsInline
                muted
                aria-label={`${props.peerLabel} camera`}
              />
              {selfLive && (
                <video ref={selfRef} className="webcam-pip-self" autoPlay playsInline muted aria-label="Your Camera" />
              )}
            </>
          ) : (
            <video
              ref={selfRef}
              className="webcam-pip-video webcam-pip-mirror"
              autoPlay
              playsInline
              muted
              aria-label="Your Camera"
            />
          )}
        </div>
      )}
    </div>
  );
}
