import { describe, expect, it } from "vitest";
import { INITIAL_STATS, NO_PERMISSIONS } from "../../shared/types";
import { PERMISSION_REQUEST_STATE_INITIAL } from "../../app/permissionEscalation";
import {
  callButton,
  chatButtonText,
  cooldownSecondsLeft,
  countdownActive,
  displayOptionText,
  drawerToggle,
  formatClock,
  hostAudioButton,
  hostContentAudioText,
  hostControlButton,
  metricsText,
  muteButton,
  peerLabel,
  recordingPillText,
  requestButton,
  requestStatusNote,
  toolbarClassName,
  toolbarDerive,
  unreadChatCount,
  type ToolbarViewState,
} from "./toolbarModel";

const viewerStart: ToolbarViewState = {
  role: "viewer",
  fullscreen: false,
  pinnedInWindow: true,
  pinnedInFullscreen: false,
  toolbarVisible: true,
  pointerOverToolbar: false,
  sliderHeld: false,
  contentAudible: false,
  autoplayBlocked: false,
};

describe("toolbarDerive", () => {
  it.each<
    [string, Partial<ToolbarViewState>, { overlayMode: boolean; shown: boolean; held: boolean; forced: boolean }]
  >([
    ["viewer at the start: pinned above the frame", {}, { overlayMode: false, shown: true, held: true, forced: false }],
    [
      "viewer after Hide",
      { pinnedInWindow: false, toolbarVisible: false },
      { overlayMode: true, shown: false, held: false, forced: false },
    ],
    [
      "viewer revealed in window",
      { pinnedInWindow: false },
      { overlayMode: true, shown: true, held: false, forced: false },
    ],
    [
      "viewer in fullscreen, unpinned",
      { fullscreen: true },
      { overlayMode: true, shown: true, held: false, forced: false },
    ],
    [
      "viewer in fullscreen, hidden",
      { fullscreen: true, toolbarVisible: false },
      { overlayMode: true, shown: false, held: false, forced: false },
    ],
    [
      "viewer in fullscreen, pinned",
      { fullscreen: true, pinnedInFullscreen: true, toolbarVisible: false },
      { overlayMode: true, shown: true, held: true, forced: false },
    ],
    [
      "hovered",
      { pinnedInWindow: false, pointerOverToolbar: true },
      { overlayMode: true, shown: true, held: true, forced: false },
    ],
    [
      "slider held",
      { fullscreen: true, sliderHeld: true },
      { overlayMode: true, shown: true, held: true, forced: false },
    ],
    [
      "autoplay blocked while audible",
      { pinnedInWindow: false, toolbarVisible: false, contentAudible: true, autoplayBlocked: true },
      { overlayMode: true, shown: true, held: true, forced: true },
    ],
    [
      "autoplay blocked but not audible",
      { pinnedInWindow: false, toolbarVisible: false, autoplayBlocked: true },
      { overlayMode: true, shown: false, held: false, forced: false },
    ],
    [
      "host, never floating or hidden",
      { role: "host", pinnedInWindow: false, fullscreen: true, toolbarVisible: false },
      { overlayMode: false, shown: true, held: false, forced: false },
    ],
  ])("%s", (_label, patch, expected) => {
    expect(toolbarDerive({ ...viewerStart, ...patch })).toMatchObject(expected);
  });

  it.each<[Partial<ToolbarViewState>, string]>([
    [{}, "session-bar"],
    [{ pinnedInWindow: false }, "session-bar session-bar-overlay"],
    [{ pinnedInWindow: false, toolbarVisible: false }, "session-bar session-bar-overlay session-bar-hidden"],
  ])("classes for %o", (patch, expected) => {
    expect(toolbarClassName(toolbarDerive({ ...viewerStart, ...patch }))).toBe(expected);
  });
});

describe("texts", () => {
  it.each([
    ["host", "123456789", "Viewer 123 456 789"],
    ["viewer", "987654321", "Host 987 654 321"],
  ] as const)("peer label of the %s", (role, peerId, expected) => {
    expect(peerLabel(role, peerId)).toBe(expected);
  });

  it.each([
    [{ ...INITIAL_STATS, connectionState: "connected" as const, fps: 30, rttMs: 42 }, "connected · 30 FPS · 42 ms"],
    [{ ...INITIAL_STATS, connectionState: "connecting" as const, fps: 0, rttMs: null }, "connecting · 0 FPS"],
    [{ ...INITIAL_STATS, connectionState: "connected" as const, fps: 29.97, rttMs: 0.4 }, "connected · 30 FPS · 0 ms"],
  ])("metrics %o", (stats, expected) => {
    expect(metricsText(stats)).toBe(expected);
  });

  it.each([
    [0, "00:00"],
    [61, "01:01"],
    [75.9, "01:15"],
    [3725, "62:05"],
    [-3, "00:00"],
  ])("formatClock(%d) = %s", (seconds, expected) => {
    expect(formatClock(seconds)).toBe(expected);
  });

  it.each([
    [true, 1_000, false, 62_000, "REC · 01:01"],
    [true, 1_000, true, 1_500, "REC · 00:00"],
    [false, null, true, 0, "Peer Recording"],
    [false, null, false, 0, null],
  ])("recording pill own %s since %s, peer %s at %d → %s", (own, since, peer, now, expected) => {
    expect(recordingPillText(own, since, peer, now)).toBe(expected);
  });

  it.each([
    [false, 3, 0, 3, "Chat (3)"],
    [true, 3, 0, 0, "Chat"],
    [false, 3, 3, 0, "Chat"],
    [false, 2, 5, 0, "Chat"],
  ])("drawer open %s, %d messages, %d seen → %d unread", (open, count, seen, unread, text) => {
    expect(unreadChatCount(open, count, seen)).toBe(unread);
    expect(chatButtonText(unreadChatCount(open, count, seen))).toBe(text);
  });

  it.each([
    [{ index: 0, is_primary: true }, "Display 1 (Primary)"],
    [{ index: 1, is_primary: false }, "Display 2"],
  ])("display option %o", (display, expected) => {
    expect(displayOptionText({ name: "", width: 1, height: 1, left: 0, top: 0, ...display })).toBe(expected);
  });

  it.each([
    [false, false, "Mute", "Mute remote audio"],
    [true, false, "Unmute", "Unmute remote audio"],
    [false, true, "Unmute", "Unmute remote audio"],
  ])("mute button muted %s blocked %s", (muted, blocked, text, title) => {
    expect(muteButton(muted, blocked)).toMatchObject({ text, title });
  });

  it.each([
    ["idle", "new", true, "Start an opt-in Audio or Video Call (mic/camera stay off until accepted)"],
    ["idle", "connecting", true, "Start an opt-in Audio or Video Call (mic/camera stay off until accepted)"],
    ["idle", "connected", false, "Start an opt-in Audio or Video Call (mic/camera stay off until accepted)"],
    ["active", "connected", true, "Call already in progress"],
    ["ringing_in", "connected", true, "Call already in progress"],
  ] as const)("call button in %s, %s: disabled %s", (callState, connection, disabled, title) => {
    expect(callButton(callState, connection)).toMatchObject({ disabled, title });
  });
});

describe("permission buttons", () => {
  const now = 100_000;
  it.each([
    ["ready", {}, "Request Audio", "Request Control", false],
    ["waiting", { pending: true, cooldownUntilMs: now + 30_000 }, "Waiting…", "Waiting…", true],
    ["cooling down", { cooldownUntilMs: now + 9_001 }, "Request Audio (10s)", "Request Control (10s)", true],
    ["cooldown just over", { cooldownUntilMs: now }, "Request Audio", "Request Control", false],
    ["declined for good", { permanentlyDeclined: true, pending: true }, "Audio Declined", "Control Declined", true],
  ])("%s", (_label, patch, audioText, controlText, disabled) => {
    const state = { ...PERMISSION_REQUEST_STATE_INITIAL, ...patch };
    expect(requestButton("audio", state, now)).toMatchObject({ text: audioText, disabled });
    expect(requestButton("control", state, now)).toMatchObject({ text: controlText, disabled });
  });

  it("gives each request button its title", () => {
    expect(requestButton("audio", PERMISSION_REQUEST_STATE_INITIAL, 0).title).toBe(
      "Request to hear the host's shared content audio",
    );
    expect(requestButton("control", PERMISSION_REQUEST_STATE_INITIAL, 0).title).toBe(
      "Request mouse & keyboard control from the host",
    );
  });

  it.each([
    [0, 0, 0],
    [1_001, 0, 2],
    [500, 1_000, 0],
  ])("cooldown until %d at %d leaves %d s", (until, at, seconds) => {
    expect(cooldownSecondsLeft(until, at)).toBe(seconds);
  });

  it.each([
    [true, false, "Mute / Stop Audio", false],
    [false, false, "Enable Audio", false],
    [false, true, "Starting...", true],
  ])("host audio button sending %s busy %s", (sending, busy, text, disabled) => {
    expect(hostAudioButton(sending, busy)).toMatchObject({ text, disabled });
  });

  it.each([
    [true, "Revoke Control", "Immediately block remote mouse & keyboard control"],
    [false, "Allow Control", "Allow viewer to control your mouse & keyboard"],
  ])("host control button with control %s", (allowed, text, title) => {
    expect(hostControlButton(allowed)).toMatchObject({ text, title });
  });

  it.each([
    [{ allow_audio: true }, true, true, "Sharing (System / Tab)"],
    [{ allow_audio: true }, false, true, "Paused (Muted)"],
    [{ allow_audio: false }, true, true, "Paused (Muted)"],
    [{ allow_audio: false }, false, false, "Blocked"],
  ])("host card content audio %o active %s track %s", (patch, active, track, expected) => {
    expect(hostContentAudioText({ ...NO_PERMISSIONS, ...patch }, active, track)).toBe(expected);
  });

  it.each([
    [
      "control text while control is missing",
      {},
      false,
      "Host revoked remote control.",
      "Host muted content audio.",
      "Host revoked remote control.",
    ],
    [
      "audio text once control is granted",
      { allow_control: true },
      false,
      "Remote control enabled by host.",
      "Host muted content audio.",
      "Host muted content audio.",
    ],
    ["audio text when no control text", {}, false, null, "Waiting for host approval…", "Waiting for host approval…"],
    ["nothing once both are in effect", { allow_control: true, allow_audio: true }, true, "x", "y", null],
  ])("status note: %s", (_label, patch, audible, controlText, audioText, expected) => {
    const control = { ...PERMISSION_REQUEST_STATE_INITIAL, lastStatusText: controlText };
    const audio = { ...PERMISSION_REQUEST_STATE_INITIAL, lastStatusText: audioText };
    expect(requestStatusNote({ ...NO_PERMISSIONS, ...patch }, audible, control, audio)).toBe(expected);
  });
});

describe("small rules", () => {
  it.each([
    [null, "chat", "chat"],
    ["chat", "chat", null],
    ["files", "clipboard", "clipboard"],
  ] as const)("drawer %s toggled with %s → %s", (open, drawer, expected) => {
    expect(drawerToggle(open, drawer)).toBe(expected);
  });

  it.each([
    [false, [0, 0], false],
    [true, [0, 0], true],
    [false, [1_500, 0], true],
    [false, [1_000], false],
  ])("countdown recording %s cooldowns %o at 1000 → %s", (recording, cooldowns, expected) => {
    expect(countdownActive(1_000, recording, cooldowns)).toBe(expected);
  });
});
