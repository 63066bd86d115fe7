// Paces the `files` channel so that file data never queues far ahead of the
// `control` channel. Both channels share one association, and below each
// channel's own buffer the browser keeps one queue for all of them: a bulk
// send keeps it full (its congestion control backs off only on loss, and
// loopback or a LAN loses nothing), so every mouse move waits behind tens of
// milliseconds of file data whatever the channel's high-water mark.
//
// While files flow, the pacer sends a small probe on `control` every
// PROBE_INTERVAL_MS and the peer echoes it at once. The round trip above its
// lowest recent value is the queue the files built. The sending rate follows
// it: it climbs quickly at first and then by small steps while that queue
// stays under QUEUE_TARGET_MS (a share of the round trip on a far link), and
// is cut by a share that grows with the queue when it goes over (at most once
// per round trip, so one queue is not punished twice), which keeps the link
// full with only a few milliseconds of file data ahead of any input. While
// paced, the channel's own buffer is kept to a few milliseconds of sending
// too: a backlog there would keep the link's queue full long after the rate
// was cut. A deep queue (one the link built while it stalled, or a rate that
// overshot) is drained against the link's own rate: while echoes come
// steadily behind a queue, the bytes each shows delivered since one a
// hundred milliseconds before are what the link can deliver, and the sender
// keeps below that by the share that empties the queue within DRAIN_MS; a cut
// of the sending rate alone left such a queue there for half a second or
// more. A peer that never echoes (one that ignores unknown control messages)
// leaves the sender unpaced.
//
// All this holds only while someone is at the controls (input went or came
// within INPUT_ACTIVE_MS). Otherwise nothing waits behind the files but the
// picture, which a few tens of milliseconds do not hurt, and the files take
// the whole link: the pacer keeps probing, so when input resumes it knows
// the link's rate, drains what queued meanwhile within INPUT_DRAIN_MS, and
// climbs back from there.

export const PROBE_INTERVAL_MS = 5;
/**
 * While nobody is at the controls the probes only keep the link's rate
 * known for when input resumes, so they go half as often and leave the
 * pages' threads to the files.
 */
const IDLE_PROBE_INTERVAL_MS = 10;
/** The queue, in round-trip milliseconds above the lowest, the files may build on a near link. */
export const QUEUE_TARGET_MS = 4;
/**
 * On a far link the target is this share of the lowest round trip instead:
 * the jitter of a long path alone exceeds a few milliseconds, and input there
 * waits mostly for the path itself.
 */
export const QUEUE_TARGET_SHARE = 0.25;
/** Bytes per millisecond: where a transfer starts, below any link it may meet, so the first probes see it empty. */
export const START_RATE = 4_000;
/** Bytes per millisecond the rate never goes below, so a transfer always moves. */
export const MIN_RATE = 256;
/** A peer that answered none of the probes of this long does not echo. */
export const ECHO_WAIT_MS = 1_000;
/** A probe unanswered this long, or four lowest round trips if longer, counts as a queue over the target. */
export const LOST_PROBE_MS = 250;
/** Growth per echo until the first queue is seen: from START_RATE to a fast link within a second. */
const RAMP_GAIN = 0.025;
/** Growth per echo near or above the rate of the last cut, small so that crossing the link's rate builds the queue slowly. */
const STEADY_GAIN = 0.005;
/** The share of the rate one cut takes per target's worth of queue. */
const CUT_PER_TARGET = 0.15;
/** No cut takes more than this share. */
const MAX_CUT = 0.5;
/** Below this share of the rate before the last cuts, the rate climbs at RAMP_GAIN again. */
const NEAR_PEAK = 0.9;
/** Cuts closer together than this belong to one episode of delay. */
const CUT_EPISODE_MS = 1_000;
/** How many milliseconds of sending a burst may gather while the sender waits. */
const BURST_MS = 8;
/** How many milliseconds of sending the channel's buffer may hold while paced. */
const BACKLOG_MS = 6;
/** The smallest backlog allowed: enough that the channel never runs dry between two wakes of the sender. */
const MIN_BACKLOG_BYTES = 65_536;
/** The smallest burst: a whole chunk frame always fits. */
const MIN_BURST_BYTES = 2 * 16_384 + 256;
/** The lowest round trip is taken over the last one to two of these. */
const BASE_WINDOW_MS = 10_000;
/** The queue is read as the lowest of this many latest round trips, so one late echo does not brake. */
const RECENT_SAMPLES = 2;
/**
 * A queue this deep (or this many targets, on a far link) is drained against
 * the link's delivered rate; shallower ones are left to the cuts, which keep
 * the link fuller. The queue a short stall of either end leaves (10-20 ms)
 * counts as deep: left to the cuts it stayed for 50-100 ms, and every move
 * sent meanwhile waited behind it.
 */
const DEEP_QUEUE_MS = 10;
const DEEP_QUEUE_TARGETS = 2.5;
/** The time a deep queue is given to drain in. */
const DRAIN_MS = 50;
/** While draining, the sender keeps at least this share of the delivered rate. */
const MIN_DRAIN_SHARE = 0.25;
/** The delivered rate is measured over at least this long, so a burst of echoes after a stall does not inflate it. */
const DELIVERY_WINDOW_MS = 100;
/** Echoes kept for the delivered rate. */
const DELIVERY_HISTORY_MS = 500;
/** Echoes further apart than this show a stall. */
const MAX_ECHO_GAP_MS = 40;
/** The link's rate is the median of this many latest figures. */
const LINK_RATE_SAMPLES = 15;
/** Input sent or received this recently means someone is at the controls. */
export const INPUT_ACTIVE_MS = 2_000;
/** When input resumes, the queue the files built meanwhile is given this long to drain: the moves wait behind it. */
const INPUT_DRAIN_MS = 20;
/** Probes kept waiting for their echo at once, enough to see one lost; older ones are forgotten. */
const MAX_OUTSTANDING = Math.ceil((2 * LOST_PROBE_MS) / PROBE_INTERVAL_MS);

export interface PacerLink {
  now(): number;
  /** Bytes the files channel holds unsent. */
  buffered(): number;
  /** Sends a probe on `control`; false when it cannot go. */
  sendProbe(probeId: number): boolean;
}

type Mode = "probing" | "paced" | "unpaced";

export class FilesPacer {
  private mode: Mode = "probing";
  /** Bytes per millisecond. */
  private rate = START_RATE;
  private tokens = 0;
  private lastRefill: number | null = null;
  private nextProbeId = 1;
  private lastProbeAt = -Infinity;
  private firstProbeAt: number | null = null;
  /** Each probe waiting for its echo: when it went, and the files bytes that had left the channel by then. */
  private readonly outstanding = new Map<number, { sentAt: number; delivered: number }>();
  /** Bytes the sender was let send so far. */
  private granted = 0;
  /**
   * Echoes of the last DELIVERY_HISTORY_MS, oldest first: when each came, the
   * bytes delivered before it, and whether it came behind a queue.
   */
  private readonly deliveries: Array<{ at: number; delivered: number; queued: boolean }> = [];
  /** The latest rates the link delivered at while it had a queue, oldest first. */
  private readonly linkRates: number[] = [];
  /** Bytes per millisecond the link can deliver, as the latest echoes showed; null until known. */
  private deliveredRate: number | null = null;
  private lastLossAt = -Infinity;
  private readonly recent: number[] = [];
  private base = { current: Infinity, previous: Infinity, since: 0 };
  /** Whether the rate held the sender back since the last echo: only then may it grow. */
  private limited = false;
  private ramping = true;
  /** When the last cut was made, and the latest round trip: the next cut waits for a round trip after it. */
  private lastCutAt = -Infinity;
  private lastRoundTrip = 0;
  private lastQueueMs = 0;
  /** The rate when the first of the latest cuts was made. */
  private peakRate = 0;
  private lastInputAt = -Infinity;
  /** Whether the last send was let go unpaced because nobody was at the controls. */
  private idle = false;

  constructor(private readonly link: PacerLink) {}

  /** Bytes per millisecond the sender may use now; Infinity when it is not paced. */
  get bytesPerMs(): number {
    return this.mode === "unpaced" ? Infinity : this.rate;
  }

  /**
   * Asks to send `bytes` now: 0 when they may go (and they are counted), or
   * the milliseconds to wait before asking again.
   */
  reserve(bytes: number): number {
    const now = this.link.now();
    // Without a way to probe there is no input to keep ahead of, or no way to see it.
    if (!this.probe(now) || this.mode === "unpaced") return 0;
    if (this.mode === "paced" && !this.inputActive(now)) {
      this.idle = true;
      this.granted += bytes;
      return 0;
    }
    if (this.idle) this.resume(now);
    this.refill(now);
    const backlog = this.link.buffered() - Math.max(MIN_BACKLOG_BYTES, this.rate * BACKLOG_MS);
    // The channel drains at the link's rate, which may be well above the sender's after a cut.
    if (backlog > 0) return wakeWithin(backlog / Math.max(this.rate, this.deliveredRate ?? 0));
    if (this.tokens >= bytes) {
      this.tokens -= bytes;
      this.granted += bytes;
      return 0;
    }
    this.limited = true;
    return wakeWithin((bytes - this.tokens) / this.rate);
  }

  /** Input went to the peer or came from it: someone is at the controls. */
  noteInput(): void {
    this.lastInputAt = this.link.now();
  }

  /** The peer's echo of probe `probeId`. */
  onEcho(probeId: number): void {
    const probe = this.outstanding.get(probeId);
    if (probe === undefined || this.mode === "unpaced") return;
    this.outstanding.delete(probeId);
    const now = this.link.now();
    this.mode = "paced";
    this.lastRoundTrip = now - probe.sentAt;
    const queueMs = this.queueAfter(this.lastRoundTrip, now);
    this.noteDelivery(probe.delivered, queueMs, now);
    if (this.idle) {
      // The queue an unpaced sender builds is its own; it is drained when input resumes.
      this.lastQueueMs = queueMs;
      return;
    }
    this.adjust(queueMs, now);
    this.drain(queueMs, now);
  }

  /**
   * Notes what this echo shows delivered. While echoes come steadily behind a
   * queue, the link is busy, and the bytes delivered since an echo at least
   * DELIVERY_WINDOW_MS before, over that time, are what it can deliver. The
   * link's rate is the median of the latest of those: echoes come in
   * bunches, which make single figures too high.
   */
  private noteDelivery(delivered: number, queueMs: number, now: number): void {
    while (this.deliveries.length > 0 && now - this.deliveries[0].at > DELIVERY_HISTORY_MS) this.deliveries.shift();
    const queued = queueMs > this.target();
    let since = -1;
    let steady = true;
    for (let i = 0; i < this.deliveries.length; i++) {
      const next = this.deliveries[i + 1]?.at ?? now;
      if (now - this.deliveries[i].at >= DELIVERY_WINDOW_MS) {
        since = i;
        steady = true;
      }
      // A gap in the echoes is a stall, which says nothing of what the link can do.
      if (next - this.deliveries[i].at > MAX_ECHO_GAP_MS) steady = false;
    }
    this.deliveries.push({ at: now, delivered, queued });
    const earlier = this.deliveries[since];
    // Without a queue the link delivered what was sent, which says nothing of what it can do either.
    if (!earlier || !earlier.queued || !queued || !steady) return;
    this.linkRates.push((delivered - earlier.delivered) / (now - earlier.at));
    if (this.linkRates.length > LINK_RATE_SAMPLES) this.linkRates.shift();
    const sorted = [...this.linkRates].sort((a, b) => a - b);
    this.deliveredRate = sorted[sorted.length >> 1];
  }

  /** Keeps the rate below what the link delivers by the share that empties a deep queue within DRAIN_MS. */
  private drain(queueMs: number, now: number): void {
    if (this.deliveredRate === null || queueMs <= Math.max(DEEP_QUEUE_MS, DEEP_QUEUE_TARGETS * this.target())) return;
    const ceiling = drainingRate(this.deliveredRate, queueMs, DRAIN_MS);
    if (this.rate > ceiling) this.lowerRate(ceiling, now);
  }

  /**
   * Input resumes after the files had the link to themselves: the rate starts
   * below what the link delivers by the share that empties their queue within
   * INPUT_DRAIN_MS, and climbs quickly back to that rate.
   */
  private resume(now: number): void {
    this.idle = false;
    const linkRate = this.deliveredRate ?? this.rate;
    this.tokens = 0;
    this.lastRefill = now;
    // A new episode, whose rate to climb back to is the link's.
    this.rate = linkRate;
    this.lastCutAt = -Infinity;
    this.lowerRate(drainingRate(linkRate, this.lastQueueMs, INPUT_DRAIN_MS), now);
  }

  private inputActive(now: number): boolean {
    return now - this.lastInputAt < INPUT_ACTIVE_MS;
  }

  private queueAfter(roundTrip: number, now: number): number {
    if (now - this.base.since >= BASE_WINDOW_MS) {
      this.base = { current: Infinity, previous: this.base.current, since: now };
    }
    this.base.current = Math.min(this.base.current, roundTrip);
    this.recent.push(roundTrip);
    if (this.recent.length > RECENT_SAMPLES) this.recent.shift();
    return Math.min(...this.recent) - this.lowestRoundTrip();
  }

  private lowestRoundTrip(): number {
    return Math.min(this.base.current, this.base.previous);
  }

  private target(): number {
    return Math.max(QUEUE_TARGET_MS, QUEUE_TARGET_SHARE * this.lowestRoundTrip());
  }

  private adjust(queueMs: number, now: number): void {
    const target = this.target();
    if (queueMs <= target) {
      this.lastQueueMs = queueMs;
      // A sender that did not use the rate it had tells nothing about a higher one.
      if (!this.limited) return;
      this.limited = false;
      // Well below where the queue last built, the rate climbs back quickly: most cuts come from a passing delay.
      const gain = this.ramping || this.rate < NEAR_PEAK * this.peakRate ? RAMP_GAIN : STEADY_GAIN;
      this.rate *= 1 + gain * (1 - queueMs / target);
      return;
    }
    // Probes sent before the last cut took effect still show the old queue,
    // and a queue that shrinks since the one before is already draining.
    const draining = queueMs < this.lastQueueMs;
    this.lastQueueMs = queueMs;
    if (draining || now - this.lastCutAt < this.lastRoundTrip + (RECENT_SAMPLES + 1) * PROBE_INTERVAL_MS) return;
    this.cut(Math.min(MAX_CUT, (CUT_PER_TARGET * queueMs) / target), now);
  }

  private cut(share: number, now: number): void {
    this.lowerRate(Math.max(MIN_RATE, this.rate * (1 - share)), now);
  }

  private lowerRate(rate: number, now: number): void {
    this.ramping = false;
    // Cuts in one burst of delay (a stall on either end) keep the rate from before it to climb back to.
    this.peakRate = now - this.lastCutAt < CUT_EPISODE_MS ? Math.max(this.peakRate, this.rate) : this.rate;
    this.lastCutAt = now;
    this.limited = false;
    this.rate = rate;
  }

  private refill(now: number): void {
    const burst = Math.max(MIN_BURST_BYTES, this.rate * BURST_MS);
    const elapsed = this.lastRefill === null ? BURST_MS : Math.max(0, now - this.lastRefill);
    this.tokens = Math.min(burst, this.tokens + elapsed * this.rate);
    this.lastRefill = now;
  }

  /** Sends a probe when one is due; false when none can go. */
  private probe(now: number): boolean {
    if (this.mode === "unpaced") return true;
    this.noteLostProbes(now);
    if (this.mode === "probing" && this.firstProbeAt !== null && now - this.firstProbeAt >= ECHO_WAIT_MS) {
      this.mode = "unpaced";
      this.outstanding.clear();
      return true;
    }
    if (now - this.lastProbeAt < (this.idle ? IDLE_PROBE_INTERVAL_MS : PROBE_INTERVAL_MS)) return true;
    const probeId = this.nextProbeId++;
    if (!this.link.sendProbe(probeId)) return false;
    this.lastProbeAt = now;
    this.firstProbeAt ??= now;
    this.outstanding.set(probeId, { sentAt: now, delivered: this.granted - this.link.buffered() });
    if (this.outstanding.size > MAX_OUTSTANDING) this.outstanding.delete(this.outstanding.keys().next().value!);
    return true;
  }

  /**
   * Once the peer has echoed, a probe still unanswered shows a queue at least
   * as deep as its age, which is drained before its echo tells; one that
   * stays unanswered means a queue too deep to wait for.
   */
  private noteLostProbes(now: number): void {
    if (this.mode !== "paced" || this.idle) return;
    const oldest = this.outstanding.values().next().value;
    if (oldest !== undefined) this.drain(now - oldest.sentAt - this.lowestRoundTrip(), now);
    const wait = Math.max(LOST_PROBE_MS, 4 * this.lowestRoundTrip());
    let lost = false;
    for (const [probeId, { sentAt }] of this.outstanding) {
      if (now - sentAt < wait) break;
      this.outstanding.delete(probeId);
      lost = true;
    }
    if (!lost || now - this.lastLossAt < wait) return;
    this.lastLossAt = now;
    this.cut(MAX_CUT, now);
  }
}

/**
 * The wait to ask the sender for, in whole milliseconds: never longer than a
 * probe interval, since the probes go out only when the sender asks, and at
 * a low rate (a chunk every 64 ms at the floor) their echoes came too seldom
 * for the rate to climb back within seconds.
 */
function wakeWithin(ms: number): number {
  return Math.min(PROBE_INTERVAL_MS, Math.max(1, Math.ceil(ms)));
}

/** Bytes per millisecond below `linkRate` that empty a queue of `queueMs` within `drainMs`, with a floor. */
function drainingRate(linkRate: number, queueMs: number, drainMs: number): number {
  return Math.max(MIN_RATE, linkRate * Math.max(MIN_DRAIN_SHARE, 1 - queueMs / drainMs));
}
