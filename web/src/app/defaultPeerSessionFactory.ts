// The page's real peer sessions. Kept apart from the controller so its tests
// never load WebRTC code.

import { invokeNative } from "../native/bridge";
import { PeerSession } from "../session/peerSession";
import type { PeerSessionFactory } from "./peerSessionFactory";

export const createPeerSession: PeerSessionFactory = (options) =>
  new PeerSession({
    sessionId: options.sessionId,
    role: options.role,
    permissions: options.permissions,
    callbacks: options.callbacks,
    iceServers: options.iceServers,
    invokeNative: (name, args) => invokeNative(name, args),
  });
