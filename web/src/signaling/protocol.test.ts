import { decodeSignalingFrame } from "./protocol";

const FULL = { allow_control: true, allow_clipboard: true, allow_file_transfer: false, allow_audio: true };

describe("decodeSignalingFrame", () => {
  it.each([
    ["plain text", "hello"],
    ["truncated JSON", '{"type":"registered"'],
    ["an empty frame", ""],
  ])("reports %s as malformed", (_name, text) => {
    expect(decodeSignalingFrame(text)).toEqual({ kind: "malformed" });
  });

  it.each([
    ["a number", "42"],
    ["null", "null"],
    ["an array", '[{"type":"registered","device_id":"123456789"}]'],
    ["an unknown type", '{"type":"hello"}'],
    ["a missing type", '{"device_id":"123456789"}'],
    ["an inherited property name as type", '{"type":"toString"}'],
    ["registered without a device id", '{"type":"registered"}'],
    ["an offer without sdp", '{"type":"sdp_offer"}'],
    ["an answer whose sdp is a number", '{"type":"sdp_answer","sdp":5}'],
    [
      "session_established with an unknown role",
      '{"type":"session_established","session_id":"s","peer_id":"1","role":"admin"}',
    ],
    ["incoming_connection without from_id", '{"type":"incoming_connection","session_id":"s"}'],
  ])("ignores %s", (_name, text) => {
    expect(decodeSignalingFrame(text)).toEqual({ kind: "ignored" });
  });

  it.each([
    ['{"type":"registered","device_id":"123456789","extra":1}', { type: "registered", device_id: "123456789" }],
    [
      '{"type":"incoming_connection","session_id":"s1","from_id":"987654321","view_only":true}',
      { type: "incoming_connection", session_id: "s1", from_id: "987654321", view_only: true },
    ],
    [
      '{"type":"incoming_connection","session_id":"s1","from_id":"987654321"}',
      { type: "incoming_connection", session_id: "s1", from_id: "987654321", view_only: false },
    ],
    [
      JSON.stringify({ type: "session_established", session_id: "s1", peer_id: "1", role: "host", permissions: FULL }),
      { type: "session_established", session_id: "s1", peer_id: "1", role: "host", permissions: FULL },
    ],
    [
      '{"type":"session_established","session_id":"s1","peer_id":"1","role":"viewer","permissions":{"allow_control":"yes"}}',
      {
        type: "session_established",
        session_id: "s1",
        peer_id: "1",
        role: "viewer",
        permissions: { allow_control: false, allow_clipboard: false, allow_file_transfer: false, allow_audio: false },
      },
    ],
    [
      '{"type":"session_rejected","message":"Busy","reason":"Declined by host"}',
      { type: "session_rejected", message: "Busy", reason: "Declined by host" },
    ],
    ['{"type":"session_rejected"}', { type: "session_rejected", message: undefined, reason: undefined }],
    ['{"type":"sdp_offer","sdp":"v=0"}', { type: "sdp_offer", sdp: "v=0" }],
    ['{"type":"sdp_answer","sdp":"v=0"}', { type: "sdp_answer", sdp: "v=0" }],
    [
      '{"type":"ice_candidate","candidate":"candidate:1","sdp_mid":"0","sdp_mline_index":0}',
      { type: "ice_candidate", candidate: "candidate:1", sdp_mid: "0", sdp_mline_index: 0 },
    ],
    [
      '{"type":"ice_candidate","sdp_mid":null,"sdp_mline_index":1.5}',
      { type: "ice_candidate", candidate: "", sdp_mid: null, sdp_mline_index: null },
    ],
    [
      '{"type":"peer_disconnected","reason":"User disconnected"}',
      { type: "peer_disconnected", reason: "User disconnected" },
    ],
    ['{"type":"peer_disconnected","reason":7}', { type: "peer_disconnected", reason: undefined }],
    ['{"type":"error","code":404,"message":"Desk not found"}', { type: "error", code: 404, message: "Desk not found" }],
    ['{"type":"error","code":"busy"}', { type: "error", code: "busy", message: undefined }],
    ['{"type":"error","code":1e400,"message":"m"}', { type: "error", code: undefined, message: "m" }],
  ])("decodes %s", (text, message) => {
    expect(decodeSignalingFrame(text)).toEqual({ kind: "message", message });
  });
});
