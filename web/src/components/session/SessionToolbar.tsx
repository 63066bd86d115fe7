// The session toolbar. Renders what it is given; every action goes back to
// the session screen or the controller through the on… operations.

import {
  Circle,
  Clipboard,
  EyeOff,
  FolderUp,
  Headphones,
  Keyboard,
  Maximize,
  MessageSquare,
  Minimize,
  Monitor,
  MousePointer2,
  Pencil,
  Phone,
  PhoneOff,
  Pin,
  PinOff,
  ShieldCheck,
  Video,
  Volume2,
  VolumeX,
} from "lucide-react";
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";
import type { DisplayInfo, SessionPermissions, SessionRole, SessionStats } from "../../shared/types";
import type { QualityPreset } from "../../app/features/featureMessages";
import { KEYBOARD_MODE_OPTIONS, type KeyboardMode } from "../../app/remoteView/keyboardInput";
import { formatDeskId } from "../../shared/deskId";
import type { CallState } from "../../app/calls";
import type { PermissionRequestState } from "../../app/permissionEscalation";
import {
  callButton,
  chatButtonText,
  displayOptionText,
  hostAudioButton,
  hostControlButton,
  metricsText,
  muteButton,
  recordingPillText,
  requestButton,
  roleBadgeText,
  type DrawerName,
} from "./toolbarModel";

export const QUALITY_OPTIONS: ReadonlyArray<{ value: QualityPreset; label: string }> = [
  { value: "auto", label: "Auto" },
  { value: "best", label: "Best" },
  { value: "balanced", label: "Balanced" },
  { value: "low_bandwidth", label: "Low BW" },
];

/** Who and what the session is. */
export interface ToolbarSession {
  role: SessionRole;
  peerId: string;
  permissions: SessionPermissions;
  stats: SessionStats;
  /** The countdown clock's time, for cooldowns and the recording pill. */
  nowMs: number;
}

/** Where the toolbar sits and how it shows. */
export interface ToolbarLayout {
  className: string;
  overlayMode: boolean;
  pinned: boolean;
  fullscreen: boolean;
  onToggleFullscreen(): void;
  onTogglePin(): void;
  onHide(): void;
  onPointerOverChange(over: boolean): void;
}

/** The viewer's content audio controls. */
export interface ToolbarContentAudio {
  audible: boolean;
  userMuted: boolean;
  autoplayBlocked: boolean;
  volume: number;
  onMuteClick(): void;
  onVolumeChange(volume: number): void;
  onSliderHold(): void;
}

/** The viewer's permission requests and the host's permission switches. */
export interface ToolbarPermissionControls {
  audioRequestState: PermissionRequestState;
  controlRequestState: PermissionRequestState;
  audioRequestBusy: boolean;
  localAudioActive: boolean;
  localViewOnly: boolean;
  onRequestAudio(): void;
  onRequestControl(): void;
  onHostAllowAudio(): void;
  onHostStopAudio(): void;
  onHostAllowControl(): void;
  onHostRevokeControl(): void;
  onToggleViewOnly(): void;
  keyboardMode: KeyboardMode;
  onKeyboardModeChange(mode: KeyboardMode): void;
}

/** Quality, displays and recording. */
export interface ToolbarFeatures {
  qualityPreset: QualityPreset;
  displays: readonly DisplayInfo[];
  activeDisplayIndex: number;
  onQualityChange(preset: QualityPreset): void;
  onSwitchMonitor(index: number): void;
  isRecording: boolean;
  recordingStartedAtMs: number | null;
  peerRecording: boolean;
  onToggleRecording(): void;
}

export interface ToolbarCall {
  callState: CallState;
  menuOpen: boolean;
  onToggleMenu(): void;
  onStartAudioCall(): void;
  onStartVideoCall(): void;
}

/** The drawers and the drawing tool. */
export interface ToolbarDrawers {
  openDrawer: DrawerName | null;
  unreadChat: number;
  onToggleDrawer(drawer: DrawerName): void;
  drawingOn: boolean;
  onToggleDrawing(): void;
}

export interface SessionToolbarProps {
  session: ToolbarSession;
  layout: ToolbarLayout;
  contentAudio: ToolbarContentAudio;
  permissionControls: ToolbarPermissionControls;
  features: ToolbarFeatures;
  call: ToolbarCall;
  drawers: ToolbarDrawers;
  onDisconnect(): void;
}

/** Pointer and wheel activity on the toolbar must not reach the picture below it. */
const stopPointer = (event: ReactPointerEvent | { stopPropagation(): void }) => event.stopPropagation();

function activeClass(active: boolean): string {
  return active ? "btn btn-sm btn-active" : "btn btn-sm btn-secondary";
}

export function SessionToolbar(props: SessionToolbarProps) {
  const { session, layout, contentAudio, permissionControls: controls, features, call, drawers } = props;
  const { role, permissions } = session;
  const viewer = role === "viewer";
  const barRef = useRef<HTMLDivElement | null>(null);

  // React's wheel listener cannot stop the event before the stage's own native listener sees it.
  useEffect(() => {
    const bar = barRef.current;
    if (!bar) return;
    const onWheel = (event: WheelEvent) => event.stopPropagation();
    bar.addEventListener("wheel", onWheel);
    return () => bar.removeEventListener("wheel", onWheel);
  }, []);

  const rec = recordingPillText(
    features.isRecording,
    features.recordingStartedAtMs,
    features.peerRecording,
    session.nowMs,
  );
  const audioRequest = requestButton("audio", controls.audioRequestState, session.nowMs);
  const controlRequest = requestButton("control", controls.controlRequestState, session.nowMs);
  const hostAudio = hostAudioButton(permissions.allow_audio && controls.localAudioActive, controls.audioRequestBusy);
  const hostControl = hostControlButton(permissions.allow_control);
  const mute = muteButton(contentAudio.userMuted, contentAudio.autoplayBlocked);
  const callModel = callButton(call.callState, session.stats.connectionState);
  const callBusy = call.callState !== "idle";

  return (
    <div
      ref={barRef}
      className={layout.className}
      onPointerDown={stopPointer}
      onPointerUp={stopPointer}
      onPointerMove={stopPointer}
      onPointerEnter={(event) => event.pointerType === "mouse" && layout.onPointerOverChange(true)}
      onPointerLeave={(event) => event.pointerType === "mouse" && layout.onPointerOverChange(false)}
    >
      <div className="session-bar-left">
        <span className={`role-badge ${viewer ? "role-viewer" : "role-host"}`}>
          {viewer ? <Monitor size={14} /> : <ShieldCheck size={14} />}
          {roleBadgeText(role)}
        </span>
        <span className="session-peer">Peer: {formatDeskId(session.peerId)}</span>
        <span className="session-metric">{metricsText(session.stats)}</span>
        {rec !== null && (
          <span className="rec-pill" role="status" aria-live="polite">
            {rec}
          </span>
        )}
        {viewer && permissions.allow_control && (
          <span
            className="toolbar-display-wrap"
            title="Keys by their place on the keyboard, or the characters your layout types"
          >
            <Keyboard size={14} />
            <select
              className="toolbar-select"
              aria-label="Keyboard mode"
              value={controls.keyboardMode}
              onChange={(event) => controls.onKeyboardModeChange(event.currentTarget.value as KeyboardMode)}
            >
              {KEYBOARD_MODE_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </span>
        )}
      </div>

      <div className="session-bar-actions">
        {viewer && contentAudio.audible && (
          <div className="volume-control">
            <button
              type="button"
              className="btn btn-sm btn-secondary"
              title={mute.title}
              onClick={contentAudio.onMuteClick}
            >
              {mute.text === "Mute" ? <Volume2 size={14} /> : <VolumeX size={14} />}
              {mute.text}
            </button>
            <input
              className="volume-slider"
              type="range"
              min={0}
              max={1}
              step={0.05}
              aria-label="Remote audio volume"
              value={contentAudio.userMuted ? 0 : contentAudio.volume}
              onChange={(event) => contentAudio.onVolumeChange(Number(event.currentTarget.value))}
              onPointerDown={contentAudio.onSliderHold}
            />
          </div>
        )}
        {viewer && !contentAudio.audible && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title={audioRequest.title}
            disabled={audioRequest.disabled}
            onClick={controls.onRequestAudio}
          >
            <Headphones size={14} />
            {audioRequest.text}
          </button>
        )}
        {!viewer && (
          <button
            type="button"
            className={hostAudio.stops ? "btn btn-sm btn-active" : "btn btn-sm btn-secondary"}
            title={hostAudio.title}
            disabled={hostAudio.disabled}
            onClick={hostAudio.stops ? controls.onHostStopAudio : controls.onHostAllowAudio}
          >
            {hostAudio.stops ? <VolumeX size={14} /> : <Volume2 size={14} />}
            {hostAudio.text}
          </button>
        )}
        {!viewer && (
          <button
            type="button"
            className={hostControl.revokes ? "btn btn-sm btn-danger" : "btn btn-sm btn-secondary"}
            title={hostControl.title}
            onClick={hostControl.revokes ? controls.onHostRevokeControl : controls.onHostAllowControl}
          >
            <MousePointer2 size={14} />
            {hostControl.text}
          </button>
        )}
        {viewer && !permissions.allow_control && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title={controlRequest.title}
            disabled={controlRequest.disabled}
            onClick={controls.onRequestControl}
          >
            <MousePointer2 size={14} />
            {controlRequest.text}
          </button>
        )}
        {viewer && permissions.allow_control && (
          <button
            type="button"
            className={activeClass(!controls.localViewOnly)}
            title="Toggle local View-Only mode"
            aria-pressed={controls.localViewOnly}
            onClick={controls.onToggleViewOnly}
          >
            <MousePointer2 size={14} />
            {controls.localViewOnly ? "View Only" : "Control Active"}
          </button>
        )}
        {viewer && (
          <button type="button" className="btn btn-sm btn-secondary" onClick={layout.onToggleFullscreen}>
            {layout.fullscreen ? <Minimize size={14} /> : <Maximize size={14} />}
            {layout.fullscreen ? "Exit Fullscreen" : "Fullscreen"}
          </button>
        )}
        <select
          className="toolbar-select"
          aria-label="Stream quality preset"
          title="Stream quality preset"
          value={features.qualityPreset}
          onChange={(event) => features.onQualityChange(event.currentTarget.value as QualityPreset)}
        >
          {QUALITY_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        {features.displays.length > 1 && (
          <span className="toolbar-display-wrap" title="Switch shared monitor">
            <Monitor size={14} />
            <select
              className="toolbar-select"
              aria-label="Select host display"
              value={features.activeDisplayIndex}
              onChange={(event) => features.onSwitchMonitor(Number(event.currentTarget.value))}
            >
              {features.displays.map((display) => (
                <option key={display.index} value={display.index}>
                  {displayOptionText(display)}
                </option>
              ))}
            </select>
          </span>
        )}
        <span className="call-menu-wrap">
          <button
            type="button"
            className={activeClass(callBusy || call.menuOpen)}
            title={callModel.title}
            disabled={callModel.disabled}
            aria-haspopup="menu"
            aria-expanded={call.menuOpen && !callBusy}
            onClick={call.onToggleMenu}
          >
            <Phone size={14} />
            {callModel.text}
          </button>
          {call.menuOpen && !callBusy && (
            <div className="call-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                className="btn btn-sm btn-secondary"
                onClick={call.onStartAudioCall}
              >
                <Phone size={14} />
                Audio Call
              </button>
              <button
                type="button"
                role="menuitem"
                className="btn btn-sm btn-secondary"
                onClick={call.onStartVideoCall}
              >
                <Video size={14} />
                Video Call (PiP)
              </button>
            </div>
          )}
        </span>
        <button
          type="button"
          className={activeClass(drawers.openDrawer === "files")}
          title="Chunked file transfer"
          onClick={() => drawers.onToggleDrawer("files")}
        >
          <FolderUp size={14} />
          Files
        </button>
        {viewer && (
          <button
            type="button"
            className={activeClass(drawers.drawingOn)}
            title="Toggle temporary whiteboard annotations"
            aria-pressed={drawers.drawingOn}
            onClick={drawers.onToggleDrawing}
          >
            <Pencil size={14} />
            Draw
          </button>
        )}
        <button
          type="button"
          className={features.isRecording ? "btn btn-sm btn-rec-active" : "btn btn-sm btn-secondary"}
          title={features.isRecording ? "Stop recording & save WebM" : "Record session locally to WebM"}
          onClick={features.onToggleRecording}
        >
          <Circle size={14} />
          {features.isRecording ? "Stop Rec" : "Rec"}
        </button>
        <button
          type="button"
          className={activeClass(drawers.openDrawer === "clipboard")}
          title="Clipboard sync"
          onClick={() => drawers.onToggleDrawer("clipboard")}
        >
          <Clipboard size={14} />
          Clip
        </button>
        <button
          type="button"
          className={activeClass(drawers.openDrawer === "chat")}
          title="Session chat"
          onClick={() => drawers.onToggleDrawer("chat")}
        >
          <MessageSquare size={14} />
          {chatButtonText(drawers.unreadChat)}
        </button>
        {viewer && layout.overlayMode && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title={layout.pinned ? "Unpin toolbar so it auto-hides" : "Pin toolbar so it stays visible"}
            onClick={layout.onTogglePin}
          >
            {layout.pinned ? <PinOff size={14} /> : <Pin size={14} />}
            {layout.pinned ? "Unpin" : "Pin"}
          </button>
        )}
        {viewer && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title="Hide toolbar (tap top pill or move mouse to top edge to reveal)"
            onClick={layout.onHide}
          >
            <EyeOff size={14} />
            Hide
          </button>
        )}
        <button type="button" className="btn btn-sm btn-danger" onClick={props.onDisconnect}>
          <PhoneOff size={14} />
          Disconnect
        </button>
      </div>
    </div>
  );
}
