// Whether the session screen fills the monitor, following the document's
// fullscreen state whoever changed it (our button, Escape, the browser).

import { useEffect, useState, type RefObject } from "react";

function documentFullscreen(): boolean {
  return typeof document !== "undefined" && !!document.fullscreenElement;
}

const ignore = () => undefined;

export interface Fullscreen {
  readonly fullscreen: boolean;
  toggleFullscreen(): void;
}

export function useFullscreen(shellRef: RefObject<HTMLElement | null>): Fullscreen {
  const [fullscreen, setFullscreen] = useState(documentFullscreen);

  useEffect(() => {
    const onChange = () => setFullscreen(documentFullscreen());
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  return {
    fullscreen,
    toggleFullscreen: () => {
      if (documentFullscreen()) void document.exitFullscreen?.().catch(ignore);
      else void shellRef.current?.requestFullscreen?.().catch(ignore);
    },
  };
}
