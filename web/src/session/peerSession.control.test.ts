import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InputEvent } from "../shared/types";
import {
  ALL_ALLOWED,
  connectedHost,
  connectedViewer,
  FakeDataChannel,
  makeSession,
  NONE_ALLOWED,
  quietConsole,
} from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.restoreAllMocks();
});

const MOVE: InputEvent = { kind: "mouse_move", x: 0.25, y: 0.75 };

describe("sending", () => {
  it.each([
    { role: "viewer", allowControl: true, sent: true },
    { role: "viewer", allowControl: false, sent: false },
    { role: "host", allowControl: true, sent: false },
  ] as const)(
    "sendInputEvent as $role with control=$allowControl sends: $sent",
    async ({ role, allowControl, sent }) => {
      const permissions = { ...ALL_ALLOWED, allow_control: allowControl };
      const harness = role === "viewer" ? await connectedViewer({ permissions }) : await connectedHost({ permissions });
      harness.session.sendInputEvent(MOVE);
      expect(harness.control.messages()).toEqual(sent ? [{ kind: "mouse_move", x: 0.25, y: 0.75, type: "input" }] : []);
      harness.session.close();
    },
  );

  it("gives permission requests ids ending in -1, -2 and sends the audio scope only when given", async () => {
    const { session, control } = await connectedViewer();
    const first = session.sendPermissionRequest("audio", "system");
    const second = session.sendPermissionRequest("control");
    expect(first).toBe("req-1700000000000-1");
    expect(second).toBe("req-1700000000000-2");
    expect(control.messages()).toEqual([
      { action: "request_permission", request_id: first, permission: "audio", audio_scope: "system", type: "control" },
      { action: "request_permission", request_id: second, permission: "control", type: "control" },
    ]);
    session.close();
  });

  it("refuses permission requests on the host and on a closed channel", async () => {
    const host = await connectedHost();
    expect(host.session.sendPermissionRequest("control")).toBeNull();
    expect(host.control.messages()).toEqual([]);
    host.session.close();
    const viewer = makeSession("viewer");
    await viewer.session.startAsViewer();
    expect(viewer.session.sendPermissionRequest("control")).toBeNull();
    viewer.session.close();
  });

  it.each([
    { allowClipboard: true, result: true },
    { allowClipboard: false, result: false },
  ])("sendClipboard with clipboard=$allowClipboard returns $result", async ({ allowClipboard, result }) => {
    const { session, control } = await connectedViewer({
      permissions: { ...ALL_ALLOWED, allow_clipboard: allowClipboard },
    });
    expect(session.sendClipboard("hello")).toBe(result);
    expect(control.messages()).toEqual(result ? [{ type: "clipboard", mime_type: "text/plain", text: "hello" }] : []);
    session.close();
  });

  it.each(["connecting", "closing", "closed"] as const)(
    "returns false on a control channel that is %s",
    async (state) => {
      const { session, control } = await connectedViewer();
      control.readyState = state;
      expect(session.sendControlMessage({ action: "chat", sender: "Viewer", text: "hi", timestamp_ms: 1 })).toBe(false);
      expect(session.sendCallSignal({ type: "call_end", call_id: "c-1" })).toBe(false);
      expect(control.sent).toEqual([]);
      session.close();
    },
  );

  it("sends a control action under the control type", async () => {
    const { session, control } = await connectedViewer();
    session.sendControlMessage({ action: "annotation_clear" });
    expect(control.messages()).toEqual([{ type: "control", action: "annotation_clear" }]);
    session.close();
  });

  it("sends call signals unchanged", async () => {
    const { session, control } = await connectedViewer();
    expect(session.sendCallSignal({ type: "call_invite", call_id: "c-x", call_type: "video" })).toBe(true);
    expect(control.messages()).toEqual([{ type: "call_invite", call_id: "c-x", call_type: "video" }]);
    session.close();
  });

  it("tells the viewer a host's new permissions", async () => {
    const { session, control } = await connectedHost();
    const next = { ...NONE_ALLOWED, allow_audio: true };
    expect(session.sendUpdatePermissions(next)).toBe(true);
    expect(control.messages()).toEqual([{ type: "control", action: "update_permissions", ...next }]);
    session.close();
  });

  it("reads the permissions the application holds at the moment of each send", async () => {
    const { session, control, setPermissions } = await connectedViewer();
    session.sendInputEvent(MOVE);
    setPermissions({ ...ALL_ALLOWED, allow_control: false, allow_clipboard: false });
    session.sendInputEvent(MOVE);
    expect(session.sendClipboard("x")).toBe(false);
    expect(control.messages()).toEqual([{ type: "input", ...MOVE }]);
    session.close();
  });

  it("sends file frames only on an open files channel and reports its buffer", async () => {
    const { session, files } = await connectedViewer();
    files.bufferedAmount = 4096;
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    expect(session.sendFileText('{"type":"file_pause","transfer_id":"ft-1"}')).toBe(true);
    expect(session.sendFileBinary(bytes)).toBe(true);
    expect(files.sent).toEqual(['{"type":"file_pause","transfer_id":"ft-1"}', bytes]);
    expect(session.getFilesBufferedAmount()).toBe(4096);
    files.readyState = "closed";
    expect(session.sendFileText("x")).toBe(false);
    session.close();
    expect(session.getFilesBufferedAmount()).toBe(0);
  });
});

describe("pointer moves on their own channel", () => {
  const press = (pressed: boolean): InputEvent => ({ kind: "mouse_button", button: "left", pressed });

  it("sends every move on control to a host that never said it reads the pointer channel", async () => {
    const { session, pc, control } = await connectedViewer();
    const pointer = pc.channels.find((c) => c.label === "pointer")!;
    pointer.open();
    session.sendInputEvent(MOVE);
    expect(pointer.sent).toEqual([]);
    expect(control.messages()).toEqual([{ type: "input", ...MOVE }]);
    session.close();
  });

  it("sends moves unordered, and repeats the last one on control before a press or release", async () => {
    const { session, pc, control } = await connectedViewer();
    const pointer = pc.channels.find((c) => c.label === "pointer")!;
    pointer.open();
    control.receive('{"type":"pointer_ready"}');
    session.sendInputEvent(MOVE);
    session.sendInputEvent({ kind: "mouse_move", x: 0.5, y: 0.5 });
    expect(pointer.messages()).toEqual([
      { type: "input", ...MOVE },
      { type: "input", kind: "mouse_move", x: 0.5, y: 0.5 },
    ]);
    expect(control.messages()).toEqual([]);
    session.sendInputEvent(press(true));
    session.sendInputEvent(press(false));
    session.sendInputEvent({ kind: "key", code: "KeyA", pressed: true });
    expect(control.messages()).toEqual([
      { type: "input", kind: "mouse_move", x: 0.5, y: 0.5 },
      { type: "input", ...press(true) },
      { type: "input", ...press(false) },
      { type: "input", kind: "key", code: "KeyA", pressed: true },
    ]);
    // With the pointer channel gone, moves go on control, and a press adds nothing.
    pointer.readyState = "closed";
    session.sendInputEvent(MOVE);
    session.sendInputEvent(press(true));
    expect(control.messages().slice(4)).toEqual([
      { type: "input", ...MOVE },
      { type: "input", ...press(true) },
    ]);
    session.close();
  });

  it("the host says it reads the pointer channel once it is open, and takes only moves from it", async () => {
    const harness = await connectedHost();
    const pointer = new FakeDataChannel("pointer");
    harness.pc.ondatachannel?.({ channel: pointer });
    expect(harness.control.messages()).toEqual([]);
    pointer.open();
    expect(harness.control.messages()).toEqual([{ type: "pointer_ready" }]);
    pointer.receive(JSON.stringify({ type: "input", ...MOVE }));
    pointer.receive(JSON.stringify({ type: "input", kind: "key", code: "KeyA", pressed: true }));
    pointer.receive(JSON.stringify({ type: "control", action: "chat", sender: "Viewer", text: "x", timestamp_ms: 1 }));
    expect(harness.callbacks.onHostInput.mock.calls).toEqual([[MOVE]]);
    expect(harness.callbacks.onControlMessage).not.toHaveBeenCalled();
    harness.session.close();
  });
});

describe("receiving on control", () => {
  it.each([
    { role: "host", handed: true },
    { role: "viewer", handed: false },
  ] as const)("input arriving at the $role is handed on for injection: $handed", async ({ role, handed }) => {
    const harness = role === "viewer" ? await connectedViewer() : await connectedHost();
    harness.control.receive(JSON.stringify({ type: "input", kind: "key", code: "KeyA", pressed: true }));
    expect(harness.callbacks.onHostInput.mock.calls).toEqual(
      handed ? [[{ kind: "key", code: "KeyA", pressed: true }]] : [],
    );
    harness.session.close();
  });

  it("hands the viewer's new permissions on decoded, without unknown members", async () => {
    const { session, control, callbacks } = await connectedViewer({ permissions: NONE_ALLOWED });
    control.receive(JSON.stringify({ type: "control", action: "update_permissions", ...ALL_ALLOWED, extra: 1 }));
    expect(callbacks.onControlMessage).toHaveBeenCalledWith({ action: "update_permissions", ...ALL_ALLOWED });
    session.close();
  });

  it.each([
    { role: "host", applied: true },
    { role: "viewer", applied: false },
  ] as const)("set_quality_preset on the $role changes the encoder: $applied", async ({ role, applied }) => {
    const harness = role === "host" ? await connectedHost() : await connectedViewer();
    const sender = harness.pc.transceivers[0]!.sender;
    sender.setParameters.mockClear();
    harness.control.receive(JSON.stringify({ type: "control", action: "set_quality_preset", preset: "low_bandwidth" }));
    await Promise.resolve();
    expect(harness.session.quality.qualityPreset).toBe(applied ? "low_bandwidth" : "auto");
    expect(sender.setParameters).toHaveBeenCalledTimes(applied ? 1 : 0);
    if (applied)
      expect(sender.parameters.encodings[0]).toMatchObject({
        maxBitrate: 700_000,
        maxFramerate: 15,
        scaleResolutionDownBy: 1.5,
      });
    expect(harness.callbacks.onControlMessage).toHaveBeenCalledWith({
      action: "set_quality_preset",
      preset: "low_bandwidth",
    });
    harness.session.close();
  });

  it.each([
    { allowClipboard: true, delivered: true },
    { allowClipboard: false, delivered: false },
  ])(
    "clipboard text with clipboard=$allowClipboard is delivered: $delivered",
    async ({ allowClipboard, delivered }) => {
      const { session, control, callbacks } = await connectedViewer({
        permissions: { ...ALL_ALLOWED, allow_clipboard: allowClipboard },
      });
      control.receive(JSON.stringify({ type: "clipboard", mime_type: "text/plain", text: "copied" }));
      expect(callbacks.onClipboardMessage.mock.calls).toEqual(
        delivered ? [[{ mime_type: "text/plain", text: "copied" }]] : [],
      );
      session.close();
    },
  );

  it.each(["call_invite", "call_accept", "call_reject", "call_cancel", "call_end"])(
    "passes %s to onCallSignal",
    async (type) => {
      const { session, control, callbacks } = await connectedViewer();
      const message = { type, call_id: "c-1", call_type: "audio", accepted_type: "audio", reason: "busy" };
      control.receive(JSON.stringify(message));
      expect(callbacks.onCallSignal).toHaveBeenCalledTimes(1);
      expect(callbacks.onCallSignal.mock.calls[0]![0]).toMatchObject({ type, call_id: "c-1" });
      session.close();
    },
  );

  it.each([
    ["not JSON", "{oops"],
    ["a JSON array", "[1,2]"],
    ["a JSON string", '"input"'],
    ["no type", '{"kind":"key"}'],
    ["an unknown type", '{"type":"teleport"}'],
    ["an unknown action", '{"type":"control","action":"self_destruct"}'],
    ["an input of unknown kind", '{"type":"input","kind":"scroll"}'],
    ["an input with a text coordinate", '{"type":"input","kind":"mouse_move","x":"0.5","y":0.5}'],
    ["permissions missing a member", '{"type":"control","action":"update_permissions","allow_control":true}'],
    ["a clipboard without text", '{"type":"clipboard","mime_type":"text/plain"}'],
    ["a call signal without id", '{"type":"call_end"}'],
    ["track_meta of another purpose", '{"type":"track_meta","purpose":"screen","track_id":"a","mid":"0"}'],
  ])("drops %s", async (_label, frame) => {
    const { session, control, callbacks } = await connectedHost();
    control.receive(frame);
    for (const name of ["onControlMessage", "onClipboardMessage", "onCallSignal", "onHostInput"] as const) {
      expect(callbacks[name]).not.toHaveBeenCalled();
    }
    session.close();
  });

  it("drops binary data on the control channel and a message whose handling throws", async () => {
    const { session, control, callbacks } = await connectedViewer();
    control.receive(new ArrayBuffer(4));
    callbacks.onCallSignal.mockImplementationOnce(() => {
      throw new Error("handler bug");
    });
    expect(() => control.receive(JSON.stringify({ type: "call_end", call_id: "c-1" }))).not.toThrow();
    control.receive(JSON.stringify({ type: "call_end", call_id: "c-2" }));
    expect(callbacks.onCallSignal).toHaveBeenLastCalledWith({ type: "call_end", call_id: "c-2" });
    session.close();
  });
});

describe("channels", () => {
  it("binds the host's remote channels by label and reports their states", async () => {
    const { pc, session, callbacks } = makeSession("host");
    const control = new FakeDataChannel("control");
    const files = new FakeDataChannel("files");
    const other = new FakeDataChannel("chat");
    for (const channel of [control, files, other]) pc.ondatachannel?.({ channel });
    expect(session.channels.control).toBe(control);
    expect(session.channels.files).toBe(files);
    expect(files.binaryType).toBe("arraybuffer");
    expect(other.onmessage).toBeNull();
    control.open();
    files.open();
    control.close();
    expect(callbacks.onDataChannelState.mock.calls).toEqual([[true], [false]]);
    expect(callbacks.onFileChannelState.mock.calls).toEqual([[true]]);
    session.close();
  });

  it("passes files frames on as text, bytes, or bytes read from a blob", async () => {
    const { session, files, callbacks } = await connectedViewer();
    const bytes = new Uint8Array([9, 8, 7]).buffer;
    files.receive('{"type":"file_cancel","transfer_id":"ft-1"}');
    files.receive(bytes);
    files.receive(new Blob([new Uint8Array([5, 6])]));
    await vi.waitFor(() => expect(callbacks.onFileChannelMessage).toHaveBeenCalledTimes(3));
    const [text, buffer, fromBlob] = callbacks.onFileChannelMessage.mock.calls.map(([d]) => d);
    expect(text).toBe('{"type":"file_cancel","transfer_id":"ft-1"}');
    expect(buffer).toBe(bytes);
    expect(Array.from(new Uint8Array(fromBlob as ArrayBuffer))).toEqual([5, 6]);
    session.close();
  });
});

describe("close", () => {
  it.each(["host", "viewer"] as const)("can run twice on the %s", async (role) => {
    const harness = role === "host" ? await connectedHost() : await connectedViewer();
    harness.session.close();
    harness.session.close();
    expect(harness.pc.calls.filter((c) => c === "close")).toHaveLength(1);
  });

  it("closes the channels without reporting a state change and releases everything", async () => {
    const { pc, session, callbacks, control } = await connectedHost();
    const screen = session.local.localVideoTrack!;
    const audio = session.local.localAudioTrack!;
    callbacks.onDataChannelState.mockClear();
    session.close();
    expect(control.readyState).toBe("closed");
    expect(callbacks.onDataChannelState).not.toHaveBeenCalled();
    expect([screen.readyState, audio.readyState]).toEqual(["ended", "ended"]);
    expect(session.local.localStream).toBeNull();
    expect(session.channels.control).toBeNull();
    expect(session.local.videoSender).toBeNull();
    expect(session.local.hostTransceiversBound).toBe(false);
    expect(session.remote.remoteVoiceMids.size).toBe(0);
    expect(session.remote.remoteTracksById.size).toBe(0);
    expect(pc.onicecandidate).toBeNull();
    expect(pc.ondatachannel).toBeNull();
    expect(pc.signalingState).toBe("closed");
  });

  it("tolerates a peer connection whose close throws", async () => {
    const { pc, session } = await connectedHost();
    pc.close = () => {
      throw new Error("already gone");
    };
    expect(() => session.close()).not.toThrow();
  });
});
