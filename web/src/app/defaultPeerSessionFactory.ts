// The page's real peer sessions. Kept apart from the controller so its tests
// never load WebRTC code.

import { PeerSession } from "../session/peerSession";
import type { PeerSessionFactory } from "./peerSessionFactory";

export const createPeerSession: PeerSessionFactory = (options) =>
  new PeerSession({
    sessionId: options.sessionId,
    role: options.role,
    permissions: options.permissions,
    callbacks: options.callbacks,
    iceServers: options.iceServers,
  });
