// The peer's voice during a call, played on its own audio element; a browser
// that refuses to play it unprompted leaves `blocked` set until `enable`.

import { useEffect, useState, type RefObject } from "react";
import { callVoiceApply, callVoiceSilence } from "../../../app/remoteView/contentAudio";

export interface CallVoice {
  readonly blocked: boolean;
  /** The user's tap that lets the voice play. */
  enable(): void;
}

export function useCallVoice(
  voiceRef: RefObject<HTMLAudioElement | null>,
  stream: MediaStream | null,
  callActive: boolean,
): CallVoice {
  const [blocked, setBlocked] = useState(false);

  useEffect(() => {
    const audio = voiceRef.current;
    if (!audio) return;
    if (!stream || !callActive) {
      callVoiceSilence(audio, stream);
      setBlocked(false);
      return;
    }
    let current = true;
    void callVoiceApply(audio, stream, callActive).then((refused) => {
      if (current) setBlocked(refused);
    });
    return () => {
      current = false;
    };
  }, [voiceRef, stream, callActive]);

  return {
    blocked,
    enable: () => {
      const audio = voiceRef.current;
      if (!audio) return;
      void callVoiceApply(audio, stream, true).then(setBlocked);
    },
  };
}
