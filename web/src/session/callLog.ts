// Every WebRTC-related console line carries one prefix so that a support log
// can be filtered down to the call and negotiation story of a session.
export const CALL_LOG_PREFIX = "[Mirrant:Call]";

export function callLog(text: string): void {
  console.info(`${CALL_LOG_PREFIX} ${text}`);
}

export function callLogFailure(text: string, error: unknown): void {
  console.warn(`${CALL_LOG_PREFIX} ${text}`, error);
}
