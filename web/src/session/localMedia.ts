// Capture settings and result shapes of the local screen, microphone and
// webcam, and the pure rules around them.

export type ContentAudioFailure = "unsupported" | "declined" | "no_audio_track";

export type ContentAudioResult =
  { readonly ok: true; readonly audioScope: "system" } | { readonly ok: false; readonly reason: ContentAudioFailure };

export type DeviceErrorReason = "insecure_context" | "unsupported" | "not_found" | "device_busy" | "permission_denied";

export type DeviceResult =
  | { readonly track: MediaStreamTrack; readonly errorReason?: undefined }
  | { readonly track: null; readonly errorReason: DeviceErrorReason };

export const SCREEN_VIDEO_CONSTRAINTS: MediaTrackConstraints = Object.freeze({
  frameRate: { ideal: 30, max: 60 },
});

export function screenCaptureOptions(withAudio: boolean): DisplayMediaStreamOptions {
  return { video: { ...SCREEN_VIDEO_CONSTRAINTS }, audio: withAudio };
}

export const MICROPHONE_CONSTRAINTS: MediaStreamConstraints = Object.freeze({
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  video: false,
});

/** Webcam frames are scaled against this height before they are sent. */
export const WEBCAM_BASE_HEIGHT = 360;

export const WEBCAM_CONSTRAINTS: MediaStreamConstraints = Object.freeze({
  video: {
    width: { ideal: 640 },
    height: { ideal: WEBCAM_BASE_HEIGHT },
    frameRate: { ideal: 20, max: 24 },
    facingMode: "user",
  },
  audio: false,
});

/** Names differ between engine generations; both spellings mean the same. */
export function microphoneErrorReason(errorName: string): DeviceErrorReason {
  switch (errorName) {
    case "NotFoundError":
    case "DevicesNotFoundError":
      return "not_found";
    case "NotReadableError":
    case "TrackStartError":
      return "device_busy";
    default:
      return "permission_denied";
  }
}

export function errorName(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as { name?: unknown }).name === "string") {
    return (error as { name: string }).name;
  }
  return "Error";
}

/** Keeps the sent webcam picture near the base height, never upscaling. */
export function webcamScaleFactor(trackHeight: number | undefined | null): number {
  const height = typeof trackHeight === "number" && trackHeight > 0 ? trackHeight : WEBCAM_BASE_HEIGHT;
  return Math.max(1, height / WEBCAM_BASE_HEIGHT);
}

export function stopTracks(
  stream: MediaStream | null | undefined,
  keep: readonly (MediaStreamTrack | null)[] = [],
): void {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    if (!keep.includes(track)) track.stop();
  }
}
