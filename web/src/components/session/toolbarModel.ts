// What the session toolbar shows, derived from the session state and the
// screen's own display state. Pure, so every text and condition can be
// checked without rendering.

import type { DisplayInfo, SessionPermissions, SessionRole, SessionStats } from "../../shared/types";
import type { CallState } from "../../app/calls";
import type { PermissionRequestState } from "../../app/permissionEscalation";
import { formatDeskId } from "../../shared/deskId";

export const TOOLBAR_AUTO_HIDE_MS = 2500;
export const TOOLBAR_REVEAL_ZONE_PX = 12;
/** Refresh of the on-screen countdowns (request cooldowns, recording clock). */
export const COUNTDOWN_REFRESH_MS = 500;

export type DrawerName = "chat" | "clipboard" | "files";

export interface ToolbarViewState {
  readonly role: SessionRole;
  readonly fullscreen: boolean;
  readonly pinnedInWindow: boolean;
  readonly pinnedInFullscreen: boolean;
  readonly toolbarVisible: boolean;
  readonly pointerOverToolbar: boolean;
  readonly sliderHeld: boolean;
  /** Content audio is audible (role, permission and live remote audio). */
  readonly contentAudible: boolean;
  readonly autoplayBlocked: boolean;
}

export interface ToolbarDerived {
  readonly pinned: boolean;
  readonly overlayMode: boolean;
  /** The viewer must be able to reach the unmute control, so the toolbar may not hide. */
  readonly forced: boolean;
  readonly shown: boolean;
  readonly held: boolean;
}

export function toolbarDerive(state: ToolbarViewState): ToolbarDerived {
  const viewer = state.role === "viewer";
  const pinned = state.fullscreen ? state.pinnedInFullscreen : state.pinnedInWindow;
  const overlayMode = viewer && (state.fullscreen || !state.pinnedInWindow);
  const forced = viewer && state.autoplayBlocked && state.contentAudible;
  const shown = !viewer || pinned || state.toolbarVisible || forced;
  const held = pinned || state.pointerOverToolbar || state.sliderHeld || forced;
  return { pinned, overlayMode, forced, shown, held };
}

/** The toolbar's classes: floating in overlay mode, slid away when not shown. */
export function toolbarClassName(derived: ToolbarDerived): string {
  const classes = ["session-bar"];
  if (derived.overlayMode) classes.push("session-bar-overlay");
  if (derived.overlayMode && !derived.shown) classes.push("session-bar-hidden");
  return classes.join(" ");
}

/** The other side's role and Desk ID, as the call panel and webcam window name it. */
export function peerLabel(role: SessionRole, peerId: string): string {
  return `${role === "host" ? "Viewer" : "Host"} ${formatDeskId(peerId)}`;
}

export function roleBadgeText(role: SessionRole): string {
  return role === "host" ? "Sharing Your Screen" : "Viewing Remote Desk";
}

export function unreadChatCount(chatDrawerOpen: boolean, messageCount: number, chatSeen: number): number {
  return chatDrawerOpen ? 0 : Math.max(0, messageCount - chatSeen);
}

export function chatButtonText(unread: number): string {
  return unread > 0 ? `Chat (${unread})` : "Chat";
}

export function metricsText(stats: SessionStats): string {
  const parts = [stats.connectionState, `${Math.round(stats.fps)} FPS`];
  if (stats.rttMs !== null && stats.rttMs !== undefined && Number.isFinite(stats.rttMs)) {
    parts.push(`${Math.round(stats.rttMs)} ms`);
  }
  return parts.join(" · ");
}

/** Seconds as mm:ss; minutes are not capped at 59 and negative values count as 0. */
export function formatClock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}

/** The recording pill's text, or null when neither side records. */
export function recordingPillText(
  isRecording: boolean,
  recordingStartedAtMs: number | null,
  peerRecording: boolean,
  nowMs: number,
): string | null {
  if (isRecording) {
    const elapsed = recordingStartedAtMs === null ? 0 : (nowMs - recordingStartedAtMs) / 1000;
    return `REC · ${formatClock(elapsed)}`;
  }
  return peerRecording ? "Peer Recording" : null;
}

export function cooldownSecondsLeft(cooldownUntilMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((cooldownUntilMs - nowMs) / 1000));
}

export interface ButtonModel {
  readonly text: string;
  readonly title: string;
  readonly disabled: boolean;
}

export function requestButton(kind: "audio" | "control", state: PermissionRequestState, nowMs: number): ButtonModel {
  const seconds = cooldownSecondsLeft(state.cooldownUntilMs, nowMs);
  const label = kind === "audio" ? "Request Audio" : "Request Control";
  let text: string;
  if (state.permanentlyDeclined) text = kind === "audio" ? "Audio Declined" : "Control Declined";
  else if (state.pending) text = "Waiting…";
  else if (seconds > 0) text = `${label} (${seconds}s)`;
  else text = label;
  return {
    text,
    title:
      kind === "audio"
        ? "Request to hear the host's shared content audio"
        : "Request mouse & keyboard control from the host",
    disabled: state.pending || seconds > 0 || state.permanentlyDeclined,
  };
}

/** The host is sending content audio under an audio grant. */
export function hostAudioSending(permissions: SessionPermissions, localAudioActive: boolean): boolean {
  return permissions.allow_audio && localAudioActive;
}

export function hostAudioButton(sending: boolean, audioRequestBusy: boolean): ButtonModel & { stops: boolean } {
  if (sending) {
    return {
      text: "Mute / Stop Audio",
      title: "Immediately stop sending shared audio to viewer",
      disabled: false,
      stops: true,
    };
  }
  return {
    text: audioRequestBusy ? "Starting..." : "Enable Audio",
    title: "Share system or tab audio with viewer",
    disabled: audioRequestBusy,
    stops: false,
  };
}

export function hostControlButton(allowControl: boolean): ButtonModel & { revokes: boolean } {
  return allowControl
    ? {
        text: "Revoke Control",
        title: "Immediately block remote mouse & keyboard control",
        disabled: false,
        revokes: true,
      }
    : {
        text: "Allow Control",
        title: "Allow viewer to control your mouse & keyboard",
        disabled: false,
        revokes: false,
      };
}

export function muteButton(userMuted: boolean, autoplayBlocked: boolean): ButtonModel {
  const silent = userMuted || autoplayBlocked;
  return {
    text: silent ? "Unmute" : "Mute",
    title: silent ? "Unmute remote audio" : "Mute remote audio",
    disabled: false,
  };
}

export function callButton(callState: CallState, connectionState: SessionStats["connectionState"]): ButtonModel {
  return {
    text: "Call",
    title:
      callState !== "idle"
        ? "Call already in progress"
        : "Start an opt-in Audio or Video Call (mic/camera stay off until accepted)",
    disabled: callState !== "idle" || connectionState !== "connected",
  };
}

export function displayOptionText(display: DisplayInfo): string {
  return display.is_primary ? `Display ${display.index + 1} (Primary)` : `Display ${display.index + 1}`;
}

export function hostContentAudioText(
  permissions: SessionPermissions,
  localAudioActive: boolean,
  hasLocalAudioTrack: boolean,
): string {
  if (hostAudioSending(permissions, localAudioActive)) return "Sharing (System / Tab)";
  return hasLocalAudioTrack ? "Paused (Muted)" : "Blocked";
}

/** The viewer's note under the toolbar: a text about a permission goes once it is in effect. */
export function requestStatusNote(
  permissions: SessionPermissions,
  contentAudible: boolean,
  controlState: PermissionRequestState,
  audioState: PermissionRequestState,
): string | null {
  if (!permissions.allow_control && controlState.lastStatusText) return controlState.lastStatusText;
  if (!contentAudible && audioState.lastStatusText) return audioState.lastStatusText;
  return null;
}

/** The clock must tick while a cooldown runs or the own recording counts up. */
export function countdownActive(nowMs: number, isRecording: boolean, cooldownsUntilMs: readonly number[]): boolean {
  return isRecording || cooldownsUntilMs.some((until) => until > nowMs);
}

/** Opening one drawer closes the others; opening the open one closes it. */
export function drawerToggle(open: DrawerName | null, drawer: DrawerName): DrawerName | null {
  return open === drawer ? null : drawer;
}
