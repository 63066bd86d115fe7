// The viewer's content audio: volume, the user's mute and the browser's
// autoplay block, applied to the picture's video element.

import { useCallback, useEffect, useState, type RefObject } from "react";
import {
  CONTENT_AUDIO_VOLUME_INITIAL,
  contentAudioApply,
  contentAudioUnmute,
} from "../../../app/remoteView/contentAudio";

export interface ContentAudioControls {
  readonly volume: number;
  readonly userMuted: boolean;
  readonly autoplayBlocked: boolean;
  /** The user's unmute after the browser refused sound; plays with sound again. */
  unmuteAfterBlock(): void;
  onMuteClick(): void;
  onVolumeChange(volume: number): void;
}

export function useContentAudio(
  videoRef: RefObject<HTMLVideoElement | null>,
  viewer: boolean,
  stream: MediaStream | null,
  audible: boolean,
): ContentAudioControls {
  const [volume, setVolume] = useState(CONTENT_AUDIO_VOLUME_INITIAL);
  const [userMuted, setUserMuted] = useState(false);
  const [autoplayBlocked, setAutoplayBlocked] = useState(false);

  useEffect(() => {
    const video = videoRef.current;
    if (!video || !viewer) return;
    let current = true;
    void contentAudioApply(video, { stream, audible, userMuted, volume }).then((outcome) => {
      if (!current) return;
      if (outcome === "cleared") setAutoplayBlocked(false);
      else if (outcome === "blocked") setAutoplayBlocked(true);
    });
    return () => {
      current = false;
    };
  }, [videoRef, viewer, stream, audible, userMuted, volume]);

  const unmuteAfterBlock = useCallback(() => {
    setUserMuted(false);
    setAutoplayBlocked(false);
    const video = videoRef.current;
    if (!video) return;
    void contentAudioUnmute(video, volume).then((outcome) => {
      if (outcome === "blocked") setAutoplayBlocked(true);
    });
  }, [videoRef, volume]);

  return {
    volume,
    userMuted,
    autoplayBlocked,
    unmuteAfterBlock,
    onMuteClick: () => (autoplayBlocked ? unmuteAfterBlock() : setUserMuted((muted) => !muted)),
    onVolumeChange: (value) => {
      setVolume(value);
      if (value > 0) setUserMuted(false);
    },
  };
}
