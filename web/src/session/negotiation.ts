// Perfect negotiation over the signaling link: offers and answers for one
// peer connection, the polite side yielding to a colliding offer, and the
// remote candidates that arrive before the remote description, queued until
// it is set.

import type { IceCandidateMessage, SdpAnswerMessage, SdpOfferMessage } from "../signaling/protocol";
import type { SessionRole } from "../shared/types";
import { callLog, callLogFailure } from "./callLog";

export type PeerSignalingMessage = SdpOfferMessage | SdpAnswerMessage | IceCandidateMessage;

export interface NegotiationHooks {
  sendSignaling(message: PeerSignalingMessage): void;
  isClosed(): boolean;
  /**
   * What a remote offer must wait for before it is taken (null: nothing, so
   * the offer is taken at once); resolving false leaves the offer unanswered.
   */
  beforeRemoteOffer(): Promise<boolean> | null;
  /** Runs once a remote offer is set, before the answer is made. */
  afterRemoteOffer(): Promise<void>;
  /** Runs once an offer and its answer are both set, so the codecs in use are known. */
  afterNegotiated?(): void;
  /** Milliseconds, for the age of an unanswered restart offer. */
  now?(): number;
}

/**
 * A restart offer unanswered this long was lost with a dead signaling link:
 * an offer from the peer then wins even over the impolite side, or the two
 * sides would wait on each other for ever. Offers that merely cross are
 * younger than this.
 */
export const STALE_RESTART_OFFER_MS = 3_000;

export interface NegotiationIdentity {
  readonly sessionId: string;
  readonly role: SessionRole;
  /** The polite side rolls its own offer back when offers collide. */
  readonly polite: boolean;
}

export class Negotiation {
  private offerInProgress = false;
  private offerIgnored = false;
  private remoteAnswerPending = false;
  private queuedCandidates: RTCIceCandidateInit[] = [];
  /** When our unanswered ICE-restart offer went out (null: none pending). */
  private restartOfferSentAt: number | null = null;
  private offersTaken = 0;

  constructor(
    private readonly pc: RTCPeerConnection,
    private readonly identity: NegotiationIdentity,
    private readonly hooks: NegotiationHooks,
  ) {}

  get makingOffer(): boolean {
    return this.offerInProgress;
  }

  get ignoreOffer(): boolean {
    return this.offerIgnored;
  }

  /** An ICE-restart offer of ours waits for its answer. */
  get restartOfferPending(): boolean {
    return this.restartOfferSentAt !== null && this.pc.signalingState === "have-local-offer";
  }

  /** Remote offers taken so far. */
  get remoteOffers(): number {
    return this.offersTaken;
  }

  get isSettingRemoteAnswerPending(): boolean {
    return this.remoteAnswerPending;
  }

  /** Remote candidates waiting for the remote description. */
  get pendingIceCandidates(): readonly RTCIceCandidateInit[] {
    return this.queuedCandidates;
  }

  private stopped(): boolean {
    return this.hooks.isClosed() || this.pc.signalingState === "closed";
  }

  private now(): number {
    return this.hooks.now?.() ?? Date.now();
  }

  /**
   * Offers new ICE candidates over the same relay. An earlier offer of ours
   * still waiting for its answer is left to get it, unless
   * `replaceUnanswered`: then it is withdrawn first (it went with a dead
   * link). An offer of the peer's being answered is left to finish.
   */
  async restartIce(replaceUnanswered = false): Promise<void> {
    if (this.stopped() || this.offerInProgress || this.remoteAnswerPending) return;
    if (this.pc.signalingState === "have-local-offer") {
      if (!replaceUnanswered) return;
      try {
        await this.pc.setLocalDescription({ type: "rollback" });
      } catch (error) {
        callLogFailure("restartIce rollback failed:", error);
        return;
      }
      if (this.stopped()) return;
    }
    // Read afresh: the rollback above changed it.
    const state: RTCSignalingState = this.pc.signalingState;
    if (state !== "stable") return;
    callLog(`restarting ICE role=${this.identity.role}`);
    this.pc.restartIce();
    await this.createAndSendOffer();
    if (this.pc.signalingState === "have-local-offer") this.restartOfferSentAt = this.now();
  }

  async createAndSendOffer(): Promise<void> {
    if (this.stopped()) return;
    this.offerInProgress = true;
    try {
      const offer = await this.pc.createOffer();
      if (this.hooks.isClosed()) return;
      await this.pc.setLocalDescription(offer);
      if (this.hooks.isClosed()) return;
      const sdp = this.pc.localDescription?.sdp ?? offer.sdp;
      if (sdp) {
        callLog(`sending sdp_offer role=${this.identity.role}`);
        this.hooks.sendSignaling({ type: "sdp_offer", session_id: this.identity.sessionId, sdp });
      }
    } catch (error) {
      callLogFailure("createAndSendOffer failed:", error);
    } finally {
      this.offerInProgress = false;
    }
  }

  async handleOffer(sdp: string): Promise<void> {
    const wait = this.hooks.beforeRemoteOffer();
    if (wait && !(await wait)) return;
    if (this.stopped()) return;
    const readyForOffer = !this.offerInProgress && (this.pc.signalingState === "stable" || this.remoteAnswerPending);
    const collides = !readyForOffer;
    const staleRestart =
      this.restartOfferSentAt !== null && this.now() - this.restartOfferSentAt >= STALE_RESTART_OFFER_MS;
    this.offerIgnored = !this.identity.polite && collides && !staleRestart;
    if (this.offerIgnored) {
      callLog("impolite peer ignoring colliding sdp_offer");
      return;
    }
    this.offersTaken += 1;
    try {
      const remote: RTCSessionDescriptionInit = { type: "offer", sdp };
      if (collides) {
        callLog(
          this.identity.polite
            ? "polite peer rolling back colliding local offer"
            : "impolite peer rolling back its unanswered restart offer",
        );
        this.restartOfferSentAt = null;
        // While our own offer is still being created the state may yet be
        // "stable", where an explicit rollback is an error; the remote offer
        // then rolls back whatever local offer lands first.
        const rollback =
          this.pc.signalingState === "have-local-offer"
            ? this.pc.setLocalDescription({ type: "rollback" })
            : Promise.resolve();
        await Promise.all([rollback, this.pc.setRemoteDescription(remote)]);
      } else {
        await this.pc.setRemoteDescription(remote);
      }
      if (this.hooks.isClosed()) return;
      await this.hooks.afterRemoteOffer();
      if (this.hooks.isClosed()) return;
      await this.flushPendingIceCandidates();
      if (this.hooks.isClosed()) return;
      const answer = await this.pc.createAnswer();
      if (this.hooks.isClosed()) return;
      await this.pc.setLocalDescription(answer);
      if (this.hooks.isClosed()) return;
      this.hooks.afterNegotiated?.();
      const answerSdp = this.pc.localDescription?.sdp ?? answer.sdp;
      if (answerSdp) {
        callLog(`sending sdp_answer role=${this.identity.role}`);
        this.hooks.sendSignaling({ type: "sdp_answer", session_id: this.identity.sessionId, sdp: answerSdp });
      }
    } catch (error) {
      callLogFailure("handleOffer error:", error);
    }
  }

  async handleAnswer(sdp: string): Promise<void> {
    if (this.stopped()) return;
    if (this.pc.signalingState !== "have-local-offer") {
      callLog(`ignoring sdp_answer in signalingState=${this.pc.signalingState}`);
      return;
    }
    this.remoteAnswerPending = true;
    this.restartOfferSentAt = null;
    try {
      await this.pc.setRemoteDescription({ type: "answer", sdp });
      if (this.hooks.isClosed()) return;
      this.hooks.afterNegotiated?.();
      await this.flushPendingIceCandidates();
      callLog(`applied sdp_answer role=${this.identity.role}`);
    } catch (error) {
      callLogFailure("handleAnswer error:", error);
    } finally {
      this.remoteAnswerPending = false;
    }
  }

  async addIceCandidate(
    candidate: string | null | undefined,
    sdpMid: string | null | undefined,
    sdpMLineIndex: number | null | undefined,
  ): Promise<void> {
    if (!candidate || this.stopped() || this.offerIgnored) return;
    const record: RTCIceCandidateInit = { candidate };
    if (sdpMid !== null && sdpMid !== undefined) record.sdpMid = sdpMid;
    if (sdpMLineIndex !== null && sdpMLineIndex !== undefined) record.sdpMLineIndex = sdpMLineIndex;
    if (!this.pc.remoteDescription) {
      this.queuedCandidates.push(record);
      return;
    }
    try {
      await this.pc.addIceCandidate(record);
    } catch {
      // A candidate the stack cannot use is simply not a path.
    }
  }

  /** Relays one of our own candidates; the end-of-candidates marker (null or an empty line) is not relayed. */
  sendLocalCandidate(candidate: RTCIceCandidate | null): void {
    if (this.hooks.isClosed() || !candidate || !candidate.candidate) return;
    this.hooks.sendSignaling({
      type: "ice_candidate",
      session_id: this.identity.sessionId,
      candidate: candidate.candidate,
      sdp_mid: candidate.sdpMid ?? null,
      sdp_mline_index: candidate.sdpMLineIndex ?? null,
    });
  }

  /** Forgets the queued candidates when the session closes. */
  close(): void {
    this.queuedCandidates = [];
  }

  private async flushPendingIceCandidates(): Promise<void> {
    const queue = this.queuedCandidates;
    this.queuedCandidates = [];
    for (const record of queue) {
      if (this.stopped()) return;
      try {
        await this.pc.addIceCandidate(record);
      } catch {
        // One bad candidate must not keep the others out.
      }
    }
  }
}
