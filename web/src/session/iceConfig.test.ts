import { describe, expect, it } from "vitest";
import { BUILT_IN_STUN_SERVERS, DEFAULT_STUN_SERVERS, stunServersFromSetting } from "./iceConfig";

describe("VITE_MIRRANT_STUN_URLS", () => {
  it.each([
    { value: undefined, expected: null },
    { value: "", expected: null },
    { value: " , ,", expected: null },
    { value: "stun:stun.example.org:3478", expected: [{ urls: "stun:stun.example.org:3478" }] },
    {
      value: " stun:a.example:3478 ,stuns:b.example:5349 ",
      expected: [{ urls: "stun:a.example:3478" }, { urls: "stuns:b.example:5349" }],
    },
    { value: "STUN:upper.example", expected: [{ urls: "STUN:upper.example" }] },
    {
      value: "turn:relay.example:3478,stun:ok.example,https://x.example,stun:,stun:two words",
      expected: [{ urls: "stun:ok.example" }],
    },
    { value: "turn:relay.example:3478", expected: null },
    { value: 42, expected: null },
  ])("$value → $expected", ({ value, expected }) => {
    expect(stunServersFromSetting(value)).toEqual(expected);
  });

  it("leaves the built-in pair in force when the build names none", () => {
    expect(DEFAULT_STUN_SERVERS).toEqual(BUILT_IN_STUN_SERVERS);
  });
});
