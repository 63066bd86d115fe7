import { describe, expect, it, vi } from "vitest";
import { nativeCommandsOver } from "../../native/commands";
import type { ControlActionMessage } from "../../session/controlProtocol";
import { NO_PERMISSIONS, type ActiveSession, type DisplayInfo, type SessionRole } from "../../shared/types";
import type { SessionContext } from "../sessionContext";
import type { SharedRegion } from "../desktopMapping";
import type { AnnotationStroke } from "./featureMessages";
import {
  NO_STREAM_TO_RECORD,
  RECORDING_START_FAILED,
  SessionFeatures,
  type RecorderStartResult,
  type SessionRecorderPort,
} from "./sessionFeatures";

const display = (index: number, isPrimary: boolean): DisplayInfo => ({
  index,
  name: `\\\\.\\DISPLAY${index + 1}`,
  width: 1920,
  height: 1080,
  left: index * 1920,
  top: 0,
  is_primary: isPrimary,
});

const stroke = (n: number): AnnotationStroke => ({
  strokeId: `s-${n}`,
  color: "#ef4444",
  width: 3.5,
  points: [
    [0, 0],
    [0.5, 0.5],
  ],
  keep: false,
});

const strokeWire = (n: number): Extract<ControlActionMessage, { action: "annotation_stroke" }> => ({
  action: "annotation_stroke",
  stroke_id: `s-${n}`,
  color: "#ef4444",
  width: 3.5,
  points: [
    [0, 0],
    [0.5, 0.5],
  ],
  keep: false,
});

class FakeRecorder implements SessionRecorderPort {
  recording = false;
  startedAt: number | null = null;
  startResult: RecorderStartResult = { ok: true };
  started: MediaStream[] = [];
  stoppedFor: string[] = [];
  cancels = 0;
  private stopResolve: ((value: boolean) => void) | null = null;

  isRecording() {
    return this.recording;
  }
  getStartedAtMs() {
    return this.startedAt;
  }
  start(stream: MediaStream) {
    this.started.push(stream);
    if (this.startResult.ok) {
      this.recording = true;
      this.startedAt = 5_000;
    }
    return this.startResult;
  }
  stopAndDownload(peerId: string) {
    this.stoppedFor.push(peerId);
    return new Promise<boolean>((resolve) => {
      this.stopResolve = (value) => {
        this.recording = false;
        this.startedAt = null;
        resolve(value);
      };
    });
  }
  finishStop() {
    this.stopResolve?.(true);
  }
  cancel() {
    this.cancels += 1;
    this.recording = false;
  }
}

function setup(role: SessionRole | null, options: { peer?: boolean; channelOpen?: boolean } = {}) {
  let session: ActiveSession | null = role
    ? { sessionId: "sess", peerId: "123456789", role, permissions: NO_PERMISSIONS }
    : null;
  let peer = options.peer ?? true;
  const sent: ControlActionMessage[] = [];
  const notices: (string | null)[] = [];
  const nativeCalls: string[] = [];
  const nativeArgs: (Record<string, unknown> | undefined)[] = [];
  let nativeResult: unknown = null;
  let region: SharedRegion | null = null;
  let channelOpen = options.channelOpen ?? true;
  const context: SessionContext = {
    currentSession: () => session,
    sendControlMessage: (message) => {
      if (!channelOpen) return false;
      sent.push(message);
      return true;
    },
    native: nativeCommandsOver(async <T>(name: string, args?: Record<string, unknown>) => {
      nativeCalls.push(name);
      nativeArgs.push(args);
      if (nativeResult instanceof Error) throw nativeResult;
      return nativeResult as T;
    }),
    setNotice: (text) => notices.push(text),
    notifyChanged: vi.fn(),
  };
  const recorder = new FakeRecorder();
  const screen = { id: "local" } as unknown as MediaStream;
  const remote = { id: "remote" } as unknown as MediaStream;
  let localStream: MediaStream | null = screen;
  let remoteStream: MediaStream | null = remote;
  let switchResult: Promise<boolean> = Promise.resolve(true);
  const hooks = {
    hasPeerSession: () => peer,
    switchHostDisplay: vi.fn(() => switchResult),
    setQualityPreset: vi.fn(),
    localScreenStream: () => localStream,
    remoteStream: () => remoteStream,
    sharedRegion: () => region,
    handlePermissionMessage: vi.fn(),
    recorder,
    now: () => 1_700_000_000_000,
  };
  const features = new SessionFeatures(context, hooks);
  return {
    features,
    context,
    hooks,
    recorder,
    sent,
    notices,
    nativeCalls,
    nativeArgs,
    screen,
    remote,
    setNative: (value: unknown) => (nativeResult = value),
    setChannelOpen: (open: boolean) => (channelOpen = open),
    setSession: (next: ActiveSession | null) => (session = next),
    setPeer: (value: boolean) => (peer = value),
    setStreams: (local: MediaStream | null, remoteValue: MediaStream | null) => {
      localStream = local;
      remoteStream = remoteValue;
    },
    setSwitchResult: (value: Promise<boolean>) => (switchResult = value),
    setRegion: (value: SharedRegion | null) => (region = value),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("control message dispatcher: role checks", () => {
  const displayList = {
    action: "display_list",
    displays: [display(0, true), display(1, false)],
    active_index: 0,
  } as const satisfies ControlActionMessage;

  const update: ControlActionMessage = { action: "update_permissions", ...NO_PERMISSIONS, allow_control: true };
  const response: ControlActionMessage = {
    action: "permission_request_response",
    request_id: "r",
    permission: "control",
    granted: true,
  };
  const request: ControlActionMessage = { action: "request_permission", request_id: "r", permission: "control" };
  it.each<[string, ControlActionMessage, SessionRole, boolean]>([
    ["update_permissions", update, "viewer", true],
    ["update_permissions", update, "host", false],
    ["permission_request_response", response, "viewer", true],
    ["permission_request_response", response, "host", false],
    ["request_permission", request, "host", true],
    ["request_permission", request, "viewer", false],
  ])("%s reaches permission handling on the %s: %s", (_label, message, role, handled) => {
    const { features, hooks } = setup(role);
    features.handleControlMessage(message);
    if (handled) expect(hooks.handlePermissionMessage).toHaveBeenCalledWith(message);
    else expect(hooks.handlePermissionMessage).not.toHaveBeenCalled();
  });

  it("takes the display list on the viewer", () => {
    const { features } = setup("viewer");
    features.handleControlMessage({ ...displayList, active_index: 1 });
    expect(features.state.displays).toEqual(displayList.displays);
    expect(features.state.activeDisplayIndex).toBe(1);
  });

  it("ignores a display list sent to the host", () => {
    const { features } = setup("host");
    features.handleControlMessage(displayList);
    expect(features.state.displays).toEqual([]);
  });

  it("switches the display on the host and reports a picked screen", async () => {
    const { features, hooks, notices } = setup("host");
    features.handleControlMessage({ action: "switch_monitor", monitor_index: 1 });
    expect(features.state.activeDisplayIndex).toBe(1);
    expect(hooks.switchHostDisplay).toHaveBeenCalledTimes(1);
    await flush();
    expect(notices).toEqual(["Switched shared screen (requested Display 2)."]);
  });

  it("shows nothing when the host's picker is cancelled", async () => {
    const { features, notices, setSwitchResult } = setup("host");
    setSwitchResult(Promise.resolve(false));
    features.handleControlMessage({ action: "switch_monitor", monitor_index: 1 });
    await flush();
    expect(notices).toEqual([]);
    expect(features.state.activeDisplayIndex).toBe(1);
  });

  it("ignores switch_monitor on the viewer", () => {
    const { features, hooks } = setup("viewer");
    features.handleControlMessage({ action: "switch_monitor", monitor_index: 1 });
    expect(hooks.switchHostDisplay).not.toHaveBeenCalled();
    expect(features.state.activeDisplayIndex).toBe(0);
  });

  it.each<SessionRole>(["host", "viewer"])("follows set_quality_preset on the %s", (role) => {
    const { features, hooks } = setup(role);
    features.handleControlMessage({ action: "set_quality_preset", preset: "low_bandwidth" });
    expect(features.state.qualityPreset).toBe("low_bandwidth");
    // The PeerSession already applied it on arrival; applying again here would double the work.
    expect(hooks.setQualityPreset).not.toHaveBeenCalled();
  });

  it.each<[SessionRole, string]>([
    ["host", "Viewer"],
    ["viewer", "Host"],
  ])("appends peer chat on the %s, labelled %s, cut to 2000 characters", (role, label) => {
    const { features } = setup(role);
    // A peer that claims to be this side is still labelled by its own role.
    const claim = role === "host" ? "Host" : "Viewer";
    features.handleControlMessage({ action: "chat", sender: claim, text: "x".repeat(2500), timestamp_ms: 42 });
    const [message] = features.state.chatMessages;
    expect(message).toEqual({
      id: "chat-1700000000000-1",
      sender: label,
      text: "x".repeat(2000),
      timestampMs: 42,
      isOwn: false,
    });
  });

  it("takes strokes and clears on the host only", () => {
    const host = setup("host");
    host.features.handleControlMessage(strokeWire(1));
    expect(host.features.state.annotationStrokes).toEqual([stroke(1)]);
    host.features.handleControlMessage({ action: "annotation_clear" });
    expect(host.features.state.annotationStrokes).toEqual([]);

    const viewer = setup("viewer");
    viewer.features.onAddAnnotationStroke(stroke(1));
    viewer.features.handleControlMessage(strokeWire(2));
    viewer.features.handleControlMessage({ action: "annotation_clear" });
    expect(viewer.features.state.annotationStrokes).toEqual([stroke(1)]);
  });

  it.each<SessionRole>(["host", "viewer"])("follows recording_status on the %s", (role) => {
    const { features } = setup(role);
    features.handleControlMessage({ action: "recording_status", active: true });
    expect(features.state.peerRecording).toBe(true);
    features.handleControlMessage({ action: "recording_status", active: false });
    expect(features.state.peerRecording).toBe(false);
  });

  it.each<[SessionRole, string[]]>([
    ["viewer", ["The host's system refused remote input"]],
    ["host", []],
  ])("input_refused on the %s shows %j", (role, notices) => {
    const harness = setup(role);
    harness.features.handleControlMessage({ action: "input_refused" });
    expect(harness.notices).toEqual(notices);
  });

  it.each([
    ["no session", null, true],
    ["no PeerSession", "viewer", false],
  ] as const)("drops every message with %s", (_label, role, peer) => {
    const { features, hooks } = setup(role, { peer });
    features.handleControlMessage({ action: "chat", sender: "Host", text: "hi", timestamp_ms: 1 });
    features.handleControlMessage({ action: "update_permissions", ...NO_PERMISSIONS, allow_control: true });
    features.handleControlMessage({ action: "recording_status", active: true });
    expect(features.state.chatMessages).toEqual([]);
    expect(features.state.peerRecording).toBe(false);
    expect(hooks.handlePermissionMessage).not.toHaveBeenCalled();
  });
});

describe("strokes on the host's screen", () => {
  // Two 1000 x 500 displays side by side; the second is shared.
  const second = { ...display(1, false), left: 1000, top: 0, width: 1000, height: 500 };
  const sharedSecond: SharedRegion = { desktop: { left: 0, top: 0, width: 2000, height: 500 }, shared: second };

  it("hands each received stroke to the native host, placed on the shared display", () => {
    const host = setup("host");
    host.setRegion(sharedSecond);
    host.features.handleControlMessage({ ...strokeWire(1), keep: true });
    expect(host.nativeCalls).toEqual(["show_annotation_stroke"]);
    expect(host.nativeArgs[0]).toEqual({
      stroke: {
        color: "#ef4444",
        width: 3.5,
        points: [
          [0.5, 0],
          [0.75, 0.5],
        ],
        keep: true,
      },
    });
  });

  it("clears on annotation_clear and at the end of a session that showed strokes", () => {
    const host = setup("host");
    host.features.handleControlMessage({ action: "annotation_clear" });
    expect(host.nativeCalls).toEqual(["clear_annotations"]);
    host.features.reset();
    expect(host.nativeCalls).toEqual(["clear_annotations"]);

    host.features.handleControlMessage(strokeWire(1));
    host.features.reset();
    expect(host.nativeCalls).toEqual(["clear_annotations", "show_annotation_stroke", "clear_annotations"]);
    host.features.onPageHide();
    expect(host.nativeCalls.at(-1)).toBe("clear_annotations");
  });

  it("shows nothing on the viewer's own screen", () => {
    const viewer = setup("viewer");
    viewer.features.onAddAnnotationStroke(stroke(1));
    viewer.features.handleControlMessage(strokeWire(2));
    viewer.features.handleControlMessage({ action: "annotation_clear" });
    viewer.features.reset();
    expect(viewer.nativeCalls).toEqual([]);
  });

  it("sends the viewer's Keep choice with the stroke", () => {
    const { features, sent } = setup("viewer");
    features.onAddAnnotationStroke({ ...stroke(1), keep: true });
    expect(sent.at(-1)).toEqual({ ...strokeWire(1), keep: true });
  });

  it("keeps the host's screen in step when the native host refuses", async () => {
    const host = setup("host");
    host.setNative(new Error("annotation overlay is unavailable on this OS: Wayland session without an X11 display"));
    host.features.handleControlMessage(strokeWire(1));
    await flush();
    expect(host.features.state.annotationStrokes).toEqual([stroke(1)]);
    expect(host.notices).toEqual([]);
  });
});

describe("annotation stroke limit", () => {
  it("keeps the 101 most recent strokes on the drawing side", () => {
    const { features, sent } = setup("viewer");
    for (let n = 1; n <= 150; n += 1) features.onAddAnnotationStroke(stroke(n));
    const ids = features.state.annotationStrokes.map((s) => s.strokeId);
    expect(ids).toHaveLength(101);
    expect(ids[0]).toBe("s-50");
    expect(ids[100]).toBe("s-150");
    expect(sent.at(-1)).toEqual(strokeWire(150));
  });

  it("keeps the 101 most recent strokes on the receiving side", () => {
    const { features } = setup("host");
    for (let n = 1; n <= 150; n += 1) features.handleControlMessage(strokeWire(n));
    const ids = features.state.annotationStrokes.map((s) => s.strokeId);
    expect(ids).toHaveLength(101);
    expect(ids[0]).toBe("s-50");
  });

  it("clears locally and tells the peer", () => {
    const { features, sent } = setup("viewer");
    features.onAddAnnotationStroke(stroke(1));
    features.onClearAnnotations();
    expect(features.state.annotationStrokes).toEqual([]);
    expect(sent.at(-1)).toEqual({ action: "annotation_clear" });
  });
});

describe("display announcement", () => {
  it("sends the listed displays when the host's channel opens", async () => {
    const { features, sent, setNative, nativeCalls } = setup("host");
    const listed = [display(0, true)];
    setNative(listed);
    await features.onControlChannelOpen();
    expect(nativeCalls).toEqual(["list_displays"]);
    expect(features.state.displays).toEqual(listed);
    expect(sent).toEqual([{ action: "display_list", displays: listed, active_index: 0 }]);
  });

  it.each([
    ["outside the native host", null],
    ["an empty list", []],
    ["a failing call", new Error("DXGI failed")],
    ["a malformed answer", { displays: [] }],
  ])("sends nothing for %s", async (_label, result) => {
    const { features, sent, setNative } = setup("host");
    setNative(result);
    await features.onControlChannelOpen();
    expect(sent).toEqual([]);
    expect(features.state.displays).toEqual([]);
  });

  it("does nothing on the viewer", async () => {
    const { features, nativeCalls } = setup("viewer");
    await features.onControlChannelOpen();
    expect(nativeCalls).toEqual([]);
  });

  it("sends nothing when the session ended while the list was read", async () => {
    const { features, sent, setNative } = setup("host");
    setNative([display(0, true)]);
    const pending = features.onControlChannelOpen();
    features.reset();
    await pending;
    expect(sent).toEqual([]);
  });
});

describe("operations", () => {
  it("viewer display switch sends switch_monitor", () => {
    const { features, sent, hooks } = setup("viewer");
    features.onSwitchMonitor(1);
    expect(features.state.activeDisplayIndex).toBe(1);
    expect(sent).toEqual([{ action: "switch_monitor", monitor_index: 1 }]);
    expect(hooks.switchHostDisplay).not.toHaveBeenCalled();
  });

  it("host display switch reopens the picker and sends nothing", () => {
    const { features, sent, hooks } = setup("host");
    features.onSwitchMonitor(1);
    expect(hooks.switchHostDisplay).toHaveBeenCalledTimes(1);
    expect(sent).toEqual([]);
  });

  it("changes the shown display even without a session", () => {
    const { features, sent } = setup(null);
    features.onSwitchMonitor(2);
    expect(features.state.activeDisplayIndex).toBe(2);
    expect(sent).toEqual([]);
  });

  it("quality change goes to the PeerSession", () => {
    const { features, hooks } = setup("viewer");
    features.onQualityChange("best");
    expect(features.state.qualityPreset).toBe("best");
    expect(hooks.setQualityPreset).toHaveBeenCalledWith("best");
  });

  it.each<[SessionRole, string]>([
    ["host", "Host"],
    ["viewer", "Viewer"],
  ])("%s chat is sent as %s and shown as own", (role, sender) => {
    const { features, sent } = setup(role);
    features.onSendChat("hello");
    expect(sent).toEqual([{ action: "chat", sender, text: "hello", timestamp_ms: 1_700_000_000_000 }]);
    expect(features.state.chatMessages).toEqual([
      { id: "chat-1700000000000-1", sender: "You", text: "hello", timestampMs: 1_700_000_000_000, isOwn: true },
    ]);
  });

  it("keeps counting chat ids across sessions", () => {
    const { features } = setup("viewer");
    features.onSendChat("a");
    features.reset();
    features.onSendChat("b");
    expect(features.state.chatMessages.map((m) => m.id)).toEqual(["chat-1700000000000-2"]);
  });

  it.each([
    ["no session", null, true],
    ["no PeerSession", "viewer", false],
  ] as const)("every operation but the display switch is a no-op with %s", async (_label, role, peer) => {
    const { features, sent, hooks, recorder } = setup(role, { peer });
    features.onQualityChange("best");
    // Neither sent nor held: the drawer keeps the text.
    expect(features.onSendChat("x")).toBe(false);
    features.onAddAnnotationStroke(stroke(1));
    features.onClearAnnotations();
    await features.onToggleRecording();
    expect(sent).toEqual([]);
    expect(features.state.qualityPreset).toBe("auto");
    expect(features.state.annotationStrokes).toEqual([]);
    expect(hooks.setQualityPreset).not.toHaveBeenCalled();
    expect(recorder.started).toEqual([]);
  });
});

describe("chat typed before the control channel opens", () => {
  /** Own messages as the drawer shows them: text and delivery. */
  const shown = (features: SessionFeatures) => features.state.chatMessages.map((m) => [m.text, m.delivery ?? "sent"]);

  it("holds messages as sending and sends them in order, with the times they were typed, once it opens", () => {
    const { features, hooks, sent, setChannelOpen } = setup("viewer", { channelOpen: false });
    let clock = 1_000;
    hooks.now = () => (clock += 10);
    expect(["one", "two", "three"].map((text) => features.onSendChat(text))).toEqual([true, true, true]);
    expect(sent).toEqual([]);
    expect(shown(features)).toEqual([
      ["one", "sending"],
      ["two", "sending"],
      ["three", "sending"],
    ]);

    setChannelOpen(true);
    features.onControlChannelState(true);
    expect(sent).toEqual([
      { action: "chat", sender: "Viewer", text: "one", timestamp_ms: 1_010 },
      { action: "chat", sender: "Viewer", text: "two", timestamp_ms: 1_020 },
      { action: "chat", sender: "Viewer", text: "three", timestamp_ms: 1_030 },
    ]);
    expect(features.state.chatMessages).toEqual([
      { id: "chat-1010-1", sender: "You", text: "one", timestampMs: 1_010, isOwn: true },
      { id: "chat-1020-2", sender: "You", text: "two", timestampMs: 1_020, isOwn: true },
      { id: "chat-1030-3", sender: "You", text: "three", timestampMs: 1_030, isOwn: true },
    ]);
    // Nothing is sent twice when the channel reports open again.
    features.onControlChannelState(true);
    expect(sent).toHaveLength(3);
  });

  it("a message typed behind held ones does not overtake them", () => {
    const { features, sent, setChannelOpen } = setup("host", { channelOpen: false });
    features.onSendChat("first");
    // Open, but its event has not been handled yet.
    setChannelOpen(true);
    features.onSendChat("second");
    expect(sent.map((m) => (m.action === "chat" ? m.text : m.action))).toEqual(["first", "second"]);
    expect(shown(features)).toEqual([
      ["first", "sent"],
      ["second", "sent"],
    ]);
  });

  it("marks held messages not sent when the channel closes first, and takes no new one", () => {
    const { features, sent } = setup("viewer", { channelOpen: false });
    features.onSendChat("early");
    features.handleControlMessage({ action: "chat", sender: "Host", text: "hi", timestamp_ms: 1 });
    features.onControlChannelState(false);
    expect(shown(features)).toEqual([
      ["early", "not_sent"],
      ["hi", "sent"],
    ]);
    expect(features.onSendChat("late")).toBe(false);
    expect(shown(features)).toHaveLength(2);
    expect(sent).toEqual([]);
  });

  it("never sends a held message into a later session", () => {
    const { features, sent, setChannelOpen } = setup("viewer", { channelOpen: false });
    features.onSendChat("from the old session");
    features.reset();
    expect(features.state.chatMessages).toEqual([]);
    setChannelOpen(true);
    features.onControlChannelState(true);
    expect(sent).toEqual([]);
  });
});

describe("recording toggle", () => {
  it.each<[SessionRole, "screen" | "remote"]>([
    ["host", "screen"],
    ["viewer", "remote"],
  ])("the %s records its %s stream and announces it", async (role, which) => {
    const harness = setup(role);
    await harness.features.onToggleRecording();
    expect(harness.recorder.started).toEqual([which === "screen" ? harness.screen : harness.remote]);
    expect(harness.features.state.isRecording).toBe(true);
    expect(harness.features.state.recordingStartedAtMs).toBe(5_000);
    expect(harness.sent).toEqual([{ action: "recording_status", active: true }]);
  });

  it("stops, saves under the peer's Desk ID, then announces the stop", async () => {
    const { features, recorder, sent } = setup("viewer");
    await features.onToggleRecording();
    const stopping = features.onToggleRecording();
    expect(recorder.stoppedFor).toEqual(["123456789"]);
    expect(features.state.isRecording).toBe(true);
    // A press while the file is being saved must not start another recording.
    await features.onToggleRecording();
    expect(recorder.started).toHaveLength(1);
    recorder.finishStop();
    await stopping;
    expect(features.state.isRecording).toBe(false);
    expect(features.state.recordingStartedAtMs).toBeNull();
    expect(sent.at(-1)).toEqual({ action: "recording_status", active: false });
  });

  it.each<[string, RecorderStartResult, string]>([
    [
      "the recorder's text",
      { ok: false, error: "Session recording (MediaRecorder) is unavailable in this browser." },
      "Session recording (MediaRecorder) is unavailable in this browser.",
    ],
    ["the fallback text", { ok: false }, RECORDING_START_FAILED],
  ])("a failed start shows %s", async (_label, result, notice) => {
    const { features, recorder, notices, sent } = setup("viewer");
    recorder.startResult = result;
    await features.onToggleRecording();
    expect(notices).toEqual([notice]);
    expect(features.state.isRecording).toBe(false);
    expect(sent).toEqual([]);
  });

  it.each<SessionRole>(["host", "viewer"])("the %s without a stream is told so", async (role) => {
    const { features, notices, setStreams, recorder } = setup(role);
    setStreams(null, null);
    await features.onToggleRecording();
    expect(notices).toEqual([NO_STREAM_TO_RECORD]);
    expect(recorder.started).toEqual([]);
  });

  it("reset discards a running recording without a message", async () => {
    const { features, recorder, sent } = setup("viewer");
    await features.onToggleRecording();
    sent.length = 0;
    features.reset();
    expect(recorder.cancels).toBe(1);
    expect(features.state).toEqual({
      qualityPreset: "auto",
      displays: [],
      activeDisplayIndex: 0,
      chatMessages: [],
      annotationStrokes: [],
      isRecording: false,
      recordingStartedAtMs: null,
      peerRecording: false,
    });
    expect(sent).toEqual([]);
  });
});
