import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { chunkFrameFrom, chunkFrameParse, transferIdFrom } from "./fileTransfer";

const exact = (bytes: Uint8Array) => new Uint8Array(bytes).buffer;

/** Ids a sender may use: its own, and any well-formed text whose UTF-8 fits the two-byte length. */
const transferId = fc.oneof(
  fc
    .tuple(fc.nat(), fc.double({ min: 0, max: 1, maxExcluded: true, noNaN: true }))
    .map(([ms, r]) => transferIdFrom(ms, r)),
  fc.string({ unit: "grapheme" }),
  fc.string({
    unit: fc
      .integer({ min: 0, max: 0x10ffff })
      .filter((c) => c < 0xd800 || c > 0xdfff)
      .map((c) => String.fromCodePoint(c)),
  }),
  // Code points a text decoder may treat specially.
  fc.tuple(fc.constantFrom("\uFEFF", "\uFFFD", "\u0000", "\uFFFF"), fc.string()).map(([lead, rest]) => lead + rest),
  fc.integer({ min: 0xff00, max: 0xffff }).map((length) => "i".repeat(length)),
);
const payload = fc.uint8Array({ maxLength: 256 });

/** Frames as they may arrive: anything, and anything behind a length that nearly fits. */
const anyFrame = fc.oneof(
  fc.uint8Array({ maxLength: 64 }),
  fc.tuple(fc.integer({ min: -2, max: 2 }), fc.uint8Array({ maxLength: 64 })).map(([off, rest]) => {
    const frame = new Uint8Array(2 + rest.length);
    new DataView(frame.buffer).setUint16(0, Math.max(0, rest.length + off), false);
    frame.set(rest, 2);
    return frame;
  }),
);

describe("chunk frame properties", () => {
  it("parses every frame a sender builds back to its id and payload, byte for byte", () => {
    fc.assert(
      fc.property(transferId, payload, (id, bytes) => {
        const frame = chunkFrameFrom(id, bytes);
        const parsed = chunkFrameParse(frame.buffer);
        expect(parsed?.transferId).toBe(id);
        expect(parsed?.payload).toEqual(bytes);
      }),
      { numRuns: 300 },
    );
  });

  it("never throws on any bytes, and what it accepts re-encodes stably", () => {
    fc.assert(
      fc.property(anyFrame, (bytes) => {
        const parsed = chunkFrameParse(exact(bytes));
        if (parsed === null) {
          expect(bytes.length < 2 || bytes.length < 2 + new DataView(exact(bytes)).getUint16(0, false)).toBe(true);
          return;
        }
        expect(typeof parsed.transferId).toBe("string");
        const again = chunkFrameParse(chunkFrameFrom(parsed.transferId, parsed.payload).buffer);
        expect(again).toEqual(parsed);
      }),
      { numRuns: 500 },
    );
  });
});
