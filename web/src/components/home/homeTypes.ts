/** State of the link to the signaling server, as the home screen shows it. */
export type SignalingStatus = "connected" | "connecting" | "disconnected";
