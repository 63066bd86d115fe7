// The front end's records of what the in-session features show. The wire
// forms are decoded once, in session/controlProtocol.ts; these are what the
// controller keeps of them.

import type { QualityPresetName } from "../../session/quality";

/** The session's stream quality preset, as the peer session names it. */
export type QualityPreset = QualityPresetName;

/**
 * Where an own message stands while it has not gone out: held until the
 * control channel opens ("sending"), or given up because the channel closed
 * before it could carry it ("not_sent").
 */
export type ChatDelivery = "sending" | "not_sent";

/** One chat entry, oldest first in the session's list. */
export interface ChatMessage {
  readonly id: string;
  readonly sender: string;
  readonly text: string;
  readonly timestampMs: number;
  readonly isOwn: boolean;
  /** Absent once the message has gone out, and for every received one. */
  readonly delivery?: ChatDelivery;
}

/** A drawn stroke; points are fractions (0..1) of the drawing surface. */
export interface AnnotationStroke {
  readonly strokeId: string;
  readonly color: string;
  readonly width: number;
  readonly points: ReadonlyArray<readonly [number, number]>;
  /** The viewer asked for it to stay on the host's screen instead of fading away. */
  readonly keep?: boolean;
}
