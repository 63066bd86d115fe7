import { describe, expect, it } from "vitest";
import { forcedIceTransportPolicy } from "./relayPolicy";

describe("forcedIceTransportPolicy", () => {
  it.each([
    { scope: { __mirrantForceRelay: true }, expected: "relay" },
    { scope: { __mirrantForceRelay: "true" }, expected: undefined },
    { scope: { __mirrantForceRelay: 1 }, expected: undefined },
    { scope: {}, expected: undefined },
    { scope: null, expected: undefined },
  ])("$scope → $expected", ({ scope, expected }) => {
    expect(forcedIceTransportPolicy(scope)).toBe(expected);
  });
});
