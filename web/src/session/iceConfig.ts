import type { IceServerEntry } from "../signaling/addresses";
import { forcedIceTransportPolicy } from "./relayPolicy";

/**
 * Two independent public STUN servers, so one being down does not leave the
 * session without server-reflexive candidates.
 */
export const BUILT_IN_STUN_SERVERS: readonly IceServerEntry[] = Object.freeze([
  { urls: "stun:stun.l.google.com:19302" },
  { urls: "stun:stun1.l.google.com:19302" },
]);

const STUN_URL = /^stuns?:[^\s,]+$/i;

/**
 * The STUN servers a build names in `VITE_MIRRANT_STUN_URLS`: comma-separated
 * `stun:` or `stuns:` addresses. Anything else in the list is left out (TURN
 * needs credentials, which only the signaling server hands out); null when
 * nothing usable is left, so the built-in pair applies.
 */
export function stunServersFromSetting(value: unknown): IceServerEntry[] | null {
  if (typeof value !== "string") return null;
  const urls = value
    .split(",")
    .map((part) => part.trim())
    .filter((part) => STUN_URL.test(part));
  return urls.length > 0 ? urls.map((url) => ({ urls: url })) : null;
}

/** Used when the signaling server has not (yet) handed out its own list. */
export const DEFAULT_STUN_SERVERS: readonly IceServerEntry[] = Object.freeze(
  stunServersFromSetting(import.meta.env.VITE_MIRRANT_STUN_URLS) ?? BUILT_IN_STUN_SERVERS,
);

export function rtcConfigurationFor(iceServers: readonly IceServerEntry[] | null | undefined): RTCConfiguration {
  const chosen = iceServers && iceServers.length > 0 ? iceServers : DEFAULT_STUN_SERVERS;
  // Copies, so the peer connection never holds objects the caller may mutate.
  const config: RTCConfiguration = { iceServers: chosen.map((entry) => ({ ...entry })) };
  const policy = forcedIceTransportPolicy();
  if (policy) config.iceTransportPolicy = policy;
  return config;
}
