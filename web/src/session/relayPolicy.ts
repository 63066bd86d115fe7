/**
 * Test-only setting. A page on which `window.__mirrantForceRelay` is true
 * before its scripts run gathers only TURN relay candidates, so an
 * end-to-end test can prove the TURN path on a machine where direct loopback
 * candidates would always win. Nothing in the product sets it.
 */
export function forcedIceTransportPolicy(scope: unknown = globalThis): RTCIceTransportPolicy | undefined {
  const flag = (scope as { __mirrantForceRelay?: unknown } | null | undefined)?.__mirrantForceRelay;
  return flag === true ? "relay" : undefined;
}
