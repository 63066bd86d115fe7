import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { ButtonKind, DisplayInfo, InputEvent } from "../shared/types";
import {
  decodeControlFrame,
  STROKE_WIDTH_MAX,
  TEXT_INPUT_MAX_UNITS,
  type CallSignalMessage,
  type ControlActionMessage,
  type ControlChannelMessage,
  type ControlFrame,
} from "./controlProtocol";
import { QUALITY_PRESET_NAMES } from "./quality";

// Generators of every message the control channel carries, one per kind. The
// mapped types make a kind added to a union without a generator a type error.

type ArbitraryOf<U, K extends keyof U> = {
  [V in U[K] & string]: fc.Arbitrary<Extract<U, Record<K, V>>>;
};

/** JSON has no negative zero: a sender's -0 arrives as 0. */
const finite = (constraints: fc.DoubleConstraints = {}) =>
  fc.double({ ...constraints, noNaN: true, noDefaultInfinity: true }).map((v) => (v === 0 ? 0 : v));
const text = fc.string({ unit: "binary" });
const index = fc.nat();
const int32 = fc.integer({ min: -2_147_483_648, max: 2_147_483_647 });
const unit = finite({ min: 0, max: 1 });
const BUTTONS: readonly ButtonKind[] = ["left", "middle", "right", "back", "forward"];

const INPUT: ArbitraryOf<InputEvent, "kind"> = {
  mouse_move: fc.record({ kind: fc.constant("mouse_move"), x: finite(), y: finite() }),
  mouse_button: fc.record({
    kind: fc.constant("mouse_button"),
    button: fc.constantFrom(...BUTTONS),
    pressed: fc.boolean(),
  }),
  mouse_wheel: fc.record({ kind: fc.constant("mouse_wheel"), delta_x: int32, delta_y: int32 }),
  key: fc.record(
    {
      kind: fc.constant("key"),
      code: text,
      pressed: fc.boolean(),
      virtual_key: fc.integer({ min: 0, max: 0xffff }),
    },
    { requiredKeys: ["kind", "code", "pressed"] },
  ),
  text: fc.record({
    kind: fc.constant("text"),
    text: fc
      .string({ unit: "grapheme", maxLength: 16 })
      .map((s) => s.replace(/[\u0000-\u001f\u007f-\u009f]/g, ""))
      .filter((s) => s.length <= TEXT_INPUT_MAX_UNITS),
  }),
  lock_keys: fc.record({ kind: fc.constant("lock_keys"), caps_lock: fc.boolean(), num_lock: fc.boolean() }),
};

const DISPLAY: fc.Arbitrary<DisplayInfo> = fc.record({
  index,
  name: text,
  width: index,
  height: index,
  left: fc.integer(),
  top: fc.integer(),
  is_primary: fc.boolean(),
});

const ACTIONS: ArbitraryOf<ControlActionMessage, "action"> = {
  update_permissions: fc.record({
    action: fc.constant("update_permissions"),
    allow_control: fc.boolean(),
    allow_clipboard: fc.boolean(),
    allow_file_transfer: fc.boolean(),
    allow_audio: fc.boolean(),
  }),
  request_permission: fc.record(
    { action: fc.constant("request_permission"), request_id: text, permission: text, audio_scope: text },
    { requiredKeys: ["action", "request_id", "permission"] },
  ),
  permission_request_response: fc.record(
    {
      action: fc.constant("permission_request_response"),
      request_id: text,
      permission: text,
      granted: fc.boolean(),
      reason: text,
      retry_after_ms: finite({ min: 0 }),
      audio_scope: text,
    },
    { requiredKeys: ["action", "request_id", "permission", "granted"] },
  ),
  display_list: fc.record({
    action: fc.constant("display_list"),
    displays: fc.array(DISPLAY, { maxLength: 4 }),
    active_index: index,
  }),
  switch_monitor: fc.record({ action: fc.constant("switch_monitor"), monitor_index: index }),
  set_quality_preset: fc.record({
    action: fc.constant("set_quality_preset"),
    preset: fc.constantFrom(...QUALITY_PRESET_NAMES),
  }),
  chat: fc.record({
    action: fc.constant("chat"),
    sender: fc.constantFrom("Host" as const, "Viewer" as const),
    text,
    timestamp_ms: finite(),
  }),
  annotation_stroke: fc.record({
    action: fc.constant("annotation_stroke"),
    stroke_id: text,
    color: fc.stringMatching(/^#[0-9a-fA-F]{6}$/),
    width: finite({ min: Number.MIN_VALUE, max: STROKE_WIDTH_MAX }),
    points: fc.array(fc.tuple(unit, unit), { minLength: 2, maxLength: 8 }),
  }),
  annotation_clear: fc.record({ action: fc.constant("annotation_clear") }),
  recording_status: fc.record({ action: fc.constant("recording_status"), active: fc.boolean() }),
  input_refused: fc.record({ action: fc.constant("input_refused") }),
};

const callType = fc.constantFrom("audio" as const, "video" as const);
const CALLS: ArbitraryOf<CallSignalMessage, "type"> = {
  call_invite: fc.record({ type: fc.constant("call_invite"), call_id: text, call_type: callType }),
  call_accept: fc.record({ type: fc.constant("call_accept"), call_id: text, accepted_type: callType }),
  call_reject: fc.record({ type: fc.constant("call_reject"), call_id: text, reason: text }),
  call_cancel: fc.record({ type: fc.constant("call_cancel"), call_id: text }),
  call_end: fc.record({ type: fc.constant("call_end"), call_id: text }),
};

const FRAMES: ArbitraryOf<ControlFrame, "kind"> = {
  input: fc.oneof(...Object.values(INPUT)).map((event) => ({ kind: "input" as const, event })),
  control: fc.oneof(...Object.values(ACTIONS)).map((message) => ({ kind: "control" as const, message })),
  clipboard: fc.record({ mime_type: text, text }).map((payload) => ({ kind: "clipboard" as const, payload })),
  track_meta: fc
    .record({
      purpose: fc.constantFrom("microphone" as const, "webcam" as const),
      track_id: text,
      mid: fc.option(text),
    })
    .map((meta) => ({ kind: "track_meta" as const, meta })),
  call: fc.oneof(...Object.values(CALLS)).map((message) => ({ kind: "call" as const, message })),
  probe: fc.nat().map((probeId) => ({ kind: "probe" as const, probeId })),
  probe_echo: fc.nat().map((probeId) => ({ kind: "probe_echo" as const, probeId })),
  pointer_ready: fc.constant({ kind: "pointer_ready" as const }),
};
const FRAME: fc.Arbitrary<ControlFrame> = fc.oneof(...Object.values(FRAMES));

/** The wire message a sender builds for a frame; the decoder's inverse. */
function encode(frame: ControlFrame): ControlChannelMessage {
  switch (frame.kind) {
    case "input":
      return { type: "input", ...frame.event };
    case "control":
      return { type: "control", ...frame.message };
    case "clipboard":
      return { type: "clipboard", ...frame.payload };
    case "track_meta":
      return { type: "track_meta", ...frame.meta };
    case "call":
      return frame.message;
    case "probe":
      return { type: "probe", probe_id: frame.probeId };
    case "probe_echo":
      return { type: "probe_echo", probe_id: frame.probeId };
    case "pointer_ready":
      return { type: "pointer_ready" };
  }
}
const reencode = (frame: ControlFrame) => JSON.stringify(encode(frame));

/** Raw JSON texts a peer may put where a member belongs, beyond what JSON.stringify writes. */
const memberText = fc.oneof(
  fc.jsonValue().map((v) => JSON.stringify(v)),
  fc.constantFrom("1e400", "-1e400", "-0", "1e-400", "9007199254740993", "65536", "-1", "0.5", '""', "null"),
);

/** A valid wire message with some members (never `type`/`action`) replaced by other JSON, as text. */
const corrupted: fc.Arbitrary<string> = FRAME.chain((frame) => {
  const entries = Object.entries(encode(frame));
  const mutable = entries.filter(([key]) => key !== "type" && key !== "action").map(([key]) => key);
  const names = fc.constantFrom(...mutable, "extra", "__proto__");
  return fc.uniqueArray(fc.tuple(names, memberText), { selector: ([key]) => key, maxLength: 3 }).map((replaced) => {
    const replacement = new Map(replaced);
    const members = entries.map(([key, value]) => [key, replacement.get(key) ?? JSON.stringify(value)]);
    for (const [key, value] of replaced) {
      if (!entries.some(([name]) => name === key)) members.push([key, value]);
    }
    return `{${members.map(([key, value]) => `${JSON.stringify(key)}:${value}`).join(",")}}`;
  });
});

function expectDecodedOrDropped(input: string): void {
  const decoded = decodeControlFrame(input);
  if (decoded === null) return;
  expect(Object.keys(FRAMES)).toContain(decoded.kind);
  // Whatever was accepted is a frame this side could have sent: its wire form decodes to the
  // same wire form (a -0 from the peer becomes 0), and from then on to an equal value.
  const again = decodeControlFrame(reencode(decoded));
  expect(again && reencode(again)).toBe(reencode(decoded));
  expect(again && decodeControlFrame(reencode(again))).toEqual(again);
}

describe("decodeControlFrame properties", () => {
  it("drops text input the host could not type: too long, control characters, half characters", () => {
    const untypable = fc.oneof(
      fc
        .string({ unit: "grapheme", minLength: TEXT_INPUT_MAX_UNITS + 1 })
        .filter((s) => s.length > TEXT_INPUT_MAX_UNITS),
      fc
        .tuple(fc.string({ maxLength: 8 }), fc.integer({ min: 0, max: 0x9f }), fc.string({ maxLength: 8 }))
        .filter(([, code]) => code < 0x20 || code >= 0x7f)
        .map(([before, code, after]) => before + String.fromCharCode(code) + after),
      fc.constantFrom("\ud83d", "a\ude00", "\ude00\ud83d"),
    );
    fc.assert(
      fc.property(untypable, (value) => {
        expect(decodeControlFrame(JSON.stringify({ type: "input", kind: "text", text: value }))).toBeNull();
      }),
      { numRuns: 300 },
    );
  });

  it("decodes every valid frame from its wire form to an equal value", () => {
    fc.assert(
      fc.property(FRAME, (frame) => {
        expect(decodeControlFrame(reencode(frame))).toEqual(frame);
      }),
      { numRuns: 500 },
    );
  });

  it.each([
    ["any text", text],
    ["any JSON value", fc.jsonValue().map((v) => JSON.stringify(v))],
    ["a known frame with members of the wrong kind", corrupted],
  ])("never throws on %s, and what it accepts re-encodes stably", (_name, input) => {
    fc.assert(fc.property(input, expectDecodedOrDropped), { numRuns: 500 });
  });
});
