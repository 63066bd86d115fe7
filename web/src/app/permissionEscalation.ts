// Mid-session changes of what the viewer may do: the viewer's requests and
// their cooldowns, the host's rules for answering, its prompts, and every
// permission change. A host change reaches the native gate before the viewer
// hears of it, so the gate always enforces a set before the viewer acts on it.

import type {
  ControlActionMessage,
  PermissionActionMessage,
  PermissionRequestResponseMessage,
  RequestPermissionMessage,
} from "../session/controlProtocol";
import type { ContentAudioResult } from "../session/localMedia";
import { copyPermissions, type ActiveSession, type SessionPermissions } from "../shared/types";
import type { SessionContext } from "./sessionContext";

export type RequestablePermission = "audio" | "control" | "file_transfer";

export const REQUEST_SPACING_MS = 30_000;
export const DECLINE_WAIT_MS = 60_000;
export const DECLINES_BEFORE_LOCKOUT = 3;

export const CHANNEL_NOT_READY_TEXT = "Control channel is not ready yet. Please try again in a moment.";
export const FILES_CHANNEL_NOT_READY_TEXT = "Control channel is not ready yet.";
export const FILE_REQUEST_SENT_TEXT = "Requested file transfer permission from host.";
export const WAITING_TEXT = "Waiting for host approval…";
export const NO_AUDIO_TRACK_TEXT =
  "No audio track was captured. Check 'Share system audio' (or 'Share tab audio') in the picker and try again.";
export const AUDIO_UNSUPPORTED_TEXT = "Screen audio capture is unavailable on this browser.";

/** Viewer: the state behind one request button. */
export interface PermissionRequestState {
  readonly pending: boolean;
  readonly cooldownUntilMs: number;
  readonly permanentlyDeclined: boolean;
  readonly lastStatusText: string | null;
}

export const PERMISSION_REQUEST_STATE_INITIAL: PermissionRequestState = Object.freeze({
  pending: false,
  cooldownUntilMs: 0,
  permanentlyDeclined: false,
  lastStatusText: null,
});

export interface PendingAudioRequest {
  readonly requestId: string;
  readonly audioScope: string;
}

export interface PermissionEscalationState {
  readonly audioRequestState: PermissionRequestState;
  readonly controlRequestState: PermissionRequestState;
  readonly pendingAudioRequest: PendingAudioRequest | null;
  readonly pendingControlRequestId: string | null;
  readonly pendingFileRequestId: string | null;
  readonly audioRequestBusy: boolean;
}

export const PERMISSION_ESCALATION_STATE_INITIAL: PermissionEscalationState = Object.freeze({
  audioRequestState: PERMISSION_REQUEST_STATE_INITIAL,
  controlRequestState: PERMISSION_REQUEST_STATE_INITIAL,
  pendingAudioRequest: null,
  pendingControlRequestId: null,
  pendingFileRequestId: null,
  audioRequestBusy: false,
});

/** Host: one permission's request history. */
interface PermissionRequestHistory {
  lastRequestAt: number;
  lastDeclineAt: number;
  declineCount: number;
}

/** What permission escalation needs of the session's PeerSession. */
export interface PermissionPeer {
  sendPermissionRequest(permission: RequestablePermission, audioScope?: string): string | null;
  sendControlMessage(message: ControlActionMessage): boolean;
  sendUpdatePermissions(permissions: SessionPermissions): boolean;
  enableHostAudio(): Promise<ContentAudioResult>;
  muteHostAudio(): void;
}

export interface PermissionEscalationHooks {
  peer(): PermissionPeer | null;
  /** Replaces `currentSession` by a copy holding the new set. */
  replacePermissions(permissions: SessionPermissions): void;
  /** Host: content audio is being sent right now. */
  localAudioActive(): boolean;
  now(): number;
}

const LABELS: Record<"audio" | "control", string> = { audio: "content audio", control: "remote control" };

function isRequestable(value: unknown): value is RequestablePermission {
  return value === "audio" || value === "control" || value === "file_transfer";
}

function freshHistory(): Record<RequestablePermission, PermissionRequestHistory> {
  const empty = () => ({ lastRequestAt: 0, lastDeclineAt: 0, declineCount: 0 });
  return { audio: empty(), control: empty(), file_transfer: empty() };
}

function sameRequestState(a: PermissionRequestState, b: PermissionRequestState): boolean {
  return (
    a.pending === b.pending &&
    a.cooldownUntilMs === b.cooldownUntilMs &&
    a.permanentlyDeclined === b.permanentlyDeclined &&
    a.lastStatusText === b.lastStatusText
  );
}

type Refusal = { reason: string; retryAfterMs?: number };

export class PermissionEscalation {
  private current: PermissionEscalationState = PERMISSION_ESCALATION_STATE_INITIAL;
  private history = freshHistory();
  /** Bumped by `reset`, so a change that waited can tell its session ended. */
  private generation = 0;

  constructor(
    private readonly context: SessionContext,
    private readonly hooks: PermissionEscalationHooks,
  ) {}

  get state(): PermissionEscalationState {
    return this.current;
  }

  reset(): void {
    this.generation += 1;
    this.history = freshHistory();
    this.current = PERMISSION_ESCALATION_STATE_INITIAL;
  }

  /** The permission actions of the `control` channel, decoded and already sorted by role. */
  handleMessage(message: PermissionActionMessage): void {
    const session = this.context.currentSession();
    if (!session) return;
    switch (message.action) {
      case "update_permissions":
        if (session.role === "viewer") this.viewerPermissionsUpdated(session, copyPermissions(message));
        return;
      case "permission_request_response":
        if (session.role === "viewer") this.viewerAnswerReceived(message);
        return;
      case "request_permission":
        if (session.role === "host") this.hostRequestReceived(session, message);
        return;
    }
  }

  // ---- viewer -----------------------------------------------------------

  onRequestAudio = (): void => this.viewerRequest("audio");
  onRequestControl = (): void => this.viewerRequest("control");

  onRequestFileTransfer = (): void => {
    const peer = this.viewerPeer();
    if (!peer) return;
    const sent = peer.sendPermissionRequest("file_transfer") !== null;
    this.context.setNotice(sent ? FILE_REQUEST_SENT_TEXT : FILES_CHANNEL_NOT_READY_TEXT);
  };

  private viewerPeer(): PermissionPeer | null {
    return this.context.currentSession()?.role === "viewer" ? this.hooks.peer() : null;
  }

  private viewerRequest(permission: "audio" | "control"): void {
    const peer = this.viewerPeer();
    if (!peer) return;
    const requestId =
      permission === "audio" ? peer.sendPermissionRequest("audio", "system") : peer.sendPermissionRequest("control");
    if (requestId === null) {
      this.context.setNotice(CHANNEL_NOT_READY_TEXT);
      return;
    }
    this.updateRequestState(permission, (state) => ({
      ...state,
      pending: true,
      cooldownUntilMs: this.hooks.now() + REQUEST_SPACING_MS,
      lastStatusText: WAITING_TEXT,
    }));
  }

  private viewerPermissionsUpdated(session: ActiveSession, next: SessionPermissions): void {
    const before = session.permissions;
    this.hooks.replacePermissions(next);
    if (before.allow_audio !== next.allow_audio) {
      const text = next.allow_audio ? "Content audio enabled by host." : "Host muted content audio.";
      this.updateRequestState("audio", (state) => ({ ...state, pending: false, lastStatusText: text }));
    }
    if (before.allow_control !== next.allow_control) {
      const text = next.allow_control ? "Remote control enabled by host." : "Host revoked remote control.";
      this.updateRequestState("control", (state) => ({ ...state, pending: false, lastStatusText: text }));
    }
    this.context.notifyChanged();
  }

  private viewerAnswerReceived(message: PermissionRequestResponseMessage): void {
    const permission = message.permission;
    if (permission !== "audio" && permission !== "control") return;
    const label = LABELS[permission];
    const now = this.hooks.now();
    const retryAfterMs = message.retry_after_ms ?? null;
    const reason = message.reason ?? "";

    this.updateRequestState(permission, (state) => {
      if (message.granted) {
        return {
          pending: false,
          cooldownUntilMs: 0,
          permanentlyDeclined: false,
          lastStatusText: `Host approved ${label}.`,
        };
      }
      if (reason === "already_granted") {
        return { ...state, pending: false, lastStatusText: `Host already allowed ${label}.` };
      }
      if (reason === "rate_limited") {
        const wait = retryAfterMs ?? REQUEST_SPACING_MS;
        return {
          ...state,
          pending: false,
          cooldownUntilMs: Math.max(state.cooldownUntilMs, now + wait),
          lastStatusText: `Please wait ${Math.ceil(wait / 1000)}s before requesting ${label} again.`,
        };
      }
      const wait = retryAfterMs ?? 0;
      return {
        pending: false,
        cooldownUntilMs: wait > 0 ? now + wait : state.cooldownUntilMs,
        permanentlyDeclined: state.permanentlyDeclined || (reason === "declined" && wait === 0),
        lastStatusText:
          reason === "unsupported" ? `Host could not enable ${label}.` : `Host declined ${label} request.`,
      };
    });
  }

  // ---- host: requests ---------------------------------------------------

  private hostRequestReceived(session: ActiveSession, message: RequestPermissionMessage): void {
    const requestId = message.request_id;
    const permission = message.permission;
    if (!isRequestable(permission)) {
      this.answer(requestId, permission, { reason: "unsupported" });
      return;
    }
    if (this.alreadyInEffect(session.permissions, permission)) {
      this.answer(requestId, permission, { reason: "already_granted" });
      return;
    }
    if (this.promptOpen(permission)) return;

    const history = this.history[permission];
    const now = this.hooks.now();
    if (history.declineCount >= DECLINES_BEFORE_LOCKOUT) {
      this.answer(requestId, permission, { reason: "declined" });
      return;
    }
    if (history.lastDeclineAt > 0 && now - history.lastDeclineAt < DECLINE_WAIT_MS) {
      this.answer(requestId, permission, {
        reason: "rate_limited",
        retryAfterMs: DECLINE_WAIT_MS - (now - history.lastDeclineAt),
      });
      return;
    }
    if (history.lastRequestAt > 0 && now - history.lastRequestAt < REQUEST_SPACING_MS) {
      this.answer(requestId, permission, {
        reason: "rate_limited",
        retryAfterMs: REQUEST_SPACING_MS - (now - history.lastRequestAt),
      });
      return;
    }
    history.lastRequestAt = now;
    if (permission === "audio") {
      const scope = message.audio_scope ?? "system";
      this.update({ pendingAudioRequest: { requestId, audioScope: scope } });
    } else if (permission === "control") {
      this.update({ pendingControlRequestId: requestId });
    } else {
      this.update({ pendingFileRequestId: requestId });
    }
  }

  private alreadyInEffect(permissions: SessionPermissions, permission: RequestablePermission): boolean {
    if (permission === "audio") return permissions.allow_audio && this.hooks.localAudioActive();
    if (permission === "control") return permissions.allow_control;
    return permissions.allow_file_transfer;
  }

  private promptOpen(permission: RequestablePermission): boolean {
    if (permission === "audio") return this.current.pendingAudioRequest !== null;
    if (permission === "control") return this.current.pendingControlRequestId !== null;
    return this.current.pendingFileRequestId !== null;
  }

  private answer(requestId: string, permission: string, refusal: Refusal | null, audioScope?: string): void {
    const message: PermissionRequestResponseMessage = {
      action: "permission_request_response",
      request_id: requestId,
      permission,
      granted: refusal === null,
    };
    if (audioScope !== undefined) message.audio_scope = audioScope;
    if (refusal) {
      message.reason = refusal.reason;
      if (refusal.retryAfterMs !== undefined) message.retry_after_ms = refusal.retryAfterMs;
    }
    this.hooks.peer()?.sendControlMessage(message);
  }

  // ---- host: changes ----------------------------------------------------

  private hostSession(): ActiveSession | null {
    const session = this.context.currentSession();
    return session?.role === "host" && this.hooks.peer() ? session : null;
  }

  /**
   * Native gate first, then the session record, the prompt's answer and the
   * viewer. A failing native call stops the change where it is.
   */
  private async apply(next: SessionPermissions, answer?: () => void): Promise<boolean> {
    const generation = this.generation;
    try {
      await this.context.native.setSessionPermissions(next);
    } catch {
      return false;
    }
    // A change that outlived its session must not touch a later one.
    if (generation !== this.generation || !this.hostSession()) return false;
    this.hooks.replacePermissions(next);
    answer?.();
    this.hooks.peer()?.sendUpdatePermissions(next);
    this.context.notifyChanged();
    return true;
  }

  onHostAllowAudio = async (): Promise<void> => {
    const peer = this.hooks.peer();
    if (!this.hostSession() || !peer || this.current.audioRequestBusy) return;
    const generation = this.generation;
    const promptAtStart = this.current.pendingAudioRequest;
    this.update({ audioRequestBusy: true });
    let result: ContentAudioResult;
    try {
      result = await peer.enableHostAudio();
    } catch {
      result = { ok: false, reason: "declined" };
    }
    if (generation !== this.generation) return;
    const session = this.hostSession();
    if (session && result.ok) {
      const scope = result.audioScope || "system";
      const applied = await this.apply({ ...session.permissions, allow_audio: true }, () => {
        if (promptAtStart && this.current.pendingAudioRequest === promptAtStart) {
          this.answer(promptAtStart.requestId, "audio", null, scope);
        }
      });
      if (generation !== this.generation) return;
      if (applied) {
        // A prompt opened while the picker was up is settled by the update itself.
        this.update({ pendingAudioRequest: null });
        this.context.setNotice(null);
      }
    } else if (!result.ok) {
      if (result.reason === "no_audio_track") this.context.setNotice(NO_AUDIO_TRACK_TEXT);
      if (result.reason === "unsupported") this.context.setNotice(AUDIO_UNSUPPORTED_TEXT);
      if (promptAtStart && this.current.pendingAudioRequest === promptAtStart) {
        const refusal: Refusal =
          result.reason === "declined"
            ? { reason: "declined", retryAfterMs: DECLINE_WAIT_MS }
            : { reason: "unsupported" };
        this.answer(promptAtStart.requestId, "audio", refusal);
        this.update({ pendingAudioRequest: null });
      }
    }
    this.update({ audioRequestBusy: false });
  };

  onHostDeclineAudio = (): void => {
    const prompt = this.current.pendingAudioRequest;
    if (!this.hostSession() || !prompt) return;
    this.recordDecline("audio");
    this.answer(prompt.requestId, "audio", { reason: "declined", retryAfterMs: DECLINE_WAIT_MS });
    this.update({ pendingAudioRequest: null });
  };

  onHostStopAudio = async (): Promise<void> => {
    const session = this.hostSession();
    if (!session) return;
    this.hooks.peer()?.muteHostAudio();
    await this.apply({ ...session.permissions, allow_audio: false });
  };

  /** The captured audio track ended by itself: the viewer is told audio is off. */
  onLocalAudioEnded = (): void => {
    const session = this.hostSession();
    if (!session) return;
    const next = { ...session.permissions, allow_audio: false };
    this.hooks.replacePermissions(next);
    this.hooks.peer()?.sendUpdatePermissions(next);
    this.context.notifyChanged();
  };

  onHostAllowControl = async (): Promise<void> => {
    const session = this.hostSession();
    if (!session) return;
    const prompt = this.current.pendingControlRequestId;
    const applied = await this.apply({ ...session.permissions, allow_control: true }, () => {
      if (prompt && this.current.pendingControlRequestId === prompt) this.answer(prompt, "control", null);
    });
    if (applied && prompt && this.current.pendingControlRequestId === prompt)
      this.update({ pendingControlRequestId: null });
  };

  onHostRevokeControl = async (): Promise<void> => {
    const session = this.hostSession();
    if (!session) return;
    await this.apply({ ...session.permissions, allow_control: false });
  };

  onHostDeclineControl = (): void => {
    const prompt = this.current.pendingControlRequestId;
    if (!this.hostSession() || !prompt) return;
    this.recordDecline("control");
    this.answer(prompt, "control", { reason: "declined", retryAfterMs: DECLINE_WAIT_MS });
    this.update({ pendingControlRequestId: null });
  };

  onHostAllowFileTransfer = async (): Promise<void> => {
    await this.changeFileTransfer(true);
  };

  /** The file-transfer decline history is never written, so only the request spacing applies to it. */
  onHostDeclineFileTransfer = async (): Promise<void> => {
    await this.changeFileTransfer(false);
  };

  private async changeFileTransfer(allow: boolean): Promise<void> {
    const session = this.hostSession();
    if (!session) return;
    const prompt = this.current.pendingFileRequestId;
    const refusal: Refusal | null = allow ? null : { reason: "declined", retryAfterMs: DECLINE_WAIT_MS };
    const applied = await this.apply({ ...session.permissions, allow_file_transfer: allow }, () => {
      if (prompt && this.current.pendingFileRequestId === prompt) this.answer(prompt, "file_transfer", refusal);
    });
    if (applied && prompt && this.current.pendingFileRequestId === prompt) this.update({ pendingFileRequestId: null });
  }

  private recordDecline(permission: "audio" | "control"): void {
    const history = this.history[permission];
    history.lastDeclineAt = this.hooks.now();
    history.declineCount += 1;
  }

  // ---- state ------------------------------------------------------------

  private updateRequestState(
    permission: "audio" | "control",
    change: (state: PermissionRequestState) => PermissionRequestState,
  ): void {
    const before = permission === "audio" ? this.current.audioRequestState : this.current.controlRequestState;
    const after = change(before);
    // A repeated answer ("already allowed" again) changes nothing on screen;
    // publishing it anyway would re-render the whole session view per message.
    if (sameRequestState(before, after)) return;
    this.update(permission === "audio" ? { audioRequestState: after } : { controlRequestState: after });
  }

  private update(patch: Partial<PermissionEscalationState>): void {
    this.current = { ...this.current, ...patch };
    this.context.notifyChanged();
  }
}
