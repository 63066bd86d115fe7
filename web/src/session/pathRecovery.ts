// Carries a session's peer connection across a break of its media path (a
// Wi-Fi hand-over, a link that drops for a while, a NAT that renumbers).
//
// A short break heals by itself: ICE consent checks find the path again and
// the state goes back to "connected" with nothing to do. A path that stays
// down, or that ICE gives up on ("failed"), needs new candidates: an ICE
// restart, offered over the signaling link (the signaling server holds what
// a desk misses while its own socket is down). A path that comes back
// within none of this is lost for good, and the session ends.
//
// The viewer, who makes the offers of a session, restarts on its own
// timers. The host restarts only when its own signaling link comes back
// after a loss, which the viewer cannot see: the viewer's offers may have
// gone into the host's dead socket. It waits a moment first, for an offer
// the server held for it; two offers crossing would only cost a round.

import type { TimeoutApi, TimerHandle } from "../shared/timers";
import type { PeerConnectionStateName } from "../shared/types";

/** Down this long: consent has not brought the path back, so restart. */
export const RESTART_AFTER_MS = 5_000;
/** A restart that has not brought the path back within this is tried again. */
export const RESTART_RETRY_MS = 10_000;
/**
 * The host's wait, after its link came back, for an offer held for it: the
 * server sends what it held right after its answer to the resume.
 */
export const HOST_RESTART_DELAY_MS = 300;
/** Longer than the longest break a session rides out (two minutes) and its restart. */
export const LOST_AFTER_MS = 150_000;

export interface PathRecoveryDeps {
  timers: TimeoutApi;
  /** The viewer: restarts on its own timers. */
  initiator: boolean;
  /**
   * Restarts ICE with a new offer; `replaceUnanswered`: also when an offer
   * of ours still waits for its answer (it went with a dead link).
   */
  restart(replaceUnanswered: boolean): void;
  /** Offers taken from the peer so far. */
  remoteOffers(): number;
  /** A restart offer of ours still waits for its answer. */
  restartPending(): boolean;
  /**
   * The path went down, or moved since (the peer's checks reach this side
   * again, or it is back up: a network that came back): a good moment to
   * check the signaling link too, which went with the path most likely.
   */
  onPathMoved(): void;
  /**
   * A break is over: the path is up again after it was down, or the
   * signaling link is back after a loss (a break too short for the path to
   * read "disconnected" can still cost the link). The peer's decoder may
   * wait on a frame lost in it, which no retransmission brings back so late.
   */
  onBreakOver(): void;
  /** The path stayed down past every attempt. */
  onLost(): void;
  lostAfterMs?: number;
}

export class PathRecovery {
  private down = false;
  private lastState: PeerConnectionStateName | null = null;
  private restartTimer: TimerHandle | null = null;
  private lostTimer: TimerHandle | null = null;
  private hostTimer: TimerHandle | null = null;
  private closed = false;

  constructor(private readonly deps: PathRecoveryDeps) {}

  get pathDown(): boolean {
    return this.down;
  }

  onConnectionState(state: PeerConnectionStateName): void {
    if (this.closed) return;
    const previous = this.lastState;
    this.lastState = state;
    if (state === "connected") {
      if (this.down) {
        this.deps.onPathMoved();
        this.deps.onBreakOver();
      }
      this.down = false;
      this.clearTimers();
      // One side's path can read "connected" while the other's does not, and
      // a restart offer the peer never answered would leave both waiting.
      if (this.deps.restartPending()) this.armRetry(RESTART_RETRY_MS);
      return;
    }
    if (state !== "disconnected" && state !== "failed") return;
    if (this.down) {
      if (state !== previous) this.deps.onPathMoved();
    } else {
      this.down = true;
      this.deps.onPathMoved();
      this.lostTimer = this.deps.timers.setTimeout(() => {
        this.lostTimer = null;
        this.clearTimers();
        if (!this.closed) this.deps.onLost();
      }, this.deps.lostAfterMs ?? LOST_AFTER_MS);
      if (this.deps.initiator) this.armRetry(RESTART_AFTER_MS);
    }
    // ICE has given up on every pair: only new candidates help.
    if (state === "failed" && this.deps.initiator) this.restartNow(false);
  }

  /**
   * The signaling link came back after a loss. An offer now reaches the
   * peer; and the loss most likely came with a change of this side's
   * network, which leaves a path that still reads "connected" about to
   * fail (its NAT mapping gone). A restart on a path that works costs one
   * offer: media stays on the old pair until a new one is chosen.
   */
  onSignalingRestored(): void {
    if (this.closed) return;
    this.deps.onBreakOver();
    if (this.deps.initiator) {
      this.restartNow(false);
      return;
    }
    if (this.hostTimer !== null) this.deps.timers.clearTimeout(this.hostTimer);
    const offers = this.deps.remoteOffers();
    this.hostTimer = this.deps.timers.setTimeout(() => {
      this.hostTimer = null;
      if (!this.closed && this.deps.remoteOffers() === offers) this.restartNow(false);
    }, HOST_RESTART_DELAY_MS);
  }

  close(): void {
    this.closed = true;
    this.clearTimers();
    if (this.hostTimer !== null) this.deps.timers.clearTimeout(this.hostTimer);
    this.hostTimer = null;
  }

  private restartNow(replaceUnanswered: boolean): void {
    this.deps.restart(replaceUnanswered);
    this.armRetry(RESTART_RETRY_MS);
  }

  /**
   * Tries again while the viewer's path is down, and on either side while
   * a restart offer of ours has gone unanswered: the peer ignores an offer
   * that crosses its own, and its own may have gone with a dead link.
   */
  private armRetry(ms: number): void {
    if (this.restartTimer !== null) this.deps.timers.clearTimeout(this.restartTimer);
    this.restartTimer = this.deps.timers.setTimeout(() => {
      this.restartTimer = null;
      if (this.closed) return;
      if ((this.down && this.deps.initiator) || this.deps.restartPending()) this.restartNow(true);
    }, ms);
  }

  private clearTimers(): void {
    if (this.restartTimer !== null) this.deps.timers.clearTimeout(this.restartTimer);
    if (this.lostTimer !== null) this.deps.timers.clearTimeout(this.lostTimer);
    this.restartTimer = null;
    this.lostTimer = null;
  }
}
