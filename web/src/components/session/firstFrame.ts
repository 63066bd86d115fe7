// Whether a peer's video has shown a picture yet. A receiving track unmutes
// on its first RTP packet, and the browser's bandwidth probes send padding on
// every video slot that is open for sending, so a live, unmuted track is no
// proof of a picture: only a decoded frame is.

/** Calls `onFrame` once the stream's video has a decoded frame; returns the stop. */
export function watchFirstFrame(stream: MediaStream, onFrame: () => void): () => void {
  const probe = document.createElement("video");
  probe.muted = true;
  probe.playsInline = true;
  let done = false;
  const check = () => {
    if (done || probe.videoWidth === 0) return;
    done = true;
    onFrame();
  };
  probe.addEventListener("resize", check);
  probe.addEventListener("loadeddata", check);
  probe.srcObject = stream;
  void probe.play?.()?.catch(() => undefined);
  return () => {
    done = true;
    probe.removeEventListener("resize", check);
    probe.removeEventListener("loadeddata", check);
    probe.srcObject = null;
  };
}
