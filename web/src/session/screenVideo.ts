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
 * The order the screen slot offers its codecs in when the build names none,
 * from the picture benchmark on a host with two cores (bench/README.md).
 * AV1, hinted as screen content, is the one codec with both sharp text at
 * rest and no part of the screen left stale. H.264 leaves nothing stale
 * either, at the lowest latency and host CPU, but blurs text at rest; VP9 has
 * sharp text but leaves small changes in a still area stale for up to half
 * a second while another area moves; VP8 cannot keep up with a moving
 * full-HD screen.
 */
export const BUILT_IN_SCREEN_CODEC_ORDER: readonly VideoCodecName[] = Object.freeze(["av1", "h264", "vp9", "vp8"]);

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

export type ScreenContentHint = "detail" | "motion";

/**
 * The content hint of the captured screen for the codec it is sent in,
 * measured on a 2-core host (bench/README.md). AV1 with "detail" codes the
 * screen as screen content: text at rest comes out near-lossless (62–87 dB
 * against 45–47 with "motion") and the still screen as a whole reaches
 * 42–45 dB, with no block left stale at the default preset. VP9 and H.264
 * are sharper with "motion" (VP9 text 56–57 dB against 47, H.264 38–39
 * against 33): the encoder keeps refining a picture once it stands still.
 * The resolution is kept either way: the screen sender asks to maintain it.
 */
export function screenContentHintFor(codec: VideoCodecName | null): ScreenContentHint {
  return codec === "av1" ? "detail" : "motion";
}

/** The codec a sender sends in: the first of its negotiated codecs; null before negotiation. */
export function sentScreenCodec(sender: Pick<RTCRtpSender, "getParameters">): VideoCodecName | null {
  let mime: string | undefined;
  try {
    mime = sender.getParameters().codecs?.[0]?.mimeType?.toLowerCase();
  } catch {
    return null;
  }
  const name = mime?.startsWith("video/") ? mime.slice("video/".length) : "";
  return isVideoCodecName(name) ? name : null;
}

/**
 * Gives a captured screen track the hint of `codec`, by default the first
 * codec the screen prefers (what a session sends in unless the peer lacks
 * it); tracks without the member are left alone.
 */
export function markScreenTrack(
  track: MediaStreamTrack | null,
  codec: VideoCodecName | null = SCREEN_CODEC_ORDER[0] ?? null,
): void {
  if (track && "contentHint" in track) track.contentHint = screenContentHintFor(codec);
}

/**
 * Host: once the screen's codec is negotiated, gives the sent track that
 * codec's hint; a peer without the preferred codec gets a picture hinted for
 * the one it does take. The hint is only written when it changes, since a
 * change reconfigures the encoder.
 */
export function matchScreenHintToCodec(sender: RTCRtpSender | null): void {
  const track = sender?.track;
  if (!sender || !track || !("contentHint" in track)) return;
  const codec = sentScreenCodec(sender);
  if (codec === null) return;
  const hint = screenContentHintFor(codec);
  if (track.contentHint !== hint) track.contentHint = hint;
}
