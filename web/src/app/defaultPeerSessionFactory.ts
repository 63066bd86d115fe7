// The page's real peer sessions. Kept apart from the controller so its tests
// never load WebRTC code.

import type { PeerSessionFactory } from "./peerSessionFactory";

export const PEER_SESSION_UNAVAILABLE = "Peer sessions are unavailable in this build.";

export const createPeerSession: PeerSessionFactory = () => {
  throw new Error(PEER_SESSION_UNAVAILABLE);
};
