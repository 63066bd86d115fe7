import { describe, expect, it } from "vitest";
import {
  ECHO_WAIT_MS,
  FilesPacer,
  INPUT_ACTIVE_MS,
  LOST_PROBE_MS,
  MIN_RATE,
  PROBE_INTERVAL_MS,
  QUEUE_TARGET_MS,
  START_RATE,
} from "./filesPacer";

const CHUNK = 16_384;

/**
 * A pacer on a simulated link: `roundTrip(sentAt)` says how long the echo of
 * a probe sent then takes (null: never echoed); `run` sends chunks as fast as
 * the pacer lets them, moving the clock by every wait it asks for, with
 * someone at the controls unless `input` says otherwise.
 */
function simulated(
  roundTrip: (sentAt: number) => number | null,
  canProbe = () => true,
  buffered = () => 0,
  input = () => true,
) {
  let now = 0;
  const probes: Array<{ id: number; at: number }> = [];
  const echoes: Array<{ id: number; at: number }> = [];
  const pacer = new FilesPacer({
    now: () => now,
    buffered,
    sendProbe: (id) => {
      if (!canProbe()) return false;
      probes.push({ id, at: now });
      const rtt = roundTrip(now);
      if (rtt !== null) echoes.push({ id, at: now + rtt });
      return true;
    },
  });
  const deliver = () => {
    echoes.sort((a, b) => a.at - b.at);
    while (echoes.length > 0 && echoes[0].at <= now) pacer.onEcho(echoes.shift()!.id);
  };
  /** Moves the clock to `until`, taking each echo when it comes, as the page does while the sender waits. */
  const waitUntil = (until: number) => {
    while (now < until) {
      echoes.sort((a, b) => a.at - b.at);
      now = Math.min(until, echoes[0]?.at ?? until);
      deliver();
    }
  };
  /** Bytes sent over `ms`, asking once every `everyMs` when that is given (a sender that has little to send). */
  const run = (ms: number, everyMs?: number) => {
    const end = now + ms;
    let sent = 0;
    while (now < end) {
      deliver();
      if (input()) pacer.noteInput();
      const wait = pacer.reserve(CHUNK);
      if (wait === 0) sent += CHUNK;
      if (everyMs !== undefined) now += everyMs;
      else if (wait > 0) waitUntil(now + wait);
      else now += 0.01;
    }
    return sent;
  };
  return { pacer, probes, run, now: () => now };
}

/**
 * A link that serves what the pacer lets through in order at `capacity`
 * bytes/ms and serves nothing during `stall`; a probe's echo comes back 1 ms
 * after everything sent before it has been served.
 */
function fifoLink(capacity: number, stall: { from: number; to: number }) {
  let busyUntil = 0;
  const outOfStall = (t: number) => (t >= stall.from && t < stall.to ? stall.to : t);
  const link = simulated((at) => outOfStall(Math.max(at, busyUntil)) + 1 - at);
  const reserve = link.pacer.reserve.bind(link.pacer);
  link.pacer.reserve = (bytes) => {
    const wait = reserve(bytes);
    if (wait > 0) return wait;
    const start = outOfStall(Math.max(link.now(), busyUntil));
    busyUntil = start + bytes / capacity;
    if (start < stall.from && busyUntil > stall.from) busyUntil += stall.to - stall.from;
    return 0;
  };
  return { ...link, queueMs: () => Math.max(0, busyUntil - link.now()) };
}

/**
 * A link that serves at `capacity` bytes/ms, first in first out, with room
 * for `networkMs` of data below the channel; what does not fit stays in the
 * channel's own buffer, which the sender fills up to `mark` bytes and no
 * further, as the transfer engine does. A probe's echo comes back 1 ms after
 * everything sent before it has been served.
 */
function markedLink(capacity: number, networkMs: number, mark: number) {
  let queued = 0;
  let servedAt = 0;
  let input = false;
  const queuedNow = (now: number) => {
    queued = Math.max(0, queued - (now - servedAt) * capacity);
    servedAt = now;
    return queued;
  };
  let clock = () => 0;
  const link = simulated(
    () => 1 + queuedNow(clock()) / capacity,
    () => true,
    () => Math.max(0, queuedNow(clock()) - networkMs * capacity),
    () => input,
  );
  clock = link.now;
  const reserve = link.pacer.reserve.bind(link.pacer);
  link.pacer.reserve = (bytes) => {
    // A full channel: the engine waits for it to drain before it asks.
    const over = queuedNow(link.now()) - networkMs * capacity - mark;
    if (over > 0) return Math.max(0.05, over / capacity);
    const wait = reserve(bytes);
    if (wait === 0) queued += bytes;
    return wait;
  };
  return {
    ...link,
    queueMs: () => queuedNow(link.now()) / capacity,
    setInput: (on: boolean) => (input = on),
  };
}

type QueuedLink = { run(ms: number): number; now(): number; queueMs(): number };

/** Milliseconds until the link's queue is under twice the target, running the sender `stepMs` at a time. */
function timeToDrain(link: QueuedLink, stepMs: number): number {
  const from = link.now();
  while (link.now() < from + 1_000) {
    link.run(stepMs);
    if (link.queueMs() < 2 * QUEUE_TARGET_MS) return link.now() - from;
  }
  return Infinity;
}

/** The share of `capacity` the sender used over the next second, and the deepest queue meanwhile. */
function nextSecond(link: QueuedLink, capacity: number): { used: number; worst: number } {
  let sent = 0;
  let worst = 0;
  for (let i = 0; i < 100; i += 1) {
    sent += link.run(10);
    worst = Math.max(worst, link.queueMs());
  }
  return { used: sent / 1_000 / capacity, worst };
}

describe("FilesPacer", () => {
  it("holds a new transfer to the starting rate until the peer echoes", () => {
    const link = simulated(() => null);
    const sent = link.run(500);
    expect(sent).toBeGreaterThan(START_RATE * 500 - 2 * CHUNK);
    expect(sent).toBeLessThan(START_RATE * 500 + 3 * CHUNK);
    expect(link.probes.length).toBeGreaterThanOrEqual(500 / (2 * PROBE_INTERVAL_MS));
  });

  it("leaves the sender unpaced, and stops probing, when the peer never echoes", () => {
    const link = simulated(() => null);
    link.run(ECHO_WAIT_MS + 1);
    const probes = link.probes.length;
    expect(link.pacer.bytesPerMs).toBe(Infinity);
    for (let i = 0; i < 1_000; i += 1) expect(link.pacer.reserve(CHUNK)).toBe(0);
    link.run(200);
    expect(link.probes).toHaveLength(probes);
  });

  it("does not pace while no probe can go", () => {
    const link = simulated(
      () => 1,
      () => false,
    );
    for (let i = 0; i < 1_000; i += 1) expect(link.pacer.reserve(CHUNK)).toBe(0);
  });

  it("grows the rate while the round trip stays at its lowest, and cuts it when a queue builds", () => {
    let queueFrom = Infinity;
    const link = simulated((at) => (at >= queueFrom ? 1 + 6 * QUEUE_TARGET_MS : 1));
    link.run(1_000);
    const grown = link.pacer.bytesPerMs;
    expect(grown).toBeGreaterThan(10 * START_RATE);
    queueFrom = link.now();
    link.run(300);
    expect(link.pacer.bytesPerMs).toBeLessThan(grown / 2);
  });

  it("settles where the queue it builds meets the target, keeping the link nearly full", () => {
    // A link of 20,000 bytes/ms ahead of which what the pacer lets through queues.
    const CAPACITY = 20_000;
    let queued = 0;
    let drainedAt = 0;
    let link: ReturnType<typeof simulated>;
    const queueMs = () => {
      queued = Math.max(0, queued - (link.now() - drainedAt) * CAPACITY);
      drainedAt = link.now();
      return queued / CAPACITY;
    };
    link = simulated(() => 1 + queueMs());
    const reserve = link.pacer.reserve.bind(link.pacer);
    link.pacer.reserve = (bytes) => {
      const wait = reserve(bytes);
      if (wait === 0) {
        queueMs();
        queued += bytes;
      }
      return wait;
    };
    link.run(2_000);
    let worst = 0;
    let sent = 0;
    for (let i = 0; i < 200; i += 1) {
      sent += link.run(10);
      worst = Math.max(worst, queueMs());
    }
    expect(sent / 2_000).toBeGreaterThan(0.9 * CAPACITY);
    expect(worst).toBeLessThan(3 * QUEUE_TARGET_MS);
  });

  it("drains a deep queue left by a stall of the link within a few round trips, and fills the link again", () => {
    const CAPACITY = 20_000;
    const stall = { from: 3_000, to: 3_180 };
    const link = fifoLink(CAPACITY, stall);
    link.run(stall.to);
    // Everything sent during the stall still waits; a sender that kept its rate would have left all 180 ms of it.
    expect(link.queueMs()).toBeGreaterThan(2 * QUEUE_TARGET_MS);
    expect(link.queueMs()).toBeLessThan(0.5 * (stall.to - stall.from));
    expect(timeToDrain(link, 5)).toBeLessThan(150);
    // The second after the drain, climbing back from the share that drained it.
    const after = nextSecond(link, CAPACITY);
    expect(after.used).toBeGreaterThan(0.85);
    expect(after.worst).toBeLessThan(3 * QUEUE_TARGET_MS);
  });

  it("drains within a few probes the shallow queue a short stall of the link leaves, and keeps the link full", () => {
    const CAPACITY = 20_000;
    for (const stallMs of [12, 20]) {
      const stall = { from: 3_000, to: 3_000 + stallMs };
      const link = fifoLink(CAPACITY, stall);
      link.run(stall.to);
      expect(link.queueMs()).toBeGreaterThan(stallMs / 2);
      // Every move sent while the queue is over twice the target waits for it.
      let longestOver = 0;
      let overSince: number | null = null;
      for (let ms = 0; ms < 300; ms += 1) {
        link.run(1);
        if (link.queueMs() <= 2 * QUEUE_TARGET_MS) overSince = null;
        else longestOver = Math.max(longestOver, link.now() - (overSince ??= link.now()));
      }
      // Probes every few milliseconds see the queue and have it gone within 25 ms (every 10 ms: 27-28 ms).
      expect(longestOver).toBeLessThan(25);
      const after = nextSecond(link, CAPACITY);
      expect(after.used).toBeGreaterThan(0.95);
      expect(after.worst).toBeLessThan(3 * QUEUE_TARGET_MS);
    }
  });

  it("lets the files take the link while nobody is at the controls, and drains their queue soon after input resumes", () => {
    const CAPACITY = 20_000;
    const link = markedLink(CAPACITY, 17, 524_288);
    link.run(1_000);
    const idleSent = link.run(2_000);
    expect(idleSent / 2_000).toBeGreaterThan(0.97 * CAPACITY);
    // The link's own queue and a full channel behind it: over 40 ms.
    expect(link.queueMs()).toBeGreaterThan(40);
    link.setInput(true);
    // The channel's backlog alone takes 25 ms to leave at the link's rate.
    expect(timeToDrain(link, 2)).toBeLessThan(80);
    link.run(300);
    const after = nextSecond(link, CAPACITY);
    expect(after.used).toBeGreaterThan(0.85);
    expect(after.worst).toBeLessThan(3 * QUEUE_TARGET_MS);
    // Input pauses: the files have the link again once it has been quiet a while.
    link.setInput(false);
    link.run(INPUT_ACTIVE_MS);
    expect(link.run(1_000) / 1_000).toBeGreaterThan(0.97 * CAPACITY);
  });

  it("cuts the rate when probes go unanswered once the peer has echoed, never below the floor, and climbs back soon after", () => {
    let silentFrom = Infinity;
    const link = simulated((at) => (at >= silentFrom ? null : 1));
    link.run(500);
    const before = link.pacer.bytesPerMs;
    silentFrom = link.now();
    link.run(LOST_PROBE_MS + 2 * PROBE_INTERVAL_MS);
    expect(link.pacer.bytesPerMs).toBeLessThan(before);
    link.run(20_000);
    expect(link.pacer.bytesPerMs).toBe(MIN_RATE);
    // Echoes come again: however low the rate, the sender probes every interval, and within a second it is past where a transfer starts.
    silentFrom = Infinity;
    const probesBefore = link.probes.length;
    link.run(1_000);
    expect(link.probes.length - probesBefore).toBeGreaterThan(1_000 / (2 * PROBE_INTERVAL_MS));
    expect(link.pacer.bytesPerMs).toBeGreaterThan(START_RATE);
  });

  it("holds the sender while the channel's own buffer holds more than a few milliseconds of sending", () => {
    let buffered = 0;
    const link = simulated(
      () => 1,
      () => true,
      () => buffered,
    );
    link.run(100);
    buffered = 4 << 20;
    const waits = Array.from({ length: 10 }, () => link.pacer.reserve(CHUNK));
    expect(waits.every((ms) => ms > 0)).toBe(true);
    buffered = 0;
    link.run(20);
    expect(link.pacer.reserve(1)).toBe(0);
  });

  it("on a far link, measures the queue against a share of the round trip, not a few milliseconds", () => {
    // 60 ms away, with a path delay that swings by 10 ms every 400 ms whatever is sent.
    const link = simulated((at) => 60 + 5 * (1 + Math.sin((2 * Math.PI * at) / 400)));
    link.run(2_000);
    expect(link.pacer.bytesPerMs).toBeGreaterThan(10 * START_RATE);
  });

  it("does not grow a rate the sender leaves unused", () => {
    const link = simulated(() => 1);
    // One chunk every 50 ms is far below the starting rate.
    link.run(2_000, 50);
    expect(link.pacer.bytesPerMs).toBe(START_RATE);
  });
});
