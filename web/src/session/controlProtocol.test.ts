import { describe, expect, it } from "vitest";
import { decodeControlFrame } from "./controlProtocol";

const frame = (value: unknown) => JSON.stringify(value);
const STROKE = {
  type: "control",
  action: "annotation_stroke",
  stroke_id: "s",
  color: "#ff0000",
  width: 2,
  points: [
    [0, 0],
    [1, 1],
  ],
};
const DISPLAY = { index: 0, name: "A", width: 1920, height: 1080, left: -1920, top: 0, is_primary: true };

describe("decodeControlFrame", () => {
  it.each([
    [
      { type: "input", kind: "mouse_move", x: 0, y: 1 },
      { kind: "input", event: { kind: "mouse_move", x: 0, y: 1 } },
    ],
    [
      { type: "input", kind: "mouse_button", button: "back", pressed: false, extra: true },
      { kind: "input", event: { kind: "mouse_button", button: "back", pressed: false } },
    ],
    [
      { type: "input", kind: "mouse_wheel", delta_x: -1, delta_y: 3 },
      { kind: "input", event: { kind: "mouse_wheel", delta_x: -1, delta_y: 3 } },
    ],
    [
      { type: "input", kind: "key", code: "KeyA", pressed: true, virtual_key: 65 },
      { kind: "input", event: { kind: "key", code: "KeyA", pressed: true, virtual_key: 65 } },
    ],
    [
      {
        type: "control",
        action: "permission_request_response",
        request_id: "req-1-1",
        permission: "audio",
        granted: false,
        reason: "rate_limited",
        retry_after_ms: 5000,
      },
      {
        kind: "control",
        message: {
          action: "permission_request_response",
          request_id: "req-1-1",
          permission: "audio",
          granted: false,
          reason: "rate_limited",
          retry_after_ms: 5000,
        },
      },
    ],
    [
      {
        type: "control",
        action: "display_list",
        displays: [{ index: 0, name: "A", width: 1920, height: 1080, left: 0, top: 0, is_primary: true }],
        active_index: 0,
      },
      {
        kind: "control",
        message: {
          action: "display_list",
          displays: [{ index: 0, name: "A", width: 1920, height: 1080, left: 0, top: 0, is_primary: true }],
          active_index: 0,
        },
      },
    ],
    [
      { ...STROKE, keep: true },
      {
        kind: "control",
        message: {
          action: "annotation_stroke",
          stroke_id: "s",
          color: "#ff0000",
          width: 2,
          points: [
            [0, 0],
            [1, 1],
          ],
          keep: true,
        },
      },
    ],
    [
      {
        type: "control",
        action: "annotation_stroke",
        stroke_id: "s-1-ab",
        color: "#ff0000",
        width: 3.5,
        points: [
          [0, 0],
          [0.5, 0.5],
        ],
      },
      {
        kind: "control",
        message: {
          action: "annotation_stroke",
          stroke_id: "s-1-ab",
          color: "#ff0000",
          width: 3.5,
          points: [
            [0, 0],
            [0.5, 0.5],
          ],
        },
      },
    ],
    [
      { type: "control", action: "chat", sender: "Host", text: "x".repeat(2500), timestamp_ms: 5 },
      { kind: "control", message: { action: "chat", sender: "Host", text: "x".repeat(2500), timestamp_ms: 5 } },
    ],
    [
      { type: "control", action: "recording_status", active: true },
      { kind: "control", message: { action: "recording_status", active: true } },
    ],
    [
      { type: "control", action: "input_refused", text: "OS input API error: denied" },
      { kind: "control", message: { action: "input_refused" } },
    ],
    [
      { type: "control", action: "switch_monitor", monitor_index: 1 },
      { kind: "control", message: { action: "switch_monitor", monitor_index: 1 } },
    ],
    [
      { type: "clipboard", mime_type: "text/plain", text: "" },
      { kind: "clipboard", payload: { mime_type: "text/plain", text: "" } },
    ],
    [
      { type: "track_meta", purpose: "webcam", track_id: "t1", mid: null },
      { kind: "track_meta", meta: { purpose: "webcam", track_id: "t1", mid: null } },
    ],
    [
      { type: "call_accept", call_id: "c-1", accepted_type: "audio" },
      { kind: "call", message: { type: "call_accept", call_id: "c-1", accepted_type: "audio" } },
    ],
    [
      { type: "call_reject", call_id: "c-1", reason: "not_allowed" },
      { kind: "call", message: { type: "call_reject", call_id: "c-1", reason: "not_allowed" } },
    ],
    [
      { type: "probe", probe_id: 0 },
      { kind: "probe", probeId: 0 },
    ],
    [
      { type: "probe_echo", probe_id: 9_007_199_254_740_991 },
      { kind: "probe_echo", probeId: 9_007_199_254_740_991 },
    ],
  ])("decodes %j", (message, expected) => {
    expect(decodeControlFrame(frame(message))).toEqual(expected);
  });

  it.each([
    ["truncated JSON", '{"type":"input"'],
    ["null", "null"],
    ["a number", "42"],
    ["a mouse button of unknown name", frame({ type: "input", kind: "mouse_button", button: "thumb", pressed: true })],
    ["a fractional wheel delta", frame({ type: "input", kind: "mouse_wheel", delta_x: 0.5, delta_y: 1 })],
    ["a wheel delta beyond 32 bits", frame({ type: "input", kind: "mouse_wheel", delta_x: 2 ** 31, delta_y: 0 })],
    [
      "a virtual key beyond 16 bits",
      frame({ type: "input", kind: "key", code: "KeyA", pressed: true, virtual_key: 65536 }),
    ],
    ["a key without code", frame({ type: "input", kind: "key", pressed: true })],
    ["an infinite coordinate", '{"type":"input","kind":"mouse_move","x":1e999,"y":0}'],
    ["a preset of unknown name", frame({ type: "control", action: "set_quality_preset", preset: "ultra" })],
    [
      "a stroke of one point",
      frame({
        type: "control",
        action: "annotation_stroke",
        stroke_id: "s",
        color: "#fff",
        width: 1,
        points: [[0, 0]],
      }),
    ],
    [
      "a display without a name",
      frame({ type: "control", action: "display_list", displays: [{ index: 0 }], active_index: 0 }),
    ],
    [
      "a chat from a third party",
      frame({ type: "control", action: "chat", sender: "Admin", text: "hi", timestamp_ms: 1 }),
    ],
    [
      "a response without granted",
      frame({ type: "control", action: "permission_request_response", request_id: "r", permission: "audio" }),
    ],
    ["a stroke colour that is not a hex colour", frame({ ...STROKE, color: "url(javascript:x)" })],
    [
      "a stroke point outside the surface",
      frame({
        ...STROKE,
        points: [
          [0, 0],
          [1.5, 0.2],
        ],
      }),
    ],
    ["a stroke of no width", frame({ ...STROKE, width: 0 })],
    ["a stroke wider than any tool", frame({ ...STROKE, width: 65 })],
    ["a stroke whose keep is not a flag", frame({ ...STROKE, keep: "yes" })],
    ["a display list without active_index", frame({ type: "control", action: "display_list", displays: [] })],
    [
      "a display of fractional size",
      frame({ type: "control", action: "display_list", displays: [{ ...DISPLAY, width: 1.5 }], active_index: 0 }),
    ],
    ["a negative monitor index", frame({ type: "control", action: "switch_monitor", monitor_index: -1 })],
    ["a chat without text", frame({ type: "control", action: "chat", sender: "Host", timestamp_ms: 1 })],
    [
      "a negative retry wait",
      frame({
        type: "control",
        action: "permission_request_response",
        request_id: "r",
        permission: "audio",
        granted: false,
        retry_after_ms: -5,
      }),
    ],
    ["an invite of unknown kind", frame({ type: "call_invite", call_id: "c", call_type: "hologram" })],
    ["a prototype key as action", frame({ type: "control", action: "toString" })],
    ["an action of a newer peer", frame({ type: "control", action: "input_slowed", ms: 5 })],
    ["a prototype key as type", frame({ type: "constructor" })],
    ["a probe without id", frame({ type: "probe" })],
    ["a probe of fractional id", frame({ type: "probe", probe_id: 1.5 })],
    ["an echo of negative id", frame({ type: "probe_echo", probe_id: -1 })],
    ["an echo of text id", frame({ type: "probe_echo", probe_id: "7" })],
  ])("drops %s", (_label, text) => {
    expect(decodeControlFrame(text)).toBeNull();
  });
});
