// Narrow views of a peer session for the controller's feature modules. A
// session that lacks some members (an older fake, a reduced build) simply
// offers that feature as unavailable.

import type { CallPeer } from "./calls";
import type { FilesPeer } from "./fileTransfer";
import type { PeerSessionLike } from "./peerSessionFactory";
import type { PermissionPeer } from "./permissionEscalation";

export function permissionPeerOf(peer: PeerSessionLike): PermissionPeer {
  return {
    sendPermissionRequest: (permission, audioScope) => peer.sendPermissionRequest?.(permission, audioScope) ?? null,
    sendControlMessage: (message) => peer.sendControlMessage(message),
    sendUpdatePermissions: (permissions) => peer.sendUpdatePermissions?.(permissions) ?? false,
    enableHostAudio: async () => (peer.enableHostAudio ? peer.enableHostAudio() : { ok: false, reason: "unsupported" }),
    muteHostAudio: () => peer.muteHostAudio?.(),
  };
}

const CALL_METHODS = [
  "sendCallSignal",
  "openLocalMicrophone",
  "openLocalWebcam",
  "attachLocalMicTrack",
  "attachLocalWebcamTrack",
  "stopLocalMicTrack",
  "stopLocalWebcamTrack",
  "setLocalMicMuted",
  "setLocalWebcamEnabled",
  "clearRemoteVoice",
  "clearRemoteWebcam",
] as const satisfies readonly (keyof CallPeer)[];

/** A session without the call members cannot hold calls. */
export function hasCallMethods(peer: PeerSessionLike): peer is PeerSessionLike & CallPeer {
  return CALL_METHODS.every((name) => typeof peer[name] === "function");
}

export function filesPeerOf(peer: PeerSessionLike): FilesPeer | null {
  const { sendFileText, sendFileBinary, getFilesBufferedAmount, whenFilesBufferLow, reserveFilesSend } = peer;
  if (!sendFileText || !sendFileBinary || !getFilesBufferedAmount || !whenFilesBufferLow) return null;
  return {
    sendFileText: (text) => sendFileText.call(peer, text),
    sendFileBinary: (data) => sendFileBinary.call(peer, data),
    getFilesBufferedAmount: () => getFilesBufferedAmount.call(peer),
    whenFilesBufferLow: (bytes) => whenFilesBufferLow.call(peer, bytes),
    reserveFilesSend: reserveFilesSend ? (bytes) => reserveFilesSend.call(peer, bytes) : () => 0,
  };
}
