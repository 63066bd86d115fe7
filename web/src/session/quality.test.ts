import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  autoBitrateLimits,
  intervalLossPercent,
  linkVerdict,
  nextAutoBitrate,
  presetLimits,
  roundHalfUp,
  statsSampleFrom,
  webcamLimitsFor,
} from "./quality";
import { connectedHost, connectedViewer, FakeTrack, quietConsole, type FakePeerConnection } from "./testing/fakeWebRtc";

beforeEach(quietConsole);
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pair = (rttSeconds: number) => ({ type: "candidate-pair", state: "succeeded", currentRoundTripTime: rttSeconds });
const video = (members: Record<string, unknown>) => ({ type: "outbound-rtp", kind: "video", ...members });

function setStats(pc: FakePeerConnection, ...entries: Array<Record<string, unknown>>): void {
  pc.statsReport = new Map(entries.map((entry, i) => [`r${i}`, entry]));
}

describe("pure rules", () => {
  it.each([
    ["best", 4_000_000, 60, 1],
    ["balanced", 2_000_000, 30, 1],
    ["low_bandwidth", 700_000, 15, 1.5],
    ["auto", 1_234_567, 30, 1],
  ] as const)("preset %s limits", (preset, maxBitrate, maxFramerate, scaleResolutionDownBy) => {
    expect(presetLimits(preset, 1_234_567)).toEqual({ maxBitrate, maxFramerate, scaleResolutionDownBy });
  });

  it.each([
    [2.5, 3],
    [2.4999, 2],
    [3498012.5, 3498013],
    [0.5, 1],
  ])("rounds %d to %d", (value, expected) => {
    expect(roundHalfUp(value)).toBe(expected);
  });

  it.each([
    { rtt: 300, loss: 0, verdict: "congested" },
    { rtt: 250, loss: 0, verdict: "steady" },
    { rtt: 251, loss: null, verdict: "congested" },
    { rtt: 50, loss: 5.1, verdict: "congested" },
    { rtt: 50, loss: 5, verdict: "steady" },
    { rtt: 99, loss: 0.9, verdict: "healthy" },
    { rtt: 100, loss: 0, verdict: "steady" },
    { rtt: null, loss: null, verdict: "healthy" },
    { rtt: 20, loss: 1, verdict: "steady" },
  ] as const)("rtt $rtt ms and loss $loss % is $verdict", ({ rtt, loss, verdict }) => {
    expect(linkVerdict(rtt, loss)).toBe(verdict);
  });

  it.each([
    { lost: 5, total: 1000, prevLost: 0, prevTotal: 0, pct: 0.5 },
    { lost: 15, total: 1200, prevLost: 5, prevTotal: 1000, pct: 5 },
    { lost: 1, total: 800, prevLost: 0, prevTotal: 0, pct: 0.1 },
    { lost: 1, total: 2001, prevLost: 0, prevTotal: 1, pct: 0.1 },
    { lost: 0, total: 100, prevLost: 0, prevTotal: 100, pct: null },
    { lost: 3, total: 90, prevLost: 2, prevTotal: 100, pct: null },
    { lost: 1, total: 200, prevLost: 2, prevTotal: 100, pct: null },
  ])("loss of $lost/$total after $prevLost/$prevTotal is $pct %", ({ lost, total, prevLost, prevTotal, pct }) => {
    expect(intervalLossPercent(lost, total, prevLost, prevTotal)).toBe(pct);
  });

  it.each([
    { last: 980_000, verdict: "healthy", next: null },
    { last: 1_000_000, verdict: "healthy", next: null },
    { last: 1_100_000, verdict: "healthy", next: 1_265_000 },
    { last: 686_000, verdict: "congested", next: null },
    { last: 3_498_012, verdict: "healthy", next: null },
    { last: 2_000_000, verdict: "steady", next: null },
  ] as const)("from $last a $verdict tick moves to $next", ({ last, verdict, next }) => {
    expect(nextAutoBitrate(last, verdict)).toBe(next);
  });

  it.each([
    [1_400_000, 30, 1],
    [999_999, 20, 1],
    [800_000, 20, 1],
    [799_999, 20, 1.5],
  ])("automatic bitrate %d runs at %d fps scaled by %d", (bitrate, fps, scale) => {
    expect(autoBitrateLimits(bitrate)).toEqual({
      maxBitrate: bitrate,
      maxFramerate: fps,
      scaleResolutionDownBy: scale,
    });
  });

  it("picks webcam limits by verdict", () => {
    expect(webcamLimitsFor("congested")).toEqual({ maxBitrate: 200_000, maxFramerate: 15 });
    expect(webcamLimitsFor("healthy")).toEqual({ maxBitrate: 500_000, maxFramerate: 24 });
    expect(webcamLimitsFor("steady")).toBeNull();
  });

  it("reads frame rate, loss counters and the succeeded pair's round trip from a report", () => {
    const report = new Map<string, unknown>([
      ["a", { type: "inbound-rtp", kind: "video", framesPerSecond: 29.6, packetsLost: 4, packetsReceived: 500 }],
      ["b", { type: "outbound-rtp", kind: "video", framesPerSecond: 14.4, packetsSent: 300 }],
      ["c", { type: "inbound-rtp", kind: "audio", framesPerSecond: 99, packetsLost: 50, packetsReceived: 9000 }],
      ["d", { type: "inbound-rtp", kind: "video", packetsLost: -3, packetsReceived: 100 }],
      ["e", { type: "candidate-pair", state: "in-progress", currentRoundTripTime: 9 }],
      ["f", pair(0.0425)],
    ]);
    expect(statsSampleFrom(report)).toEqual({ fps: 14, rttMs: 43, packetsLost: 4, packetsTotal: 900 });
  });
});

describe("statistics loop", () => {
  async function tick(): Promise<void> {
    await vi.advanceTimersByTimeAsync(1_000);
  }

  it.each([
    {
      name: "persistent congestion",
      stats: [pair(0.3)],
      expected: [
        [1_400_000, 30, 1],
        [980_000, 20, 1],
        [686_000, 20, 1.5],
      ],
    },
    {
      name: "a healthy link",
      stats: [pair(0.02)],
      expected: [
        [2_300_000, 30, 1],
        [2_645_000, 30, 1],
        [3_041_750, 30, 1],
        [3_498_012, 30, 1],
      ],
    },
    { name: "a round trip of exactly 250 ms", stats: [pair(0.25)], expected: [] },
  ])("moves the automatic bitrate under $name and then stops", async ({ stats, expected }) => {
    vi.useFakeTimers();
    const { pc, session } = await connectedHost();
    const sender = pc.transceivers[0]!.sender;
    sender.setParameters.mockClear();
    setStats(pc, ...stats);
    for (let i = 0; i < expected.length + 3; i += 1) await tick();
    const applied = sender.setParameters.mock.calls.map(([p]) => {
      const e = p.encodings[0]!;
      return [e.maxBitrate, e.maxFramerate, e.scaleResolutionDownBy];
    });
    expect(applied).toEqual(expected);
    expect(session.quality.lastAutoBitrate).toBe(expected.at(-1)?.[0] ?? 2_000_000);
    session.close();
  });

  it("reports frame rate, round trip, interval loss and connection state once a second", async () => {
    vi.useFakeTimers();
    const { pc, session, callbacks } = await connectedViewer();
    pc.connectionState = "connected";
    callbacks.onStats.mockClear();
    setStats(pc, video({ framesPerSecond: 29.97, packetsLost: 10, packetsSent: 990 }), pair(0.0124));
    await tick();
    setStats(pc, video({ framesPerSecond: 30, packetsLost: 10, packetsSent: 990 }), pair(0.0126));
    await tick();
    expect(callbacks.onStats.mock.calls).toEqual([
      [{ fps: 30, rttMs: 12, packetLossPct: 1, connectionState: "connected" }],
      [{ fps: 30, rttMs: 13, packetLossPct: null, connectionState: "connected" }],
    ]);
    session.close();
  });

  it("skips the report of a tick whose statistics fail and carries on", async () => {
    vi.useFakeTimers();
    const { pc, session, callbacks } = await connectedViewer();
    callbacks.onStats.mockClear();
    pc.statsError = true;
    await tick();
    expect(callbacks.onStats).not.toHaveBeenCalled();
    pc.statsError = false;
    await tick();
    expect(callbacks.onStats).toHaveBeenCalledTimes(1);
    session.close();
  });

  it("stops asking for statistics after close", async () => {
    vi.useFakeTimers();
    const { pc, session } = await connectedViewer();
    await tick();
    const asked = pc.getStatsCalls;
    session.close();
    await tick();
    await tick();
    expect(pc.getStatsCalls).toBe(asked);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("leaves the bitrate alone under another preset and reapplies the stored one on auto", async () => {
    vi.useFakeTimers();
    const { pc, session } = await connectedHost();
    const sender = pc.transceivers[0]!.sender;
    setStats(pc, pair(0.3));
    await tick();
    expect(session.quality.lastAutoBitrate).toBe(1_400_000);
    await session.setQualityPreset("best");
    await tick();
    await tick();
    expect(session.quality.lastAutoBitrate).toBe(1_400_000);
    expect(sender.parameters.encodings[0]).toMatchObject({ maxBitrate: 4_000_000, maxFramerate: 60 });
    setStats(pc, pair(0.25));
    await session.setQualityPreset("auto");
    expect(sender.parameters.encodings[0]).toMatchObject({
      maxBitrate: 1_400_000,
      maxFramerate: 30,
      scaleResolutionDownBy: 1,
    });
    session.close();
  });

  it("on the viewer, a preset is only stored and sent to the host", async () => {
    const { pc, session, control } = await connectedViewer();
    const setParameters = pc.transceivers.map((t) => t.sender.setParameters);
    await session.setQualityPreset("low_bandwidth");
    expect(session.quality.qualityPreset).toBe("low_bandwidth");
    expect(control.messages()).toEqual([{ action: "set_quality_preset", preset: "low_bandwidth", type: "control" }]);
    for (const fn of setParameters) expect(fn).not.toHaveBeenCalled();
    session.close();
  });

  it.each([
    { rtt: 0.3, limits: [200_000, 15] },
    { rtt: 0.02, limits: [500_000, 24] },
  ])("adapts a live local webcam on every decisive tick (rtt $rtt s)", async ({ rtt, limits }) => {
    vi.useFakeTimers();
    const { pc, session } = await connectedHost();
    session.local.localWebcamTrack = new FakeTrack("video") as unknown as MediaStreamTrack;
    const webcamSender = pc.transceivers[3]!.sender;
    setStats(pc, pair(rtt));
    for (let i = 0; i < 6; i += 1) await tick();
    // Six ticks: the screen bitrate stops moving after four at most, the webcam limits do not.
    expect(webcamSender.setParameters).toHaveBeenCalledTimes(6);
    expect(webcamSender.parameters.encodings[0]).toMatchObject({
      maxBitrate: limits[0],
      maxFramerate: limits[1],
      priority: "low",
    });
    session.close();
  });

  it("swallows a refused encoder change and keeps the previous limits", async () => {
    const { pc, session } = await connectedHost();
    const sender = pc.transceivers[0]!.sender;
    sender.failSetParameters = true;
    await expect(session.quality.applyQualityPreset("best")).resolves.toBeUndefined();
    expect(sender.parameters.encodings[0]).toMatchObject({ maxBitrate: 2_000_000 });
    session.close();
  });
});

describe("quality loop clock", () => {
  it("runs on the clock it is given and stops it when the session closes", async () => {
    const ticks: Array<() => void> = [];
    const cleared: unknown[] = [];
    const timers = {
      setInterval: (callback: () => void) => {
        ticks.push(callback);
        return 7 as unknown as ReturnType<typeof setInterval>;
      },
      clearInterval: (handle: unknown) => cleared.push(handle),
    };
    const { session, pc, callbacks } = await connectedViewer({ platform: { timers } });
    pc.statsReport = new Map([["p", pair(0.05)]]);
    callbacks.onStats.mockClear();
    ticks[0]!();
    await vi.waitFor(() => expect(callbacks.onStats).toHaveBeenCalledWith(expect.objectContaining({ rttMs: 50 })));
    session.close();
    expect(ticks).toHaveLength(1);
    expect(cleared).toEqual([7]);
  });
});
