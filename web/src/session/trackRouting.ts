// Which local stream an arriving remote track belongs to. Pure: the
// PeerSession hands in what it knows and performs the move itself.

import type { SessionRole } from "../shared/types";

export type TrackDestination =
  /** The other side's microphone. */
  | "voice"
  /** The other side's webcam, shown only while the track carries frames. */
  | "webcam_when_unmuted"
  /** Video on a slot the viewer did not reserve for the screen. */
  | "webcam"
  /** The host's screen video and content audio, as the viewer plays them. */
  | "screen"
  | "none";

/** The stream-id prefixes by which a peer may label its call tracks. */
const VOICE_STREAM_PREFIX = "mirrant-mic";
const WEBCAM_STREAM_PREFIX = "mirrant-webcam";

export interface ArrivingTrack {
  readonly id: string;
  readonly kind: string;
  /** Identity of the transceiver the track arrived on; compared, never read. */
  readonly transceiver: object | null;
  readonly mid: string | null;
  readonly streamId: string;
}

export interface CallSlotKnowledge {
  readonly slot: { readonly mid: string | null } | null;
  readonly mids: ReadonlySet<string>;
  readonly trackIds: ReadonlySet<string>;
}

export interface RoutingKnowledge {
  readonly role: SessionRole;
  readonly screenSlot: object | null;
  readonly voice: CallSlotKnowledge;
  readonly webcam: CallSlotKnowledge;
}

function belongsTo(track: ArrivingTrack, known: CallSlotKnowledge, streamPrefix: string): boolean {
  const slot = known.slot;
  return (
    (slot !== null && track.transceiver === slot) ||
    (track.mid !== null && slot !== null && slot.mid !== null && track.mid === slot.mid) ||
    (track.mid !== null && known.mids.has(track.mid)) ||
    known.trackIds.has(track.id) ||
    track.streamId.startsWith(streamPrefix)
  );
}

export function remoteTrackDestination(track: ArrivingTrack, known: RoutingKnowledge): TrackDestination {
  if (track.kind === "audio" && belongsTo(track, known.voice, VOICE_STREAM_PREFIX)) return "voice";
  if (track.kind === "video" && belongsTo(track, known.webcam, WEBCAM_STREAM_PREFIX)) return "webcam_when_unmuted";
  if (known.role === "host") return track.kind === "audio" ? "voice" : "none";
  if (track.kind === "video" && known.screenSlot !== null && track.transceiver !== known.screenSlot) return "webcam";
  return "screen";
}
