// Local recording of the shared screen (with the content audio its stream
// carries) into one WebM file, collected in one-second pieces and handed to
// the page's downloads when the user stops.

import { downloadBlob } from "./downloads";
import type { RecorderStartResult, SessionRecorderPort } from "./features/sessionFeatures";

export const PREFERRED_MIME_TYPES = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"] as const;
export const FALLBACK_MIME_TYPE = "video/webm";
export const TIME_SLICE_MS = 1_000;
export const RECORDER_UNAVAILABLE_TEXT = "Session recording (MediaRecorder) is unavailable in this browser.";
export const RECORDER_START_FAILED_TEXT = "Could not start recording.";

/** The part of a media recorder the session recorder uses. */
export interface MediaRecorderLike {
  readonly state: "inactive" | "recording" | "paused";
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start(timeSliceMs: number): void;
  stop(): void;
}

export interface MediaRecorderClass {
  new (stream: MediaStream, options: { mimeType: string }): MediaRecorderLike;
  isTypeSupported(mimeType: string): boolean;
}

export interface SessionRecorderDeps {
  /** Null: the page has no recording interface. */
  MediaRecorder?: MediaRecorderClass | null;
  download?: (fileName: string, blob: Blob) => void;
  now?: () => number;
}

function pageMediaRecorder(): MediaRecorderClass | null {
  const candidate = (globalThis as { MediaRecorder?: MediaRecorderClass }).MediaRecorder;
  return typeof candidate === "function" ? candidate : null;
}

/** "mirrant-<desk id>-YYYY-MM-DDTHH-MM-SS.webm" in UTC. */
export function recordingFileName(peerId: string, nowMs: number): string {
  const stamp = new Date(nowMs).toISOString().replace(/[:.]/g, "-").slice(0, 19);
  return `mirrant-${peerId}-${stamp}.webm`;
}

export class SessionRecorder implements SessionRecorderPort {
  private recorder: MediaRecorderLike | null = null;
  private chunks: Blob[] = [];
  private startedAtMs: number | null = null;
  private mimeType: string = FALLBACK_MIME_TYPE;
  /** Ends a stop that waits for its last piece, should the recording be cancelled meanwhile. */
  private releaseStopWait: (() => void) | null = null;
  private readonly MediaRecorder: MediaRecorderClass | null;
  private readonly download: (fileName: string, blob: Blob) => void;
  private readonly now: () => number;

  constructor(deps: SessionRecorderDeps = {}) {
    this.MediaRecorder = deps.MediaRecorder === undefined ? pageMediaRecorder() : deps.MediaRecorder;
    this.download = deps.download ?? downloadBlob;
    this.now = deps.now ?? Date.now;
  }

  isRecording(): boolean {
    return this.recorder !== null && this.recorder.state === "recording";
  }

  getStartedAtMs(): number | null {
    return this.startedAtMs;
  }

  start(stream: MediaStream): RecorderStartResult {
    if (this.isRecording()) return { ok: true };
    const Recorder = this.MediaRecorder;
    if (!Recorder) return { ok: false, error: RECORDER_UNAVAILABLE_TEXT };
    this.mimeType = PREFERRED_MIME_TYPES.find((type) => Recorder.isTypeSupported(type)) ?? FALLBACK_MIME_TYPE;
    this.chunks = [];
    try {
      const recorder = new Recorder(stream, { mimeType: this.mimeType });
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) this.chunks.push(event.data);
      };
      recorder.start(TIME_SLICE_MS);
      this.recorder = recorder;
      this.startedAtMs = this.now();
      return { ok: true };
    } catch (error) {
      const message = error instanceof Error ? error.message : "";
      return { ok: false, error: message || RECORDER_START_FAILED_TEXT };
    }
  }

  async stopAndDownload(peerId: string): Promise<boolean> {
    const recorder = this.recorder;
    if (!recorder) return false;
    if (recorder.state !== "inactive") {
      // Stopping delivers the last piece before the stop event.
      await new Promise<void>((resolve) => {
        this.releaseStopWait = resolve;
        recorder.onstop = () => resolve();
        try {
          recorder.stop();
        } catch {
          resolve();
        }
      });
      this.releaseStopWait = null;
      // Cancelled while waiting: the recording is discarded.
      if (this.recorder !== recorder) return false;
    }
    const file = new Blob(this.chunks, { type: this.mimeType });
    this.forget();
    if (file.size === 0) return false;
    this.download(recordingFileName(peerId, this.now()), file);
    return true;
  }

  cancel(): void {
    const recorder = this.recorder;
    if (recorder) {
      recorder.onstop = null;
      recorder.ondataavailable = null;
      if (recorder.state !== "inactive") {
        try {
          recorder.stop();
        } catch {
          // Discarding anyway.
        }
      }
    }
    this.forget();
    this.releaseStopWait?.();
  }

  private forget(): void {
    this.recorder = null;
    this.chunks = [];
    this.startedAtMs = null;
  }
}
