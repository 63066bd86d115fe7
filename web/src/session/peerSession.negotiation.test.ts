import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_STUN_SERVERS } from "./iceConfig";
import { NO_AUDIO_CAPTURED_TEXT, SCREEN_CAPTURE_UNAVAILABLE_TEXT } from "./localMedia";
import {
  ALL_ALLOWED,
  domError,
  FakeMediaDevices,
  layOutViewerOffer,
  makeSession,
  NONE_ALLOWED,
  quietConsole,
  screenStream,
  settle,
  type FakeStream,
} from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.restoreAllMocks();
});

describe("construction", () => {
  it.each([
    { given: null, expected: DEFAULT_STUN_SERVERS },
    { given: [], expected: DEFAULT_STUN_SERVERS },
    {
      given: [{ urls: "turn:turn.example:3478", username: "u", credential: "c" }],
      expected: [{ urls: "turn:turn.example:3478", username: "u", credential: "c" }],
    },
  ])("uses the ICE list $given or the built-in STUN pair", ({ given, expected }) => {
    const { pc, session } = makeSession("viewer", { iceServers: given });
    expect(pc.configuration.iceServers).toEqual(expected);
    session.close();
  });

  it("keeps the built-in list at two STUN servers on port 19302", () => {
    expect(DEFAULT_STUN_SERVERS).toHaveLength(2);
    for (const entry of DEFAULT_STUN_SERVERS) expect(String(entry.urls)).toMatch(/^stun:.+:19302$/);
  });

  it.each([
    ["host", true],
    ["viewer", false],
  ] as const)("a %s is polite=%s", (role, polite) => {
    const { session } = makeSession(role);
    expect(session.polite).toBe(polite);
    session.close();
  });
});

describe("viewer start", () => {
  it("lays out the four slots in order, opens the channels, then offers", async () => {
    const { pc, session, signaled } = makeSession("viewer");
    await session.startAsViewer();
    expect(pc.calls.slice(0, 4)).toEqual([
      "addTransceiver:video:recvonly",
      "addTransceiver:audio:recvonly",
      "addTransceiver:audio:sendrecv",
      "addTransceiver:video:sendrecv",
    ]);
    expect(session.local.micSender).toBe(pc.transceivers[2]!.sender);
    expect(session.local.webcamSender).toBe(pc.transceivers[3]!.sender);
    expect(pc.channels.map((c) => [c.label, c.init])).toEqual([
      ["control", { ordered: true }],
      ["files", { ordered: true }],
      ["pointer", { ordered: false, maxRetransmits: 0 }],
    ]);
    expect(signaled("sdp_offer")).toEqual([{ type: "sdp_offer", session_id: "sess-1", sdp: "offer-sdp-1" }]);
    expect(session.negotiation.makingOffer).toBe(false);
    session.close();
  });

  it("clears makingOffer when creating the offer fails", async () => {
    const { pc, session, signaled } = makeSession("viewer");
    pc.createOffer = async () => {
      throw new Error("boom");
    };
    await session.startAsViewer();
    expect(session.negotiation.makingOffer).toBe(false);
    expect(signaled("sdp_offer")).toEqual([]);
    session.close();
  });
});

describe("perfect negotiation", () => {
  it("the impolite viewer keeps its own offer and ignores a crossing one", async () => {
    const { pc, session, signaled } = makeSession("viewer");
    await session.startAsViewer();
    expect(pc.signalingState).toBe("have-local-offer");
    await session.handleOffer("host-offer");
    expect(session.negotiation.ignoreOffer).toBe(true);
    expect(pc.calls).not.toContain("setRemoteDescription:offer");
    expect(signaled("sdp_answer")).toEqual([]);
    // Candidates of the ignored offer are dropped, not queued.
    await session.addIceCandidate("candidate:host-1", "0", 0);
    expect(session.negotiation.pendingIceCandidates).toEqual([]);
    // The host answers the viewer's own offer.
    await session.handleAnswer("host-answer");
    expect(pc.signalingState).toBe("stable");
    session.close();
  });

  it("the polite host rolls back its own offer and answers the viewer's", async () => {
    const { pc, session, signaled } = makeSession("host");
    pc.onRemoteOffer = layOutViewerOffer;
    await session.prepareAsHost(Promise.resolve());
    await session.negotiation.createAndSendOffer();
    expect(pc.signalingState).toBe("have-local-offer");
    await session.handleOffer("viewer-offer");
    expect(session.negotiation.ignoreOffer).toBe(false);
    const rollbackAt = pc.calls.indexOf("setLocalDescription:rollback");
    expect(rollbackAt).toBeGreaterThan(-1);
    expect(pc.calls.indexOf("setRemoteDescription:offer")).toBeGreaterThan(rollbackAt);
    expect(signaled("sdp_answer")).toEqual([{ type: "sdp_answer", session_id: "sess-1", sdp: "answer-sdp" }]);
    expect(pc.signalingState).toBe("stable");
    session.close();
  });

  it("the polite host answers an offer that arrives while its own is still being created", async () => {
    const { pc, session, signaled } = makeSession("host");
    pc.onRemoteOffer = layOutViewerOffer;
    await session.prepareAsHost(Promise.resolve());
    const release = pc.hold("createOffer");
    const ownOffer = session.negotiation.createAndSendOffer();
    expect(session.negotiation.makingOffer).toBe(true);
    await session.handleOffer("viewer-offer");
    expect(signaled("sdp_answer")).toHaveLength(1);
    release();
    await ownOffer;
    expect(session.negotiation.makingOffer).toBe(false);
    session.close();
  });

  it("accepts an offer that arrives while the viewer's answer is still being applied", async () => {
    const { pc, session, signaled } = makeSession("viewer");
    await session.startAsViewer();
    const release = pc.hold("setRemoteDescription");
    const answer = session.handleAnswer("host-answer");
    expect(session.negotiation.isSettingRemoteAnswerPending).toBe(true);
    // Still "have-local-offer", but the pending answer makes the viewer ready for the next offer.
    const offer = session.handleOffer("host-offer");
    release();
    await answer;
    await offer;
    expect(session.negotiation.ignoreOffer).toBe(false);
    expect(session.negotiation.isSettingRemoteAnswerPending).toBe(false);
    expect(signaled("sdp_answer")).toHaveLength(1);
    session.close();
  });

  it.each(["stable", "have-remote-offer"] as const)("ignores an answer in signalingState %s", async (state) => {
    const { pc, session } = makeSession("viewer");
    pc.signalingState = state;
    await session.handleAnswer("late-answer");
    expect(pc.calls).not.toContain("setRemoteDescription:answer");
    expect(console.info).toHaveBeenCalledWith(`[Mirrant:Call] ignoring sdp_answer in signalingState=${state}`);
    session.close();
  });
});

describe("remote candidates", () => {
  it("queues candidates until the remote description, then adds them in order before answering", async () => {
    const { pc, session } = makeSession("host");
    pc.onRemoteOffer = layOutViewerOffer;
    await session.prepareAsHost(Promise.resolve());
    await session.addIceCandidate("candidate:a", "0", 0);
    await session.addIceCandidate("bad", null, null);
    await session.addIceCandidate("candidate:c", null, 3);
    expect(pc.calls.filter((c) => c.startsWith("addIceCandidate"))).toEqual([]);
    expect(session.negotiation.pendingIceCandidates).toEqual([
      { candidate: "candidate:a", sdpMid: "0", sdpMLineIndex: 0 },
      { candidate: "bad" },
      { candidate: "candidate:c", sdpMLineIndex: 3 },
    ]);
    await session.handleOffer("viewer-offer");
    const flushed = pc.calls.filter((c) => c.startsWith("addIceCandidate") || c === "createAnswer");
    expect(flushed).toEqual([
      "addIceCandidate:candidate:a",
      "addIceCandidate:bad",
      "addIceCandidate:candidate:c",
      "createAnswer",
    ]);
    expect(pc.addedCandidates.map((c) => c.candidate)).toEqual(["candidate:a", "candidate:c"]);
    expect(session.negotiation.pendingIceCandidates).toEqual([]);
    session.close();
  });

  it("flushes the queue when the viewer applies the answer", async () => {
    const { pc, session } = makeSession("viewer");
    await session.startAsViewer();
    await session.addIceCandidate("candidate:early", "1", 1);
    await session.handleAnswer("host-answer");
    expect(pc.addedCandidates).toEqual([{ candidate: "candidate:early", sdpMid: "1", sdpMLineIndex: 1 }]);
    await session.addIceCandidate("candidate:late", "1", 1);
    expect(pc.addedCandidates.map((c) => c.candidate)).toEqual(["candidate:early", "candidate:late"]);
    session.close();
  });

  it.each([[""], [null], [undefined]])("drops the empty candidate %j without queueing it", async (line) => {
    const { pc, session } = makeSession("viewer");
    await session.addIceCandidate(line, "0", 0);
    expect(session.negotiation.pendingIceCandidates).toEqual([]);
    expect(pc.calls.filter((c) => c.startsWith("addIceCandidate"))).toEqual([]);
    session.close();
  });

  it("drops candidates once the connection is closed", async () => {
    const { session } = makeSession("viewer");
    session.close();
    await session.addIceCandidate("candidate:a", "0", 0);
    expect(session.negotiation.pendingIceCandidates).toEqual([]);
  });
});

describe("host preparation", () => {
  it("asks for a screen only once the native gate is open", async () => {
    const devices = new FakeMediaDevices();
    devices.getDisplayMedia.mockImplementation(async () => screenStream());
    const harness = makeSession("host", { devices });
    let openGate: () => void = () => undefined;
    const prepared = harness.session.prepareAsHost(new Promise<void>((resolve) => (openGate = resolve)));
    await settle();
    expect(devices.getDisplayMedia).not.toHaveBeenCalled();
    openGate();
    await prepared;
    expect(devices.getDisplayMedia).toHaveBeenCalledWith({ video: { frameRate: { ideal: 30, max: 60 } }, audio: true });
    expect(harness.callbacks.onLocalAudioChange).toHaveBeenCalledWith(true, true);
    harness.session.close();
  });

  it("answers an offer that arrives while the picker is open, with the screen already on the first slot", async () => {
    const devices = new FakeMediaDevices();
    let pick: (stream: FakeStream) => void = () => undefined;
    devices.getDisplayMedia.mockImplementation(() => new Promise((resolve) => (pick = resolve)));
    const { pc, session, signaled } = makeSession("host", { devices });
    pc.onRemoteOffer = layOutViewerOffer;
    const onSlotWhenAnswering: unknown[] = [];
    const createAnswer = pc.createAnswer.bind(pc);
    pc.createAnswer = async () => {
      onSlotWhenAnswering.push(pc.transceivers[0]!.sender.track);
      return createAnswer();
    };
    const preparing = session.prepareAsHost(Promise.resolve());
    const answering = session.handleOffer("viewer-offer");
    await settle();
    expect(pc.calls).not.toContain("setRemoteDescription:offer");
    expect(signaled("sdp_answer")).toEqual([]);
    const stream = screenStream();
    pick(stream);
    await preparing;
    await answering;
    expect(signaled("sdp_answer")).toHaveLength(1);
    expect(onSlotWhenAnswering).toEqual([stream.getVideoTracks()[0]]);
    expect(pc.transceivers[0]!.direction).toBe("sendonly");
    session.close();
  });

  it("fails when the user refuses the picker and then never answers", async () => {
    const devices = new FakeMediaDevices();
    devices.getDisplayMedia.mockRejectedValue(domError("NotAllowedError"));
    const { pc, session, signaled } = makeSession("host", { devices });
    pc.onRemoteOffer = layOutViewerOffer;
    await expect(session.prepareAsHost(Promise.resolve())).rejects.toThrow("NotAllowedError");
    await session.handleOffer("viewer-offer");
    expect(pc.calls).not.toContain("setRemoteDescription:offer");
    expect(signaled("sdp_answer")).toEqual([]);
    session.close();
  });

  it("reports a platform without screen capture and still answers", async () => {
    const { pc, session, callbacks, signaled } = makeSession("host", { devices: null });
    pc.onRemoteOffer = layOutViewerOffer;
    await session.prepareAsHost(Promise.resolve());
    expect(callbacks.onError).toHaveBeenCalledWith(SCREEN_CAPTURE_UNAVAILABLE_TEXT);
    await session.handleOffer("viewer-offer");
    expect(signaled("sdp_answer")).toHaveLength(1);
    session.close();
  });

  it.each([
    { permissions: ALL_ALLOWED, error: true },
    { permissions: NONE_ALLOWED, error: false },
  ])("reports a capture without audio (audio allowed: $permissions.allow_audio)", async ({ permissions, error }) => {
    const devices = new FakeMediaDevices();
    devices.getDisplayMedia.mockResolvedValue(screenStream(false));
    const { session, callbacks } = makeSession("host", { devices, permissions });
    await session.prepareAsHost(Promise.resolve());
    expect(devices.getDisplayMedia).toHaveBeenCalledWith(expect.objectContaining({ audio: permissions.allow_audio }));
    expect(callbacks.onLocalAudioChange).toHaveBeenCalledWith(false, false);
    expect(callbacks.onError.mock.calls).toEqual(error ? [[NO_AUDIO_CAPTURED_TEXT]] : []);
    session.close();
  });

  it("stops a capture that arrives after the session was closed", async () => {
    const devices = new FakeMediaDevices();
    let pick: (stream: FakeStream) => void = () => undefined;
    devices.getDisplayMedia.mockImplementation(() => new Promise((resolve) => (pick = resolve)));
    const { session } = makeSession("host", { devices });
    const preparing = session.prepareAsHost(Promise.resolve());
    await settle();
    session.close();
    const stream = screenStream();
    pick(stream);
    await preparing;
    expect(stream.getTracks().every((t) => t.stopped)).toBe(true);
    expect(session.local.localStream).toBeNull();
  });
});

describe("connection handlers", () => {
  it("relays local candidates but not the end-of-candidates marker", () => {
    const { pc, session, signaled } = makeSession("viewer");
    pc.onicecandidate?.({ candidate: { candidate: "candidate:1 1 udp", sdpMid: "0", sdpMLineIndex: 0 } });
    pc.onicecandidate?.({ candidate: { candidate: "", sdpMid: "0", sdpMLineIndex: 0 } });
    pc.onicecandidate?.({ candidate: null });
    expect(signaled("ice_candidate")).toEqual([
      { type: "ice_candidate", session_id: "sess-1", candidate: "candidate:1 1 udp", sdp_mid: "0", sdp_mline_index: 0 },
    ]);
    session.close();
  });

  it("reports every connection-state change without packet loss", () => {
    const { pc, session, callbacks } = makeSession("viewer");
    pc.setConnectionState("connecting");
    pc.setConnectionState("connected");
    expect(callbacks.onStats.mock.calls).toEqual([
      [{ fps: 0, rttMs: null, connectionState: "connecting" }],
      [{ fps: 0, rttMs: null, connectionState: "connected" }],
    ]);
    session.close();
  });

  it("does nothing more in an offer once the session closed during a wait", async () => {
    const { pc, session, signaled } = makeSession("viewer");
    const release = pc.hold("setRemoteDescription");
    const answering = session.handleOffer("offer");
    session.close();
    release();
    await answering;
    expect(pc.calls).not.toContain("createAnswer");
    expect(signaled("sdp_answer")).toEqual([]);
  });
});
