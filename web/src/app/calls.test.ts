import type { StorageLike } from "./addressBook";
import type { CallSignalMessage } from "../session/controlProtocol";
import type { DeviceResult } from "../session/localMedia";
import type { ActiveSession, SessionRole } from "../shared/types";
import {
  CALL_DND_KEY,
  CallController,
  callIdFrom,
  loadRingtonePrefs,
  RINGTONE_MUTED_KEY,
  type CallPeer,
  type TonePort,
} from "./calls";

const TRACK = { id: "t" } as unknown as MediaStreamTrack;
const OK: DeviceResult = { track: TRACK };
const fail = (
  errorReason: "insecure_context" | "unsupported" | "not_found" | "device_busy" | "permission_denied",
): DeviceResult => ({
  track: null,
  errorReason,
});

class FakeCallPeer implements CallPeer {
  readonly signals: CallSignalMessage[] = [];
  readonly calls: string[] = [];
  channelOpen = true;
  mic: DeviceResult = OK;
  webcam: DeviceResult = OK;
  micAttaches = true;
  webcamAttaches = true;
  sendCallSignal(message: CallSignalMessage): boolean {
    if (this.channelOpen) this.signals.push(message);
    return this.channelOpen;
  }
  async openLocalMicrophone() {
    this.calls.push("openMic");
    return this.mic;
  }
  async openLocalWebcam() {
    this.calls.push("openWebcam");
    return this.webcam;
  }
  async attachLocalMicTrack() {
    this.calls.push("attachMic");
    return this.micAttaches;
  }
  async attachLocalWebcamTrack() {
    this.calls.push("attachWebcam");
    return this.webcamAttaches;
  }
  stopLocalMicTrack() {
    this.calls.push("stopMic");
  }
  stopLocalWebcamTrack() {
    this.calls.push("stopWebcam");
  }
  setLocalMicMuted(muted: boolean) {
    this.calls.push(`mute:${muted}`);
  }
  async setLocalWebcamEnabled(enabled: boolean) {
    this.calls.push(`camera:${enabled}`);
    return enabled;
  }
  clearRemoteVoice() {
    this.calls.push("clearVoice");
  }
  clearRemoteWebcam() {
    this.calls.push("clearWebcam");
  }
  types(): string[] {
    return this.signals.map((s) => s.type);
  }
}

class FakeTones implements TonePort {
  readonly log: string[] = [];
  blocked: boolean | null = null;
  unlocks = true;
  startIncoming(_prefs: unknown, onBlocked?: (blocked: boolean) => void) {
    this.log.push("incoming");
    if (this.blocked !== null) onBlocked?.(this.blocked);
  }
  startRingback() {
    this.log.push("ringback");
  }
  stop() {
    this.log.push("stop");
  }
  async unlockAndResume() {
    return this.unlocks;
  }
  dispose() {
    this.log.push("dispose");
  }
}

class MapStorage implements StorageLike {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

function setup(role: SessionRole = "viewer") {
  const session: ActiveSession = {
    sessionId: "s",
    peerId: "123456789",
    role,
    permissions: {} as ActiveSession["permissions"],
  };
  const peer = new FakeCallPeer();
  const tones = new FakeTones();
  const storage = new MapStorage();
  const notices: string[] = [];
  let streamsCleared = 0;
  const calls = new CallController({
    currentSession: () => session,
    peer: () => peer,
    setNotice: (text) => notices.push(text),
    notifyChanged: () => {},
    clearWebcamStreams: () => {
      streamsCleared += 1;
    },
    tones,
    storage,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h) },
    now: () => Date.now(),
    random: () => 0.5,
  });
  return { calls, peer, tones, storage, notices, streamsCleared: () => streamsCleared, state: () => calls.state };
}

const invite = (call_id: string, call_type: "audio" | "video" = "audio"): CallSignalMessage => ({
  type: "call_invite",
  call_id,
  call_type,
});

const flush = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("call ids and preferences", () => {
  it("makes ids from the clock in base 36 and four random characters", () => {
    expect(callIdFrom(1_700_000_000_000, 0.123456)).toMatch(/^c-loyw3v28-[0-9a-z]{4}$/);
  });

  it.each([
    [
      { [RINGTONE_MUTED_KEY]: "1", [CALL_DND_KEY]: "0" },
      { ringtoneMuted: true, dnd: false },
    ],
    [
      { [RINGTONE_MUTED_KEY]: "true", [CALL_DND_KEY]: "1" },
      { ringtoneMuted: false, dnd: true },
    ],
    [{}, { ringtoneMuted: false, dnd: false }],
  ])("loads %j as %j", (items, prefs) => {
    const storage = new MapStorage();
    for (const [key, value] of Object.entries(items)) storage.setItem(key, value);
    expect(loadRingtonePrefs(storage)).toEqual(prefs);
  });

  it("toggles store both keys and switching on stops the tones", () => {
    const t = setup();
    t.calls.onToggleDnd();
    expect(t.storage.items).toEqual(
      new Map([
        [RINGTONE_MUTED_KEY, "0"],
        [CALL_DND_KEY, "1"],
      ]),
    );
    expect(t.tones.log).toEqual(["stop"]);
    t.calls.onToggleDnd();
    expect(t.tones.log).toEqual(["stop"]);
  });
});

describe("starting a call", () => {
  it("an audio call rings out with ringback and an invite", async () => {
    const t = setup();
    await t.calls.onStartAudioCall();
    expect(t.state()).toMatchObject({ callState: "ringing_out", callType: "audio", cameraEnabled: false });
    expect(t.peer.signals).toEqual([
      { type: "call_invite", call_id: expect.stringMatching(/^c-/), call_type: "audio" },
    ]);
    expect(t.tones.log).toEqual(["ringback"]);
  });

  it.each([
    [
      "insecure_context",
      "Microphone requires HTTPS (or localhost) in browsers — call from PC or over HTTPS for two-way voice.",
    ],
    ["not_found", "No microphone device was found on this computer."],
    ["device_busy", "Microphone is in use by another application."],
    ["permission_denied", "Microphone permission denied. Please allow mic access and try again."],
    ["unsupported", "Microphone is unavailable on this device."],
  ] as const)("a missing microphone (%s) shows its notice and starts nothing", async (reason, text) => {
    const t = setup();
    t.peer.mic = fail(reason);
    await t.calls.onStartAudioCall();
    expect(t.notices).toEqual([text]);
    expect(t.peer.signals).toEqual([]);
    expect(t.state().callState).toBe("idle");
  });

  it.each([
    ["insecure_context", "Camera requires HTTPS (or localhost) in browsers."],
    ["permission_denied", "Camera permission denied. Allow camera access or start an Audio Call instead."],
    ["not_found", "No camera available on this device — try an Audio Call instead."],
  ] as const)("a missing webcam (%s) stops the microphone again", async (reason, text) => {
    const t = setup();
    t.peer.webcam = fail(reason);
    await t.calls.onStartVideoCall();
    expect(t.notices).toEqual([text]);
    expect(t.peer.calls).toContain("stopMic");
    expect(t.peer.signals).toEqual([]);
  });

  it.each(["audio", "video"] as const)(
    "a second %s start while the devices open does nothing and opens nothing",
    async (type) => {
      const t = setup();
      let openMic!: (result: DeviceResult) => void;
      const opens: string[] = [];
      t.peer.openLocalMicrophone = () => {
        opens.push("mic");
        return new Promise((resolve) => (openMic = resolve));
      };
      const start = () => (type === "video" ? t.calls.onStartVideoCall() : t.calls.onStartAudioCall());
      const first = start();
      await start();
      await t.calls.onStartAudioCall();
      expect(opens).toEqual(["mic"]);
      openMic(OK);
      await first;
      expect(t.peer.types()).toEqual(["call_invite"]);
      expect(t.state()).toMatchObject({ callState: "ringing_out", callType: type });
      // Once that start has finished, the next one after the call is free again.
      t.calls.onCancelCall();
      t.peer.openLocalMicrophone = async () => OK;
      await t.calls.onStartAudioCall();
      expect(t.peer.types()).toEqual(["call_invite", "call_cancel", "call_invite"]);
    },
  );

  it("a start that failed for want of a microphone leaves the next start free", async () => {
    const t = setup();
    t.peer.mic = fail("not_found");
    await t.calls.onStartAudioCall();
    t.peer.mic = OK;
    await t.calls.onStartAudioCall();
    expect(t.state().callState).toBe("ringing_out");
  });

  it("a video start overtaken by answering an audio call stops the webcam it opened", async () => {
    const t = setup("host");
    let openWebcam!: (result: DeviceResult) => void;
    t.peer.openLocalWebcam = () => new Promise((resolve) => (openWebcam = resolve));
    const starting = t.calls.onStartVideoCall();
    await flush();
    t.calls.handleCallSignal(invite("c-viewer", "audio"));
    await t.calls.onAcceptCall(false);
    expect(t.state()).toMatchObject({ callState: "active", callType: "audio" });
    openWebcam(OK);
    await starting;
    expect(t.peer.types()).toEqual(["call_accept"]);
    expect(t.peer.calls.at(-1)).toBe("stopWebcam");
    expect(t.state().callState).toBe("active");
  });

  it("an invite that cannot be sent resets with a call notice that clears after 4.5 s", async () => {
    const t = setup();
    t.peer.channelOpen = false;
    await t.calls.onStartAudioCall();
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Control channel not ready." });
    vi.advanceTimersByTime(4_500);
    expect(t.state().callNotice).toBeNull();
  });

  it("30 s without an answer cancels the call", async () => {
    const t = setup();
    await t.calls.onStartAudioCall();
    vi.advanceTimersByTime(30_000);
    expect(t.peer.types()).toEqual(["call_invite", "call_cancel"]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "No answer" });
  });

  it.each([
    ["video", "video", ["attachMic", "attachWebcam"], true],
    ["video", "audio", ["attachMic", "stopWebcam"], false],
  ] as const)("a %s call accepted as %s becomes active", async (start, accepted, steps, camera) => {
    const t = setup();
    await (start === "video" ? t.calls.onStartVideoCall() : t.calls.onStartAudioCall());
    const callId = (t.peer.signals[0] as { call_id: string }).call_id;
    t.calls.handleCallSignal({ type: "call_accept", call_id: callId, accepted_type: accepted });
    await flush();
    expect(t.state()).toMatchObject({
      callState: "active",
      callType: accepted,
      cameraEnabled: camera,
      micMuted: false,
    });
    expect(t.peer.calls.filter((c) => c.startsWith("attach") || c === "stopWebcam")).toEqual(steps);
    vi.advanceTimersByTime(30_000);
    expect(t.state().callState).toBe("active");
  });

  it("an accept whose microphone cannot attach ends the call", async () => {
    const t = setup();
    await t.calls.onStartAudioCall();
    const callId = (t.peer.signals[0] as { call_id: string }).call_id;
    t.peer.micAttaches = false;
    t.calls.handleCallSignal({ type: "call_accept", call_id: callId, accepted_type: "audio" });
    await flush();
    expect(t.peer.types()).toEqual(["call_invite", "call_end"]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Microphone unavailable." });
  });
});

describe("receiving a call", () => {
  it("rings in, and 30 s later rejects with timeout as a missed call", () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    expect(t.state()).toMatchObject({ callState: "ringing_in", callType: "audio" });
    expect(t.tones.log).toEqual(["incoming"]);
    vi.advanceTimersByTime(30_000);
    expect(t.peer.signals).toEqual([{ type: "call_reject", call_id: "c-1", reason: "timeout" }]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Missed call" });
  });

  it("a blocked ring is reported and the sound can be enabled", async () => {
    const t = setup();
    t.tones.blocked = true;
    t.calls.handleCallSignal(invite("c-1"));
    expect(t.state().ringtoneBlocked).toBe(true);
    t.tones.blocked = null;
    await t.calls.onEnableCallSound();
    expect(t.state().ringtoneBlocked).toBe(false);
    expect(t.tones.log).toEqual(["incoming", "incoming"]);
  });

  it.each(["onToggleRingtoneMute", "onToggleDnd"] as const)(
    "%s while the ring is blocked silences it and no longer offers to unlock sound",
    (toggle) => {
      const t = setup();
      t.tones.blocked = true;
      t.calls.handleCallSignal(invite("c-1"));
      expect(t.state().ringtoneBlocked).toBe(true);
      t.calls[toggle]();
      expect(t.state()).toMatchObject({ ringtoneBlocked: false, callState: "ringing_in" });
      expect(t.tones.log).toEqual(["incoming", "stop"]);
      // Switching it off again starts no ring.
      t.calls[toggle]();
      expect(t.tones.log).toEqual(["incoming", "stop"]);
      vi.advanceTimersByTime(30_000);
      expect(t.state().callNotice).toBe("Missed call");
    },
  );

  it("an invite during an active call is answered busy", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    await t.calls.onAcceptCall(false);
    t.calls.handleCallSignal(invite("c-2"));
    expect(t.peer.signals.at(-1)).toEqual({ type: "call_reject", call_id: "c-2", reason: "busy" });
    expect(t.state().callState).toBe("active");
  });

  it("a second invite while ringing in is ignored", () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    t.calls.handleCallSignal(invite("c-2"));
    expect(t.peer.signals).toEqual([]);
    t.calls.onRejectCall();
    expect(t.peer.signals).toEqual([{ type: "call_reject", call_id: "c-1", reason: "declined" }]);
  });

  it.each([
    ["video", false, "video", true],
    ["video", true, "audio", false],
    ["audio", false, "audio", false],
  ] as const)("accepting a %s invite (audio only: %s) answers %s", async (offered, audioOnly, type, camera) => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1", offered));
    await t.calls.onAcceptCall(audioOnly);
    expect(t.peer.signals).toEqual([{ type: "call_accept", call_id: "c-1", accepted_type: type }]);
    expect(t.state()).toMatchObject({
      callState: "active",
      callType: type,
      cameraEnabled: camera,
      micListenOnly: false,
    });
  });

  it.each([
    ["unsupported", "Listening only — no microphone available."],
    ["permission_denied", "Listening only — microphone permission denied."],
    ["insecure_context", "Listening only — mobile browser requires HTTPS for mic/camera."],
  ] as const)("a callee without devices (%s) joins listening only", async (reason, text) => {
    const t = setup();
    t.peer.mic = fail(reason);
    t.calls.handleCallSignal(invite("c-1"));
    await t.calls.onAcceptCall(false);
    expect(t.peer.signals).toEqual([{ type: "call_accept", call_id: "c-1", accepted_type: "audio" }]);
    expect(t.state()).toMatchObject({ callState: "active", micMuted: true, micListenOnly: true, callNotice: text });
    vi.advanceTimersByTime(4_500);
    expect(t.state().callNotice).toBeNull();
  });

  it("devices that open after the caller gave up are let go, and nothing is answered", async () => {
    const t = setup();
    let openMic!: (result: DeviceResult) => void;
    t.peer.openLocalMicrophone = () => new Promise((resolve) => (openMic = resolve));
    t.calls.handleCallSignal(invite("c-1", "video"));
    const answering = t.calls.onAcceptCall(false);
    await t.calls.onAcceptCall(false);
    t.calls.handleCallSignal({ type: "call_cancel", call_id: "c-1" });
    t.peer.calls.length = 0;
    openMic(OK);
    await answering;
    expect(t.peer.calls).toEqual(["openWebcam", "stopMic", "stopWebcam"]);
    expect(t.peer.signals).toEqual([]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Call cancelled" });
  });

  it("a second Accept while the devices open answers once", async () => {
    const t = setup();
    let openMic!: (result: DeviceResult) => void;
    t.peer.openLocalMicrophone = () => new Promise((resolve) => (openMic = resolve));
    t.calls.handleCallSignal(invite("c-1"));
    const answering = t.calls.onAcceptCall(false);
    await t.calls.onAcceptCall(true);
    openMic(OK);
    await answering;
    expect(t.peer.signals).toEqual([{ type: "call_accept", call_id: "c-1", accepted_type: "audio" }]);
    expect(t.peer.calls.filter((c) => c === "attachMic")).toHaveLength(1);
    expect(t.state().callState).toBe("active");
  });

  it("a callee whose tracks do not attach ends the call", async () => {
    const t = setup();
    t.peer.micAttaches = false;
    t.calls.handleCallSignal(invite("c-1"));
    await t.calls.onAcceptCall(true);
    expect(t.peer.types()).toEqual(["call_accept", "call_end"]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Could not start call." });
  });
});

describe("crossing calls", () => {
  it("the viewer takes the host's call; audio unless both are video", async () => {
    const t = setup("viewer");
    await t.calls.onStartVideoCall();
    t.calls.handleCallSignal(invite("c-host", "audio"));
    await flush();
    expect(t.peer.signals.at(-1)).toEqual({ type: "call_accept", call_id: "c-host", accepted_type: "audio" });
    expect(t.state()).toMatchObject({ callState: "active", callType: "audio" });
    t.calls.handleCallSignal({ type: "call_end", call_id: "c-host" });
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: "Call ended" });
  });

  it.each([
    ["viewer", ["call_accept"], "active"],
    ["host", ["call_invite"], "ringing_out"],
  ] as const)("an invite arriving while the %s opens its microphone", async (role, sent, state) => {
    const t = setup(role);
    let openMic!: (result: DeviceResult) => void;
    t.peer.openLocalMicrophone = () => new Promise((resolve) => (openMic = resolve));
    const starting = t.calls.onStartAudioCall();
    t.calls.handleCallSignal(invite("c-peer"));
    openMic(OK);
    await starting;
    await flush();
    expect(t.peer.types()).toEqual(sent);
    expect(t.state().callState).toBe(state);
  });

  it("the host ignores the viewer's crossing invite", async () => {
    const t = setup("host");
    await t.calls.onStartAudioCall();
    t.calls.handleCallSignal(invite("c-viewer"));
    expect(t.peer.types()).toEqual(["call_invite"]);
    expect(t.state().callState).toBe("ringing_out");
  });
});

describe("ending", () => {
  it.each([
    [{ type: "call_reject", reason: "busy" }, "Peer is busy on another call."],
    [{ type: "call_reject", reason: "timeout" }, "No answer"],
    [
      { type: "call_reject", reason: "unsupported" },
      "Peer's microphone is unavailable (browsers require HTTPS for mic access).",
    ],
    [{ type: "call_reject", reason: "not_allowed" }, "Peer denied microphone permission."],
    [{ type: "call_reject", reason: "declined" }, "Call declined"],
    [{ type: "call_reject", reason: "" }, "Call declined"],
    [{ type: "call_reject", reason: "BUSY" }, "Call declined"],
    [{ type: "call_reject", reason: "__proto__" }, "Call declined"],
    [{ type: "call_reject", reason: "constructor" }, "Call declined"],
    [{ type: "call_reject", reason: "toString" }, "Call declined"],
    [{ type: "call_reject", reason: "hasOwnProperty" }, "Call declined"],
    [{ type: "call_cancel" }, "Call cancelled"],
    [{ type: "call_end" }, "Call ended"],
  ])("%j of this call resets with %s", (members, text) => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    t.calls.handleCallSignal({ call_id: "c-1", ...members } as CallSignalMessage);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: text });
    expect(t.peer.calls).toEqual(expect.arrayContaining(["stopMic", "stopWebcam", "clearVoice", "clearWebcam"]));
  });

  it.each([
    ["the caller hangs up", "viewer"],
    ["the callee hangs up", "host"],
  ] as const)("%s: both sides end with Call ended", async (_name, ender) => {
    const viewer = setup("viewer");
    const host = setup("host");
    await viewer.calls.onStartAudioCall();
    const callId = (viewer.peer.signals[0] as { call_id: string }).call_id;
    host.calls.handleCallSignal(invite(callId));
    await host.calls.onAcceptCall(false);
    viewer.calls.handleCallSignal(host.peer.signals[0]!);
    await flush();
    expect([viewer.state().callState, host.state().callState]).toEqual(["active", "active"]);
    const [from, to] = ender === "viewer" ? [viewer, host] : [host, viewer];
    from.calls.onEndCall();
    to.calls.handleCallSignal(from.peer.signals.at(-1)!);
    for (const side of [from, to]) {
      expect(side.state()).toMatchObject({ callState: "idle", callNotice: "Call ended" });
      expect(side.peer.calls).toEqual(expect.arrayContaining(["stopMic", "stopWebcam"]));
    }
    expect(from.peer.signals.at(-1)).toEqual({ type: "call_end", call_id: callId });
    expect(to.peer.types()).not.toContain("call_end");
  });

  it.each(["ringing_in", "ringing_out"] as const)(
    "a session ending while %s cancels the ring and sends nothing later",
    async (state) => {
      const t = setup();
      if (state === "ringing_in") t.calls.handleCallSignal(invite("c-1"));
      else await t.calls.onStartAudioCall();
      t.peer.signals.length = 0;
      t.calls.teardown();
      expect(t.tones.log.at(-1)).toBe("stop");
      vi.advanceTimersByTime(60_000);
      expect(t.peer.signals).toEqual([]);
      expect(t.state()).toMatchObject({ callState: "idle", callNotice: null, ringtoneBlocked: false });
    },
  );

  it("a session ending while the devices open starts no call", async () => {
    const t = setup();
    let openMic!: (result: DeviceResult) => void;
    t.peer.openLocalMicrophone = () => new Promise((resolve) => (openMic = resolve));
    const starting = t.calls.onStartAudioCall();
    t.calls.teardown();
    openMic(OK);
    await starting;
    expect(t.peer.signals).toEqual([]);
    expect(t.state().callState).toBe("idle");
  });

  it("a call_end of another call changes nothing", () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    t.calls.handleCallSignal({ type: "call_end", call_id: "c-other" });
    expect(t.state().callState).toBe("ringing_in");
  });

  it("teardown resets without a message or a notice", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1"));
    await t.calls.onAcceptCall(false);
    t.peer.signals.length = 0;
    t.calls.teardown();
    expect(t.peer.signals).toEqual([]);
    expect(t.state()).toMatchObject({ callState: "idle", callNotice: null, micMuted: false, cameraEnabled: false });
    expect(t.streamsCleared()).toBeGreaterThan(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a camera switched off and on again mid-call follows what the peer session reports", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1", "video"));
    await t.calls.onAcceptCall(false);
    await t.calls.onToggleCamera();
    expect(t.state().cameraEnabled).toBe(false);
    t.peer.setLocalWebcamEnabled = async (enabled) => {
      t.peer.calls.push(`camera:${enabled}`);
      return false;
    };
    await t.calls.onToggleCamera();
    expect(t.state().cameraEnabled).toBe(false);
    t.peer.setLocalWebcamEnabled = async (enabled) => {
      t.peer.calls.push(`camera:${enabled}`);
      return enabled;
    };
    await t.calls.onToggleCamera();
    expect(t.state()).toMatchObject({ callState: "active", cameraEnabled: true });
    expect(t.peer.calls.filter((c) => c.startsWith("camera:"))).toEqual(["camera:false", "camera:true", "camera:true"]);
    expect(t.peer.types()).toEqual(["call_accept"]);
  });

  it("a camera that opens after its call ended is stopped, not left sending", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1", "video"));
    await t.calls.onAcceptCall(true);
    let opened!: (on: boolean) => void;
    const switches: boolean[] = [];
    t.peer.setLocalWebcamEnabled = (enabled) => {
      switches.push(enabled);
      return new Promise((resolve) => (opened = resolve));
    };
    const switching = t.calls.onToggleCamera();
    await t.calls.onToggleCamera();
    expect(switches).toEqual([true]);
    t.calls.handleCallSignal({ type: "call_end", call_id: "c-1" });
    t.peer.calls.length = 0;
    opened(true);
    await switching;
    expect(t.peer.calls).toEqual(["stopMic", "stopWebcam"]);
    expect(t.state()).toMatchObject({ callState: "idle", cameraEnabled: false, callNotice: "Call ended" });
  });

  it("the camera cannot be switched outside an active call", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1", "video"));
    await t.calls.onToggleCamera();
    expect(t.peer.calls.filter((c) => c.startsWith("camera:"))).toEqual([]);
  });

  it("mute and camera follow the user", async () => {
    const t = setup();
    t.calls.handleCallSignal(invite("c-1", "video"));
    await t.calls.onAcceptCall(false);
    t.calls.onToggleMicMute();
    await t.calls.onToggleCamera();
    expect(t.state()).toMatchObject({ micMuted: true, cameraEnabled: false });
    expect(t.peer.calls).toEqual(expect.arrayContaining(["mute:true", "camera:false"]));
  });
});
