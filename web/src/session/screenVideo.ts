// How the shared screen is sent: which video codec the screen slot prefers,
// and the content hint of the captured screen track. No DOM beyond WebRTC.

export type VideoCodecName = "vp8" | "vp9" | "h264" | "av1";

const CODEC_MIME_TYPES: Readonly<Record<VideoCodecName, string>> = Object.freeze({
  vp8: "video/vp8",
  vp9: "video/vp9",
  h264: "video/h264",
  av1: "video/av1",
});

function isVideoCodecName(value: string): value is VideoCodecName {
  return Object.hasOwn(CODEC_MIME_TYPES, value);
}

/**
 * The order the screen slot offers its codecs in when the build names none.
 * On a host with two cores, VP8's encoder cannot keep up with a moving
 * full-HD screen while the others hold the frame rate; see bench/README.md.
 */
export const BUILT_IN_SCREEN_CODEC_ORDER: readonly VideoCodecName[] = Object.freeze(["vp9", "h264", "av1", "vp8"]);

/**
 * The codec order a build names in `VITE_MIRRANT_VIDEO_CODECS`:
 * comma-separated codec names (vp8, vp9, h264, av1), in any case, spaces
 * around the commas allowed. Unknown names and repeats are left out; null
 * when nothing usable is left, so the built-in order applies.
 */
export function screenCodecOrderFromSetting(value: unknown): VideoCodecName[] | null {
  if (typeof value !== "string") return null;
  const order: VideoCodecName[] = [];
  for (const part of value.split(",")) {
    const name = part.trim().toLowerCase();
    if (isVideoCodecName(name) && !order.includes(name)) order.push(name);
  }
  return order.length > 0 ? order : null;
}

export const SCREEN_CODEC_ORDER: readonly VideoCodecName[] = Object.freeze(
  screenCodecOrderFromSetting(import.meta.env.VITE_MIRRANT_VIDEO_CODECS) ?? BUILT_IN_SCREEN_CODEC_ORDER,
);

interface CodecLike {
  readonly mimeType: string;
}

/**
 * The named codecs first, in the given order (each keeping the order of its
 * own variants, such as H.264 profiles); then every other codec, named or not,
 * in its original order — the rest of the video codecs, retransmission and
 * error correction — so that a peer that supports none of the named ones
 * still negotiates a picture.
 */
export function orderCodecs<T extends CodecLike>(codecs: readonly T[], order: readonly VideoCodecName[]): T[] {
  const rank = (codec: T): number => {
    const mime = codec.mimeType.toLowerCase();
    const index = order.findIndex((name) => CODEC_MIME_TYPES[name] === mime);
    return index < 0 ? order.length : index;
  };
  // Array.prototype.sort is stable, so equal ranks keep their original order.
  return [...codecs].sort((a, b) => rank(a) - rank(b));
}

type CodecCapabilitySource = { getCapabilities(kind: string): RTCRtpCapabilities | null } | undefined;

function capabilityCodecs(source: CodecCapabilitySource): RTCRtpCodec[] {
  try {
    return source?.getCapabilities("video")?.codecs ?? [];
  } catch {
    return [];
  }
}

/**
 * Makes the screen slot prefer the codecs in `order`. The receiving side's
 * codecs come first for a slot that only receives, the sending side's for
 * one that only sends; an engine that refuses one list is offered the other.
 * Returns whether a preference is in force; without one, negotiation keeps
 * the engine's own order.
 */
export function preferScreenCodecs(
  transceiver: RTCRtpTransceiver,
  order: readonly VideoCodecName[] = SCREEN_CODEC_ORDER,
): boolean {
  if (typeof transceiver.setCodecPreferences !== "function") return false;
  const receiving = capabilityCodecs(globalThis.RTCRtpReceiver);
  const sending = capabilityCodecs(globalThis.RTCRtpSender);
  const lists = transceiver.direction === "sendonly" ? [sending, receiving] : [receiving, sending];
  for (const codecs of lists) {
    if (codecs.length === 0) continue;
    try {
      transceiver.setCodecPreferences(orderCodecs(codecs, order));
      return true;
    } catch {
      // try the other list
    }
  }
  return false;
}

/**
 * The content hint of the captured screen. Measured on a 2-core host against
 * "detail", "text" and no hint (bench/README.md): with "motion" the encoder
 * keeps refining a picture once it stands still, so text comes out sharper
 * and the area that moved last reaches full quality more often, where the
 * screen-content hints tend to leave it at the quality of its last moving
 * frame; the frame rate and the latency are the same. The resolution is kept
 * either way: the screen sender asks to maintain it.
 */
export const SCREEN_CONTENT_HINT = "motion";

/** Gives a captured screen track its content hint; tracks without the member are left alone. */
export function markScreenTrack(track: MediaStreamTrack | null): void {
  if (track && "contentHint" in track) track.contentHint = SCREEN_CONTENT_HINT;
}
