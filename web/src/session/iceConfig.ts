import type { IceServerEntry } from "../signaling/addresses";

/**
 * Used when the signaling server has not (yet) handed out its own list.
 * Two independent public STUN servers, so one being down does not leave the
 * session without server-reflexive candidates.
 */
export const DEFAULT_STUN_SERVERS: readonly IceServerEntry[] = Object.freeze([
  { urls: "stun:stun.l.google.com:19302" },
  { urls: "stun:stun1.l.google.com:19302" },
]);

export function rtcConfigurationFor(iceServers: readonly IceServerEntry[] | null | undefined): RTCConfiguration {
  const chosen = iceServers && iceServers.length > 0 ? iceServers : DEFAULT_STUN_SERVERS;
  // Copies, so the peer connection never holds objects the caller may mutate.
  return { iceServers: chosen.map((entry) => ({ ...entry })) };
}
