import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { SessionPermissions } from "../shared/types";
import { decodeSignalingFrame, type DecodedFrame, type IncomingSignalingMessage } from "./protocol";

// One generator per message the server sends; the mapped type makes a message
// added to the union without a generator a type error.
type IncomingType = IncomingSignalingMessage["type"];
const text = fc.string({ unit: "binary" });
const permissions: fc.Arbitrary<SessionPermissions> = fc.record({
  allow_control: fc.boolean(),
  allow_clipboard: fc.boolean(),
  allow_file_transfer: fc.boolean(),
  allow_audio: fc.boolean(),
});
/** JSON has no negative zero, and no number beyond the finite ones. */
const finite = fc.double({ noNaN: true, noDefaultInfinity: true }).map((v) => (v === 0 ? 0 : v));
const optional = { requiredKeys: ["type"] as ["type"] };

const MESSAGES: { [T in IncomingType]: fc.Arbitrary<Extract<IncomingSignalingMessage, { type: T }>> } = {
  registered: fc.record(
    { type: fc.constant("registered"), device_id: text, resume_token: text, received: fc.nat() },
    { requiredKeys: ["type", "device_id"] },
  ),
  pong: fc.record({ type: fc.constant("pong") }),
  incoming_connection: fc.record({
    type: fc.constant("incoming_connection"),
    session_id: text,
    from_id: text,
    view_only: fc.boolean(),
  }),
  session_established: fc.record({
    type: fc.constant("session_established"),
    session_id: text,
    peer_id: text,
    role: fc.constantFrom("host" as const, "viewer" as const),
    permissions,
  }),
  session_rejected: fc.record({ type: fc.constant("session_rejected"), message: text, reason: text }, optional),
  sdp_offer: fc.record({ type: fc.constant("sdp_offer"), sdp: text }),
  sdp_answer: fc.record({ type: fc.constant("sdp_answer"), sdp: text }),
  ice_candidate: fc.record({
    type: fc.constant("ice_candidate"),
    candidate: text,
    sdp_mid: fc.option(text),
    sdp_mline_index: fc.option(fc.integer()),
  }),
  peer_disconnected: fc.record({ type: fc.constant("peer_disconnected"), reason: text }, optional),
  error: fc.record({ type: fc.constant("error"), code: fc.oneof(text, finite), message: text }, optional),
};
const MESSAGE: fc.Arbitrary<IncomingSignalingMessage> = fc.oneof(...Object.values(MESSAGES));

/** What the server writes for a message. */
const encode = (message: IncomingSignalingMessage) => JSON.stringify(message);

/** Raw JSON texts a server (or whatever answers on its address) may put where a member belongs. */
const memberText = fc.oneof(
  fc.jsonValue().map((v) => JSON.stringify(v)),
  fc.constantFrom("1e400", "-1e400", "-0", "1e-400", "9007199254740993", "0.5", '""', "null", "true", "{}"),
);

/** A valid message with some members (never `type`) replaced by other JSON, as text. */
const corrupted: fc.Arbitrary<string> = MESSAGE.chain((message) => {
  const entries = Object.entries(message);
  const names = fc.constantFrom(...entries.map(([key]) => key).filter((key) => key !== "type"), "extra", "__proto__");
  return fc.uniqueArray(fc.tuple(names, memberText), { selector: ([key]) => key, maxLength: 3 }).map((replaced) => {
    const replacement = new Map(replaced);
    const members = entries.map(([key, value]) => [key, replacement.get(key) ?? JSON.stringify(value)]);
    for (const [key, value] of replaced) {
      if (!entries.some(([name]) => name === key)) members.push([key, value]);
    }
    return `{${members.map(([key, value]) => `${JSON.stringify(key)}:${value}`).join(",")}}`;
  });
});

const DECODED_KINDS: readonly DecodedFrame["kind"][] = ["message", "malformed", "ignored"];

function expectDecodedOrDropped(input: string): void {
  const decoded = decodeSignalingFrame(input);
  expect(DECODED_KINDS).toContain(decoded.kind);
  if (decoded.kind !== "message") return;
  expect(Object.keys(MESSAGES)).toContain(decoded.message.type);
  // What was accepted has a wire form that decodes to the same wire form (a -0 becomes 0),
  // and from then on to an equal message.
  const again = decodeSignalingFrame(encode(decoded.message));
  if (again.kind !== "message") throw new Error(`re-encoded message was ${again.kind}`);
  expect(encode(again.message)).toBe(encode(decoded.message));
  expect(decodeSignalingFrame(encode(again.message))).toEqual(again);
}

describe("decodeSignalingFrame properties", () => {
  it("decodes every valid message from its wire form to an equal value", () => {
    fc.assert(
      fc.property(MESSAGE, (message) => {
        expect(decodeSignalingFrame(encode(message))).toEqual({ kind: "message", message });
      }),
      { numRuns: 500 },
    );
  });

  it.each([
    ["any text", text],
    ["any JSON value", fc.jsonValue().map((v) => JSON.stringify(v))],
    ["a known message with members of the wrong kind", corrupted],
  ])("never throws on %s, and what it accepts re-encodes stably", (_name, input) => {
    fc.assert(fc.property(input, expectDecodedOrDropped), { numRuns: 500 });
  });
});
