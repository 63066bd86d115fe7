import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  connectedHost,
  connectedViewer,
  FakeStream,
  FakeTrack,
  FakeTransceiver,
  quietConsole,
} from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.restoreAllMocks();
});

/** The track lists of every stream a callback received, in order. */
function reported(mock: ReturnType<typeof vi.fn>): Array<FakeTrack[] | null> {
  return mock.mock.calls.map(([stream]) => (stream ? (stream as FakeStream).getTracks() : null));
}

describe("host slot binding", () => {
  it("takes over the viewer's slots with the host's directions and puts the capture on them", async () => {
    const { pc, session } = await connectedHost();
    expect(pc.transceivers.map((t) => t.direction)).toEqual(["sendonly", "sendonly", "sendrecv", "sendrecv"]);
    expect(session.local.hostTransceiversBound).toBe(true);
    expect(session.local.videoSender).toBe(pc.transceivers[0]!.sender);
    expect(session.local.audioSender).toBe(pc.transceivers[1]!.sender);
    expect(session.local.micSender).toBe(pc.transceivers[2]!.sender);
    expect(session.local.webcamSender).toBe(pc.transceivers[3]!.sender);
    expect(pc.transceivers[0]!.sender.track).toBe(session.local.localVideoTrack);
    expect(pc.transceivers[1]!.sender.track).toBe(session.local.localAudioTrack);
    // The "auto" preset goes on the screen sender as soon as it is bound.
    expect(pc.transceivers[0]!.sender.parameters.encodings[0]).toMatchObject({
      maxBitrate: 2_000_000,
      maxFramerate: 30,
      scaleResolutionDownBy: 1,
      priority: "high",
    });
    expect(pc.transceivers[0]!.sender.parameters.degradationPreference).toBe("maintain-resolution");
    session.close();
  });

  it("binds only once, on the first offer", async () => {
    const { pc, session } = await connectedHost();
    const firstSender = session.local.videoSender;
    pc.transceivers[0]!.direction = "inactive";
    await session.handleOffer("renegotiation-offer");
    expect(pc.transceivers[0]!.direction).toBe("inactive");
    expect(session.local.videoSender).toBe(firstSender);
    session.close();
  });

  it("routes the second audio slot to voice at once and the second video slot to webcam only on unmute", async () => {
    const { pc, session, callbacks } = await connectedHost();
    const micTrack = pc.transceivers[2]!.receiver.track;
    const webcamTrack = pc.transceivers[3]!.receiver.track;
    expect(reported(callbacks.onRemoteVoiceStream)).toEqual([[micTrack]]);
    expect(callbacks.onRemoteWebcamStream).not.toHaveBeenCalled();
    webcamTrack.setMuted(false);
    expect(reported(callbacks.onRemoteWebcamStream)).toEqual([[webcamTrack]]);
    // The host never builds a screen stream of its own.
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    session.close();
  });

  it("reports the voice stream again when the voice track unmutes, and null when it ends", async () => {
    const { pc, session, callbacks } = await connectedHost();
    const micTrack = pc.transceivers[2]!.receiver.track;
    micTrack.setMuted(false);
    micTrack.end();
    expect(reported(callbacks.onRemoteVoiceStream)).toEqual([[micTrack], [micTrack], null]);
    const streams = callbacks.onRemoteVoiceStream.mock.calls.map(([s]) => s);
    expect(streams[0]).not.toBe(streams[1]);
    session.close();
  });
});

describe("viewer routing", () => {
  it("puts the screen video and content audio into one screen stream, a new object each time", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const video = pc.fireTrack(pc.transceivers[0]!);
    const audio = pc.fireTrack(pc.transceivers[1]!);
    expect(reported(callbacks.onRemoteStream)).toEqual([[video], [video, audio]]);
    const [first, second] = callbacks.onRemoteStream.mock.calls.map(([s]) => s);
    expect(first).not.toBe(second);
    expect(first).not.toBe(session.remote.remoteStream);
    // The same track again changes nothing.
    pc.fireTrack(pc.transceivers[0]!);
    expect(callbacks.onRemoteStream).toHaveBeenCalledTimes(2);
    session.close();
  });

  it("follows whether the screen stream has live, unmuted audio", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const audio = pc.fireTrack(pc.transceivers[1]!);
    audio.setMuted(false);
    audio.setMuted(true);
    audio.setMuted(false);
    audio.end();
    expect(callbacks.onRemoteAudioChange.mock.calls.map(([v]) => v)).toEqual([false, true, false, true, false]);
    session.close();
  });

  it.each([
    { muted: true, expected: 0 },
    { muted: false, expected: 1 },
  ])("never lets the webcam slot's video (muted $muted) into the screen stream", async ({ muted, expected }) => {
    const { pc, session, callbacks } = await connectedViewer();
    const webcamSlot = pc.transceivers[3]!;
    webcamSlot.receiver.track.muted = muted;
    const track = pc.fireTrack(webcamSlot);
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    expect(callbacks.onRemoteWebcamStream).toHaveBeenCalledTimes(expected);
    track.setMuted(false);
    expect(reported(callbacks.onRemoteWebcamStream).at(-1)).toEqual([track]);
    session.close();
  });

  it("sends the mic slot's track to voice, never to the screen stream", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const track = pc.fireTrack(pc.transceivers[2]!);
    expect(reported(callbacks.onRemoteVoiceStream)).toEqual([[track]]);
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    session.close();
  });

  it("sends video on any transceiver other than the screen slot to the webcam stream", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const extra = new FakeTransceiver("video", "recvonly", { mid: "7", receiveTrack: new FakeTrack("video") });
    pc.transceivers.push(extra);
    const track = pc.fireTrack(extra);
    expect(reported(callbacks.onRemoteWebcamStream)).toEqual([[track]]);
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    session.close();
  });

  it.each([
    { purpose: "microphone", kind: "audio", streamCallback: "onRemoteVoiceStream" },
    { purpose: "webcam", kind: "video", streamCallback: "onRemoteWebcamStream" },
  ] as const)(
    "moves a track out of the screen stream when track_meta announces it as $purpose",
    async ({ purpose, kind, streamCallback }) => {
      const { pc, session, callbacks, control } = await connectedViewer();
      const screenVideo = pc.fireTrack(pc.transceivers[0]!);
      const stray = new FakeTransceiver(kind, "recvonly", { mid: "5", receiveTrack: new FakeTrack(kind) });
      pc.transceivers.push(stray);
      // An audio track on an unknown transceiver first lands in the screen stream;
      // pretend the same for video by placing it before the screen slot existed.
      if (kind === "video") session.local.screenTransceiver = null;
      const track = pc.fireTrack(stray);
      if (kind === "video") session.local.screenTransceiver = pc.transceivers[0] as unknown as RTCRtpTransceiver;
      expect(reported(callbacks.onRemoteStream).at(-1)).toEqual([screenVideo, track]);
      control.receive(JSON.stringify({ type: "track_meta", purpose, track_id: "sender-side-id", mid: "5" }));
      expect(reported(callbacks.onRemoteStream).at(-1)).toEqual([screenVideo]);
      expect(reported(callbacks[streamCallback]).at(-1)).toEqual([track]);
      session.close();
    },
  );

  it("only records a track_meta for a track not yet received, and routes the track when it arrives", async () => {
    const { pc, session, callbacks, control } = await connectedViewer();
    control.receive(JSON.stringify({ type: "track_meta", purpose: "microphone", track_id: "t-remote", mid: "9" }));
    expect(session.remote.remoteVoiceTrackIds.has("t-remote")).toBe(true);
    expect(session.remote.remoteVoiceMids.has("9")).toBe(true);
    expect(callbacks.onRemoteVoiceStream).not.toHaveBeenCalled();
    const late = new FakeTransceiver("audio", "recvonly", { mid: "9", receiveTrack: new FakeTrack("audio") });
    pc.transceivers.push(late);
    const track = pc.fireTrack(late);
    expect(reported(callbacks.onRemoteVoiceStream)).toEqual([[track]]);
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    session.close();
  });

  it.each([
    { streamId: "mirrant-mic-1", kind: "audio", callback: "onRemoteVoiceStream" },
    { streamId: "mirrant-webcam-1", kind: "video", callback: "onRemoteWebcamStream" },
  ] as const)("recognises a peer's $streamId stream by its id", async ({ streamId, kind, callback }) => {
    const { pc, session, callbacks } = await connectedViewer();
    const other = new FakeTransceiver(kind, "recvonly", { mid: "6", receiveTrack: new FakeTrack(kind) });
    pc.transceivers.push(other);
    session.local.screenTransceiver = null;
    const track = pc.fireTrack(other, [new FakeStream([], streamId)]);
    expect(reported(callbacks[callback])).toEqual([[track]]);
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
    session.close();
  });

  it("empties the webcam stream when its track ends", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const webcamSlot = pc.transceivers[3]!;
    webcamSlot.receiver.track.muted = false;
    const track = pc.fireTrack(webcamSlot);
    track.end();
    expect(reported(callbacks.onRemoteWebcamStream)).toEqual([[track], null]);
    session.close();
  });

  it("ignores remote tracks and their events after close", async () => {
    const { pc, session, callbacks } = await connectedViewer();
    const webcamSlot = pc.transceivers[3]!;
    const track = pc.fireTrack(webcamSlot);
    const ontrack = pc.ontrack;
    session.close();
    expect(pc.ontrack).toBeNull();
    track.setMuted(false);
    ontrack?.({ track: new FakeTrack("video"), transceiver: pc.transceivers[0], streams: [] });
    expect(callbacks.onRemoteWebcamStream).not.toHaveBeenCalled();
    expect(callbacks.onRemoteStream).not.toHaveBeenCalled();
  });
});
