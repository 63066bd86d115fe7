import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { microphoneErrorReason } from "./localMedia";
import { webcamScaleFactor } from "./quality";
import {
  ALL_ALLOWED,
  connectedHost,
  connectedViewer,
  domError,
  FakeMediaDevices,
  FakeStream,
  FakeTrack,
  makeSession,
  quietConsole,
  screenStream,
  settle,
} from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.restoreAllMocks();
});

describe("microphone", () => {
  it.each([
    ["NotFoundError", "not_found"],
    ["DevicesNotFoundError", "not_found"],
    ["NotReadableError", "device_busy"],
    ["TrackStartError", "device_busy"],
    ["NotAllowedError", "permission_denied"],
    ["SecurityError", "permission_denied"],
    ["OverconstrainedError", "permission_denied"],
  ])("a refusal named %s gives %s", async (name, reason) => {
    expect(microphoneErrorReason(name)).toBe(reason);
    const devices = new FakeMediaDevices();
    devices.getUserMedia.mockRejectedValue(domError(name));
    const { session } = makeSession("viewer", { devices });
    expect(await session.openLocalMicrophone()).toEqual({ track: null, errorReason: reason });
    session.close();
  });

  it.each([
    { secure: false, devices: new FakeMediaDevices(), reason: "insecure_context" },
    { secure: true, devices: null, reason: "unsupported" },
  ])("refuses before asking when secure=$secure and devices=$devices", async ({ secure, devices, reason }) => {
    const { session } = makeSession("viewer", { devices, platform: { isSecureContext: () => secure } });
    expect(await session.openLocalMicrophone()).toEqual({ track: null, errorReason: reason });
    expect(await session.openLocalWebcam()).toEqual({ track: null, errorReason: reason });
    if (devices) expect(devices.getUserMedia).not.toHaveBeenCalled();
    session.close();
  });

  it("opens with voice processing on, reuses a live track, and reports a stream without audio as not found", async () => {
    const devices = new FakeMediaDevices();
    const { session } = makeSession("viewer", { devices });
    const first = await session.openLocalMicrophone();
    expect(devices.getUserMedia).toHaveBeenCalledWith({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      video: false,
    });
    expect(await session.openLocalMicrophone()).toEqual(first);
    expect(devices.getUserMedia).toHaveBeenCalledTimes(1);
    first.track!.stop();
    devices.getUserMedia.mockResolvedValueOnce(new FakeStream([]));
    expect(await session.openLocalMicrophone()).toEqual({ track: null, errorReason: "not_found" });
    session.close();
  });

  it.each([
    { device: "microphone", kind: "audio" },
    { device: "webcam", kind: "video" },
  ] as const)(
    "two overlapping opens of the $device share one track and leave no other running",
    async ({ device, kind }) => {
      const devices = new FakeMediaDevices();
      const opened: FakeTrack[] = [];
      devices.getUserMedia.mockImplementation(async () => {
        const track = new FakeTrack(kind);
        opened.push(track);
        return new FakeStream([track]);
      });
      const { session } = makeSession("viewer", { devices });
      const open = () => (device === "microphone" ? session.openLocalMicrophone() : session.openLocalWebcam());
      const [first, second] = await Promise.all([open(), open()]);
      expect(opened).toHaveLength(2);
      expect(second.track).toBe(first.track);
      expect(opened.filter((track) => track.readyState === "live")).toEqual([first.track]);
      session.close();
      expect(opened.every((track) => track.stopped)).toBe(true);
    },
  );

  it("attaches to the pre-allocated slot with track_meta first and no renegotiation", async () => {
    const { pc, session, control, signaled } = await connectedViewer();
    const offersBefore = signaled("sdp_offer").length;
    const { track } = await session.openLocalMicrophone();
    const micSlot = pc.transceivers[2]!;
    let announcedBeforeReplace = false;
    micSlot.sender.replaceTrack.mockImplementationOnce(async (t) => {
      announcedBeforeReplace = control.messages().some((m) => m.type === "track_meta");
      micSlot.sender.track = t;
    });
    expect(await session.attachLocalMicTrack()).toBe(true);
    expect(announcedBeforeReplace).toBe(true);
    expect(control.messages()).toEqual([{ type: "track_meta", purpose: "microphone", track_id: track!.id, mid: "2" }]);
    expect(micSlot.sender.track).toBe(track);
    expect(signaled("sdp_offer")).toHaveLength(offersBefore);
    session.setLocalMicMuted(true);
    expect(track!.enabled).toBe(false);
    session.stopLocalMicTrack();
    expect(track!.readyState).toBe("ended");
    expect(micSlot.sender.track).toBeNull();
    expect(session.local.micSender).toBe(micSlot.sender);
    session.close();
  });

  it("adds its own transceiver and renegotiates when no microphone slot exists", async () => {
    const { pc, session, signaled } = makeSession("host");
    await session.prepareAsHost(Promise.resolve());
    await session.openLocalMicrophone();
    expect(await session.attachLocalMicTrack()).toBe(true);
    expect(pc.calls).toContain("addTransceiver:audio:sendrecv");
    expect(session.local.micSender).toBe(pc.transceivers.at(-1)!.sender);
    expect(signaled("sdp_offer")).toHaveLength(1);
    session.close();
  });

  it.each([
    { name: "closed", prepare: (s: { close(): void }) => s.close() },
    { name: "without a track", prepare: () => undefined },
  ])("attaching is refused when $name", async ({ prepare }) => {
    const { session } = await connectedViewer();
    prepare(session);
    expect(await session.attachLocalMicTrack()).toBe(false);
    expect(await session.attachLocalWebcamTrack()).toBe(false);
    session.close();
  });

  it("keeps the peer's voice between calls while a microphone slot exists", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    pc.fireTrack(pc.transceivers[2]!);
    session.clearRemoteVoice();
    expect(session.remote.remoteVoiceStream).not.toBeNull();
    expect(callbacks.onRemoteVoiceStream).not.toHaveBeenLastCalledWith(null);
    const bare = makeSession("viewer");
    bare.session.clearRemoteVoice();
    expect(bare.callbacks.onRemoteVoiceStream).toHaveBeenCalledWith(null);
    bare.session.close();
    session.close();
  });
});

describe("webcam", () => {
  it.each([
    [720, 2],
    [360, 1],
    [240, 1],
    [undefined, 1],
    [1080, 3],
  ])("a track %d pixels high is scaled down by %d", async (height, scale) => {
    expect(webcamScaleFactor(height)).toBe(scale);
    const devices = new FakeMediaDevices();
    devices.getUserMedia.mockResolvedValue(
      new FakeStream([new FakeTrack("video", height === undefined ? {} : { height })]),
    );
    const { pc, session } = await connectedViewer({ devices });
    expect(await session.setLocalWebcamEnabled(true)).toBe(true);
    const parameters = pc.transceivers[3]!.sender.parameters;
    expect(parameters.encodings[0]).toMatchObject({
      maxBitrate: 500_000,
      maxFramerate: 24,
      scaleResolutionDownBy: scale,
      priority: "low",
    });
    expect(parameters.degradationPreference).toBe("maintain-framerate");
    session.close();
  });

  it("previews, announces and replaces on the webcam slot, then stops", async () => {
    const devices = new FakeMediaDevices();
    devices.getUserMedia.mockResolvedValue(new FakeStream([new FakeTrack("video")]));
    const { pc, session, callbacks, control, signaled } = await connectedViewer({ devices });
    expect(await session.setLocalWebcamEnabled(true)).toBe(true);
    expect(devices.getUserMedia).toHaveBeenCalledWith(
      expect.objectContaining({ audio: false, video: expect.objectContaining({ facingMode: "user" }) }),
    );
    const track = session.local.localWebcamTrack!;
    expect(control.messages()).toEqual([{ type: "track_meta", purpose: "webcam", track_id: track.id, mid: "3" }]);
    expect(pc.transceivers[3]!.sender.track).toBe(track);
    expect(signaled("sdp_offer")).toHaveLength(1);
    expect(
      callbacks.onLocalWebcamStream.mock.calls.every(([s]) => (s as FakeStream).getTracks()[0] === (track as unknown)),
    ).toBe(true);
    expect(await session.setLocalWebcamEnabled(false)).toBe(false);
    expect(callbacks.onLocalWebcamStream).toHaveBeenLastCalledWith(null);
    expect(pc.transceivers[3]!.sender.track).toBeNull();
    session.close();
  });

  it.each([
    { outcome: "a refusal", stream: null, reason: "permission_denied" },
    { outcome: "a stream without video", stream: new FakeStream([]), reason: "unsupported" },
  ])("maps $outcome to $reason", async ({ stream, reason }) => {
    const devices = new FakeMediaDevices();
    if (stream) devices.getUserMedia.mockResolvedValue(stream);
    else devices.getUserMedia.mockRejectedValue(domError("NotReadableError"));
    const { session } = makeSession("viewer", { devices });
    expect(await session.openLocalWebcam()).toEqual({ track: null, errorReason: reason });
    expect(await session.setLocalWebcamEnabled(true)).toBe(false);
    session.close();
  });
});

describe("host content audio and display switch", () => {
  it("mutes and re-enables a live content-audio track without a picker", async () => {
    const { pc, session, devices, callbacks } = await connectedHost();
    const audio = session.local.localAudioTrack!;
    const pickerCalls = devices.getDisplayMedia.mock.calls.length;
    session.muteHostAudio();
    expect(audio.enabled).toBe(false);
    expect(pc.transceivers[1]!.sender.track).toBeNull();
    expect(callbacks.onLocalAudioChange).toHaveBeenLastCalledWith(true, false);
    expect(await session.enableHostAudio()).toEqual({ ok: true, audioScope: "system" });
    expect(devices.getDisplayMedia.mock.calls.length).toBe(pickerCalls);
    expect(audio.enabled).toBe(true);
    expect(pc.transceivers[1]!.sender.track).toBe(audio);
    expect(callbacks.onLocalAudioChange).toHaveBeenLastCalledWith(true, true);
    session.close();
  });

  it.each([
    { name: "no screen capture", devices: null, picked: "n/a", reason: "unsupported" },
    { name: "a refused picker", devices: "refuse", picked: "n/a", reason: "declined" },
    { name: "a screen without audio", devices: "silent", picked: "silent", reason: "no_audio_track" },
  ] as const)("fails to enable audio with $name", async ({ devices, reason }) => {
    const fake = new FakeMediaDevices();
    const silent = screenStream(false);
    const harness = makeSession("host", {
      devices: devices === null ? null : fake,
      permissions: { ...ALL_ALLOWED, allow_audio: false },
    });
    await harness.session.prepareAsHost(Promise.resolve());
    if (devices === "refuse") fake.getDisplayMedia.mockRejectedValue(domError("NotAllowedError"));
    if (devices === "silent") fake.getDisplayMedia.mockResolvedValue(silent);
    expect(await harness.session.enableHostAudio()).toEqual({ ok: false, reason });
    if (devices === "silent") expect(silent.getTracks().every((t) => t.stopped)).toBe(true);
    harness.session.close();
  });

  it("takes a new capture's audio and video when enabling audio after it ended", async () => {
    const { pc, session, devices, signaled } = await connectedHost({
      permissions: { ...ALL_ALLOWED, allow_audio: false },
    });
    const oldVideo = session.local.localVideoTrack!;
    const fresh = screenStream(true);
    devices.getDisplayMedia.mockResolvedValue(fresh);
    expect(await session.enableHostAudio()).toEqual({ ok: true, audioScope: "system" });
    expect(devices.getDisplayMedia).toHaveBeenLastCalledWith(expect.objectContaining({ audio: true }));
    expect(pc.transceivers[0]!.sender.track).toBe(fresh.getVideoTracks()[0]);
    expect(pc.transceivers[1]!.sender.track).toBe(fresh.getAudioTracks()[0]);
    expect(oldVideo.readyState).toBe("ended");
    expect(session.local.localStream).toBe(fresh);
    // Both slots existed, so nothing is renegotiated.
    expect(signaled("sdp_offer")).toEqual([]);
    session.close();
  });

  it("adds both senders but offers once when enabling audio on a host without slots", async () => {
    const { pc, session, signaled } = makeSession("host", { permissions: { ...ALL_ALLOWED, allow_audio: false } });
    await session.prepareAsHost(Promise.resolve());
    expect(await session.enableHostAudio()).toEqual({ ok: true, audioScope: "system" });
    await settle();
    expect(pc.calls.filter((c) => c.startsWith("addTrack"))).toEqual(["addTrack:video", "addTrack:audio"]);
    expect(signaled("sdp_offer")).toHaveLength(1);
    session.close();
  });

  it("reports content audio that ends by itself", async () => {
    const { session, callbacks } = await connectedHost();
    const audio = session.local.localAudioTrack as unknown as FakeTrack;
    audio.end();
    expect(session.local.localAudioTrack).toBeNull();
    expect(callbacks.onLocalAudioChange).toHaveBeenLastCalledWith(false, false);
    expect(callbacks.onLocalAudioEnded).toHaveBeenCalledTimes(1);
    session.close();
  });

  it("switches the display without audio, keeping the video switch and stopping the old audio", async () => {
    const { pc, session, devices } = await connectedHost();
    const oldAudio = session.local.localAudioTrack!;
    const oldVideo = session.local.localVideoTrack!;
    const next = screenStream(false);
    devices.getDisplayMedia.mockResolvedValue(next);
    expect(await session.switchHostDisplay()).toBe(true);
    expect(devices.getDisplayMedia).toHaveBeenLastCalledWith(expect.objectContaining({ audio: true }));
    expect(pc.transceivers[0]!.sender.track).toBe(next.getVideoTracks()[0]);
    expect([oldVideo.readyState, oldAudio.readyState]).toEqual(["ended", "ended"]);
    expect(session.local.localStream).toBe(next);
    expect(session.local.localVideoTrack).toBe(next.getVideoTracks()[0]);
    session.close();
  });

  it("moves the new capture's audio onto the audio slot and keeps it alive", async () => {
    const { pc, session, devices, callbacks, signaled } = await connectedHost();
    const next = screenStream(true);
    devices.getDisplayMedia.mockResolvedValue(next);
    await session.setQualityPreset("best");
    const screenSender = pc.transceivers[0]!.sender;
    screenSender.setParameters.mockClear();
    expect(await session.switchHostDisplay()).toBe(true);
    // The preset is put on the sender again after the switch.
    await settle();
    expect(screenSender.setParameters).toHaveBeenCalledTimes(1);
    expect(screenSender.parameters.encodings[0]).toMatchObject({ maxBitrate: 4_000_000, maxFramerate: 60 });
    const newAudio = next.getAudioTracks()[0]!;
    expect(pc.transceivers[1]!.sender.track).toBe(newAudio);
    expect(newAudio.readyState).toBe("live");
    expect(callbacks.onLocalAudioChange).toHaveBeenLastCalledWith(true, true);
    expect(signaled("sdp_offer")).toEqual([]);
    session.close();
  });

  it.each([
    { name: "the picker is refused", result: "refuse" },
    { name: "the capture has no video", result: "audio-only" },
  ])("keeps the running capture when $name", async ({ result }) => {
    const { session, devices } = await connectedHost();
    const running = session.local.localStream;
    const audioOnly = new FakeStream([new FakeTrack("audio")]);
    if (result === "refuse") devices.getDisplayMedia.mockRejectedValue(domError("NotAllowedError"));
    else devices.getDisplayMedia.mockResolvedValue(audioOnly);
    expect(await session.switchHostDisplay()).toBe(false);
    expect(session.local.localStream).toBe(running);
    if (result === "audio-only") expect(audioOnly.getTracks()[0]!.stopped).toBe(true);
    session.close();
  });

  it("adds a screen sender and offers when the host has no screen slot yet", async () => {
    const { pc, session, signaled } = makeSession("host");
    await session.prepareAsHost(Promise.resolve());
    expect(await session.switchHostDisplay()).toBe(true);
    await settle();
    expect(pc.calls.filter((c) => c.startsWith("addTrack"))).toEqual(["addTrack:video", "addTrack:audio"]);
    expect(signaled("sdp_offer")).toHaveLength(1);
    session.close();
  });

  it("refuses a display switch on the viewer", async () => {
    const { session, devices } = await connectedViewer();
    expect(await session.switchHostDisplay()).toBe(false);
    expect(devices.getDisplayMedia).not.toHaveBeenCalled();
    session.close();
  });
});
