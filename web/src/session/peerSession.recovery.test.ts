import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STALE_RESTART_OFFER_MS } from "./negotiation";
import { HOST_RESTART_DELAY_MS, LOST_AFTER_MS, RESTART_AFTER_MS, RESTART_RETRY_MS } from "./pathRecovery";
import { connectedHost, connectedViewer, makeSession, quietConsole, settle } from "./testing/fakeWebRtc";

beforeEach(() => {
  quietConsole();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A viewer whose first offer the host has answered, on a path that is up. */
async function viewerOnline() {
  const harness = await connectedViewer({ platform: { now: () => Date.now() } });
  harness.pc.setConnectionState("connected");
  return harness;
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

const restarts = (calls: readonly string[]) => calls.filter((call) => call === "restartIce").length;

describe("a broken media path", () => {
  it.each([
    ["5 s", 5_000],
    ["40 s", 40_000],
  ])(
    "a path back after a break of %s keeps the session, and nothing more is offered once it is up",
    async (_name, breakMs) => {
      const { pc, session, callbacks, signaled } = await viewerOnline();
      pc.setConnectionState("disconnected");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(1);
      // The host answers every restart offer while the path is down.
      const answerEach = async () => {
        if (pc.signalingState === "have-local-offer") await session.handleAnswer("host-answer");
      };
      for (let t = 0; t < breakMs; t += 1_000) {
        await advance(1_000);
        await answerEach();
      }
      pc.setConnectionState("connected");
      const offers = signaled("sdp_offer").length;
      await advance(LOST_AFTER_MS * 2);
      expect(signaled("sdp_offer")).toHaveLength(offers);
      expect(callbacks.onPathLost).not.toHaveBeenCalled();
      session.close();
    },
  );

  it("a path that comes back within the first seconds is left to ICE alone", async () => {
    const { pc, session, signaled } = await viewerOnline();
    pc.setConnectionState("disconnected");
    await advance(RESTART_AFTER_MS - 1);
    pc.setConnectionState("connected");
    await advance(RESTART_RETRY_MS * 3);
    expect(restarts(pc.calls)).toBe(0);
    expect(signaled("sdp_offer")).toHaveLength(1);
    session.close();
  });

  it("restarts ICE over the same relay once the path stays down, and withdraws an offer left unanswered", async () => {
    const { pc, session, signaled } = await viewerOnline();
    pc.setConnectionState("disconnected");
    await advance(RESTART_AFTER_MS);
    expect(restarts(pc.calls)).toBe(1);
    expect(signaled("sdp_offer").at(-1)).toEqual({ type: "sdp_offer", session_id: "sess-1", sdp: "offer-sdp-2" });
    // Its answer never comes (the peer's signaling socket was dead): the next attempt replaces it.
    await advance(RESTART_RETRY_MS);
    expect(pc.calls.filter((call) => call === "setLocalDescription:rollback")).toHaveLength(1);
    expect(signaled("sdp_offer").at(-1)?.sdp).toBe("offer-sdp-3");
    await session.handleAnswer("host-answer");
    pc.setConnectionState("connected");
    await advance(RESTART_RETRY_MS * 3);
    expect(restarts(pc.calls)).toBe(2);
    session.close();
  });

  it("restarts at once when ICE reports failed", async () => {
    const { pc, session } = await viewerOnline();
    pc.setConnectionState("failed");
    await settle();
    expect(restarts(pc.calls)).toBe(1);
    session.close();
  });

  it("ends the session when the path stays down past every restart", async () => {
    const { pc, session, callbacks } = await viewerOnline();
    pc.setConnectionState("disconnected");
    pc.setConnectionState("failed");
    await advance(LOST_AFTER_MS - 1);
    expect(callbacks.onPathLost).not.toHaveBeenCalled();
    await advance(1);
    expect(callbacks.onPathLost).toHaveBeenCalledTimes(1);
    const after = restarts(pc.calls);
    await advance(RESTART_RETRY_MS * 3);
    expect(restarts(pc.calls)).toBe(after);
    session.close();
  });

  it("has nothing to restart before the first offer was answered", async () => {
    const { pc, session } = makeSession("viewer");
    await session.startAsViewer();
    pc.setConnectionState("failed");
    await advance(RESTART_RETRY_MS * 2);
    expect(restarts(pc.calls)).toBe(0);
    session.close();
  });

  it("stops all recovery when the session closes", async () => {
    const { pc, session, callbacks } = await viewerOnline();
    pc.setConnectionState("disconnected");
    session.close();
    await advance(LOST_AFTER_MS * 2);
    expect(restarts(pc.calls)).toBe(0);
    expect(callbacks.onPathLost).not.toHaveBeenCalled();
  });
});

describe("the signaling link coming back during a break", () => {
  it.each(["connected", "disconnected"] as const)(
    "makes the host offer a restart a moment after its link is back, on a path that reads %s",
    async (state) => {
      const { pc, session, signaled } = await connectedHost();
      pc.setConnectionState("connected");
      pc.setConnectionState(state);
      session.onSignalingRestored();
      await advance(HOST_RESTART_DELAY_MS - 1);
      expect(restarts(pc.calls)).toBe(0);
      await advance(1);
      expect(restarts(pc.calls)).toBe(1);
      expect(signaled("sdp_offer")).toHaveLength(1);
      await session.handleAnswer("viewer-answer");
      pc.setConnectionState("connected");
      await advance(RESTART_RETRY_MS * 3);
      expect(restarts(pc.calls)).toBe(1);
      session.close();
    },
  );

  it("a restart offer the peer ignored is made again until it is answered, also on a path that reads connected", async () => {
    const { pc, session, signaled } = await connectedHost({ platform: { now: () => Date.now() } });
    pc.setConnectionState("connected");
    session.onSignalingRestored();
    await advance(HOST_RESTART_DELAY_MS);
    expect(signaled("sdp_offer")).toHaveLength(1);
    await advance(RESTART_RETRY_MS);
    expect(pc.calls.filter((call) => call === "setLocalDescription:rollback")).toHaveLength(1);
    expect(signaled("sdp_offer")).toHaveLength(2);
    await session.handleAnswer("viewer-answer");
    await advance(RESTART_RETRY_MS * 3);
    expect(signaled("sdp_offer")).toHaveLength(2);
    session.close();
  });

  it("a host offered a restart while it waits makes none of its own", async () => {
    const { pc, session, signaled } = await connectedHost();
    pc.setConnectionState("disconnected");
    session.onSignalingRestored();
    await session.handleOffer("viewer-restart");
    await advance(HOST_RESTART_DELAY_MS * 2);
    expect(restarts(pc.calls)).toBe(0);
    expect(signaled("sdp_offer")).toEqual([]);
    expect(signaled("sdp_answer")).toHaveLength(2);
    session.close();
  });

  it.each([
    ["host", connectedHost],
    ["viewer", viewerOnline],
  ])(
    "the %s checks its signaling link again each time the path moves after going down, back up included",
    async (_role, start) => {
      const { pc, session, callbacks } = await start();
      pc.setConnectionState("connected");
      pc.setConnectionState("disconnected");
      pc.setConnectionState("disconnected");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(1);
      pc.setConnectionState("failed");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(2);
      // The peer's checks reach this side again: its network is most likely back, and the link with it.
      pc.setConnectionState("disconnected");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(3);
      // Back up: the link may have been waiting for the same network.
      pc.setConnectionState("connected");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(4);
      pc.setConnectionState("connected");
      expect(callbacks.onPathDown).toHaveBeenCalledTimes(4);
      session.close();
    },
  );

  it("the host has its screen encoder make a key frame once the path is back, not at the first connect", async () => {
    const { pc, session } = await connectedHost();
    const screen = pc.transceivers[0]!.sender;
    pc.setConnectionState("connected");
    await settle();
    screen.setParameters.mockClear();
    pc.setConnectionState("disconnected");
    pc.setConnectionState("failed");
    await settle();
    expect(screen.setParameters).not.toHaveBeenCalled();
    pc.setConnectionState("connected");
    await settle();
    expect(screen.setParameters.mock.calls.map(([p]) => p.encodings[0]?.active)).toEqual([false, true]);
    session.close();
  });

  it("the host has its screen encoder make a key frame when its signaling link is back, on a path that never read down", async () => {
    const { pc, session } = await connectedHost();
    const screen = pc.transceivers[0]!.sender;
    pc.setConnectionState("connected");
    await settle();
    screen.setParameters.mockClear();
    session.onSignalingRestored();
    await settle();
    expect(screen.setParameters.mock.calls.map(([p]) => p.encodings[0]?.active)).toEqual([false, true]);
    session.close();
  });

  it("the viewer, which sends no screen, changes no sender when its path is back", async () => {
    const { pc, session } = await viewerOnline();
    pc.setConnectionState("disconnected");
    pc.setConnectionState("connected");
    await settle();
    for (const transceiver of pc.transceivers) expect(transceiver.sender.setParameters).not.toHaveBeenCalled();
    session.close();
  });

  it("the host never restarts on its own timers, and still ends a path that stays lost", async () => {
    const { pc, session, callbacks } = await connectedHost();
    pc.setConnectionState("connected");
    pc.setConnectionState("failed");
    await advance(LOST_AFTER_MS);
    expect(restarts(pc.calls)).toBe(0);
    expect(callbacks.onPathLost).toHaveBeenCalledTimes(1);
    session.close();
  });

  it("a viewer whose restart offer was lost takes the host's offer once its own is stale, not before", async () => {
    const { pc, session, signaled } = await viewerOnline();
    pc.setConnectionState("failed");
    await settle();
    expect(pc.signalingState).toBe("have-local-offer");
    // An offer that merely crosses ours is ignored, as ever.
    await advance(STALE_RESTART_OFFER_MS - 1_000);
    await session.handleOffer("host-restart-1");
    expect(session.negotiation.ignoreOffer).toBe(true);
    await advance(1_000);
    await session.handleOffer("host-restart-2");
    expect(session.negotiation.ignoreOffer).toBe(false);
    expect(pc.remoteDescription?.sdp).toBe("host-restart-2");
    expect(signaled("sdp_answer")).toHaveLength(1);
    expect(pc.signalingState).toBe("stable");
    session.close();
  });
});
