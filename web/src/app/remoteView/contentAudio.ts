// Playback of the host's screen and its content audio, and of the call's
// voice. The webview may refuse playback with sound until the user acts; the
// picture must keep running muted in that case, so these helpers fall back to
// muted playback and report the refusal instead of throwing.

import type { SessionPermissions, SessionRole } from "../../shared/types";

/** The part of an audio or video element these helpers touch. */
export interface PlaybackElement {
  srcObject: MediaStream | MediaProvider | null;
  muted: boolean;
  volume: number;
  play(): Promise<void>;
}

export const CONTENT_AUDIO_VOLUME_INITIAL = 0.85;

/** Content audio is heard only by a viewer allowed to, while the stream carries live audio. */
export function contentAudioAudible(
  role: SessionRole,
  permissions: SessionPermissions,
  hasRemoteAudio: boolean,
): boolean {
  return role === "viewer" && permissions.allow_audio && hasRemoteAudio;
}

export interface ContentAudioSettings {
  readonly stream: MediaStream | null;
  readonly audible: boolean;
  readonly userMuted: boolean;
  readonly volume: number;
}

/** What became of the autoplay-blocked flag. */
export type AutoplayOutcome = "cleared" | "blocked" | "unchanged";

function volumeClamp(volume: number): number {
  return Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : CONTENT_AUDIO_VOLUME_INITIAL;
}

/** Runs whenever the stream, the audio permission, the user's mute or the volume changes. */
export async function contentAudioApply(
  element: PlaybackElement,
  settings: ContentAudioSettings,
): Promise<AutoplayOutcome> {
  if (!settings.stream) {
    element.srcObject = null;
    return "unchanged";
  }
  if (element.srcObject !== settings.stream) element.srcObject = settings.stream;
  element.muted = !settings.audible || settings.userMuted;
  element.volume = volumeClamp(settings.volume);
  const triedWithSound = !element.muted;
  try {
    await element.play();
    return triedWithSound ? "cleared" : "unchanged";
  } catch {
    if (!triedWithSound) return "unchanged";
    element.muted = true;
    // Keep the picture running even though the sound was refused.
    element.play().catch(() => undefined);
    return "blocked";
  }
}

/** The user asked for sound after a refusal; their gesture usually lets it through. */
export async function contentAudioUnmute(element: PlaybackElement, volume: number): Promise<AutoplayOutcome> {
  element.muted = false;
  element.volume = volumeClamp(volume);
  try {
    await element.play();
    return "cleared";
  } catch {
    return "blocked";
  }
}

/**
 * The call's voice: muted and detached without a stream or outside an active
 * call, otherwise played at full volume. Resolves to whether the webview
 * refused to play it.
 */
export async function callVoiceApply(
  element: PlaybackElement,
  voiceStream: MediaStream | null,
  callActive: boolean,
): Promise<boolean> {
  if (!voiceStream || !callActive) {
    callVoiceSilence(element, voiceStream);
    return false;
  }
  if (element.srcObject !== voiceStream) element.srcObject = voiceStream;
  element.muted = false;
  element.volume = 1;
  try {
    await element.play();
    return false;
  } catch {
    return true;
  }
}

/** Without a voice stream or outside an active call nothing may be heard. */
export function callVoiceSilence(element: PlaybackElement, voiceStream: MediaStream | null): void {
  element.muted = true;
  if (!voiceStream) element.srcObject = null;
}
