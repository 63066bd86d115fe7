// The session toolbar. Renders what it is given; every action goes back to
// the session screen or the controller through the on… operations.

import {
  Circle,
  Clipboard,
  EyeOff,
  FolderUp,
  Headphones,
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

export interface SessionToolbarProps {
  className: string;
  role: SessionRole;
  peerId: string;
  permissions: SessionPermissions;
  stats: SessionStats;
  nowMs: number;
  overlayMode: boolean;
  pinned: boolean;
  fullscreen: boolean;

  // Content audio (viewer).
  contentAudible: boolean;
  userMuted: boolean;
  autoplayBlocked: boolean;
  volume: number;
  onMuteClick(): void;
  onVolumeChange(volume: number): void;
  onSliderHold(): void;

  // Permissions.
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

  // Features.
  qualityPreset: QualityPreset;
  displays: readonly DisplayInfo[];
  activeDisplayIndex: number;
  onQualityChange(preset: QualityPreset): void;
  onSwitchMonitor(index: number): void;
  isRecording: boolean;
  recordingStartedAtMs: number | null;
  peerRecording: boolean;
  onToggleRecording(): void;

  // Calls.
  callState: CallState;
  callMenuOpen: boolean;
  onToggleCallMenu(): void;
  onStartAudioCall(): void;
  onStartVideoCall(): void;

  // Drawers and local display state.
  openDrawer: DrawerName | null;
  unreadChat: number;
  onToggleDrawer(drawer: DrawerName): void;
  drawingOn: boolean;
  onToggleDrawing(): void;
  onToggleFullscreen(): void;
  onTogglePin(): void;
  onHide(): void;
  onPointerOverChange(over: boolean): void;
  onDisconnect(): void;
}

/** Pointer and wheel activity on the toolbar must not reach the picture below it. */
const stopPointer = (event: ReactPointerEvent | { stopPropagation(): void }) => event.stopPropagation();

function activeClass(active: boolean): string {
  return active ? "btn btn-sm btn-active" : "btn btn-sm btn-secondary";
}

export function SessionToolbar(props: SessionToolbarProps) {
  const { role, permissions } = props;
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

  const rec = recordingPillText(props.isRecording, props.recordingStartedAtMs, props.peerRecording, props.nowMs);
  const audioRequest = requestButton("audio", props.audioRequestState, props.nowMs);
  const controlRequest = requestButton("control", props.controlRequestState, props.nowMs);
  const hostAudio = hostAudioButton(permissions.allow_audio && props.localAudioActive, props.audioRequestBusy);
  const hostControl = hostControlButton(permissions.allow_control);
  const mute = muteButton(props.userMuted, props.autoplayBlocked);
  const call = callButton(props.callState, props.stats.connectionState);
  const callBusy = props.callState !== "idle";

  return (
    <div
      ref={barRef}
      className={props.className}
      onPointerDown={stopPointer}
      onPointerUp={stopPointer}
      onPointerMove={stopPointer}
      onPointerEnter={(event) => event.pointerType === "mouse" && props.onPointerOverChange(true)}
      onPointerLeave={(event) => event.pointerType === "mouse" && props.onPointerOverChange(false)}
    >
      <div className="session-bar-left">
        <span className={`role-badge ${viewer ? "role-viewer" : "role-host"}`}>
          {viewer ? <Monitor size={14} /> : <ShieldCheck size={14} />}
          {roleBadgeText(role)}
        </span>
        <span className="session-peer">Peer: {formatDeskId(props.peerId)}</span>
        <span className="session-metric">{metricsText(props.stats)}</span>
        {rec !== null && (
          <span className="rec-pill" role="status" aria-live="polite">
            {rec}
          </span>
        )}
      </div>

      <div className="session-bar-actions">
        {viewer && props.contentAudible && (
          <div className="volume-control">
            <button type="button" className="btn btn-sm btn-secondary" title={mute.title} onClick={props.onMuteClick}>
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
              value={props.userMuted ? 0 : props.volume}
              onChange={(event) => props.onVolumeChange(Number(event.currentTarget.value))}
              onPointerDown={props.onSliderHold}
            />
          </div>
        )}
        {viewer && !props.contentAudible && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title={audioRequest.title}
            disabled={audioRequest.disabled}
            onClick={props.onRequestAudio}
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
            onClick={hostAudio.stops ? props.onHostStopAudio : props.onHostAllowAudio}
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
            onClick={hostControl.revokes ? props.onHostRevokeControl : props.onHostAllowControl}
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
            onClick={props.onRequestControl}
          >
            <MousePointer2 size={14} />
            {controlRequest.text}
          </button>
        )}
        {viewer && permissions.allow_control && (
          <button
            type="button"
            className={activeClass(!props.localViewOnly)}
            title="Toggle local View-Only mode"
            aria-pressed={props.localViewOnly}
            onClick={props.onToggleViewOnly}
          >
            <MousePointer2 size={14} />
            {props.localViewOnly ? "View Only" : "Control Active"}
          </button>
        )}
        {viewer && (
          <button type="button" className="btn btn-sm btn-secondary" onClick={props.onToggleFullscreen}>
            {props.fullscreen ? <Minimize size={14} /> : <Maximize size={14} />}
            {props.fullscreen ? "Exit Fullscreen" : "Fullscreen"}
          </button>
        )}
        <select
          className="toolbar-select"
          aria-label="Stream quality preset"
          title="Stream quality preset"
          value={props.qualityPreset}
          onChange={(event) => props.onQualityChange(event.currentTarget.value as QualityPreset)}
        >
          {QUALITY_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        {props.displays.length > 1 && (
          <span className="toolbar-display-wrap" title="Switch shared monitor">
            <Monitor size={14} />
            <select
              className="toolbar-select"
              aria-label="Select host display"
              value={props.activeDisplayIndex}
              onChange={(event) => props.onSwitchMonitor(Number(event.currentTarget.value))}
            >
              {props.displays.map((display) => (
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
            className={activeClass(callBusy || props.callMenuOpen)}
            title={call.title}
            disabled={call.disabled}
            aria-haspopup="menu"
            aria-expanded={props.callMenuOpen && !callBusy}
            onClick={props.onToggleCallMenu}
          >
            <Phone size={14} />
            {call.text}
          </button>
          {props.callMenuOpen && !callBusy && (
            <div className="call-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                className="btn btn-sm btn-secondary"
                onClick={props.onStartAudioCall}
              >
                <Phone size={14} />
                Audio Call
              </button>
              <button
                type="button"
                role="menuitem"
                className="btn btn-sm btn-secondary"
                onClick={props.onStartVideoCall}
              >
                <Video size={14} />
                Video Call (PiP)
              </button>
            </div>
          )}
        </span>
        <button
          type="button"
          className={activeClass(props.openDrawer === "files")}
          title="Chunked file transfer"
          onClick={() => props.onToggleDrawer("files")}
        >
          <FolderUp size={14} />
          Files
        </button>
        {viewer && (
          <button
            type="button"
            className={activeClass(props.drawingOn)}
            title="Toggle temporary whiteboard annotations"
            aria-pressed={props.drawingOn}
            onClick={props.onToggleDrawing}
          >
            <Pencil size={14} />
            Draw
          </button>
        )}
        <button
          type="button"
          className={props.isRecording ? "btn btn-sm btn-rec-active" : "btn btn-sm btn-secondary"}
          title={props.isRecording ? "Stop recording & save WebM" : "Record session locally to WebM"}
          onClick={props.onToggleRecording}
        >
          <Circle size={14} />
          {props.isRecording ? "Stop Rec" : "Rec"}
        </button>
        <button
          type="button"
          className={activeClass(props.openDrawer === "clipboard")}
          title="Clipboard sync"
          onClick={() => props.onToggleDrawer("clipboard")}
        >
          <Clipboard size={14} />
          Clip
        </button>
        <button
          type="button"
          className={activeClass(props.openDrawer === "chat")}
          title="Session chat"
          onClick={() => props.onToggleDrawer("chat")}
        >
          <MessageSquare size={14} />
          {chatButtonText(props.unreadChat)}
        </button>
        {viewer && props.overlayMode && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title={props.pinned ? "Unpin toolbar so it auto-hides" : "Pin toolbar so it stays visible"}
            onClick={props.onTogglePin}
          >
            {props.pinned ? <PinOff size={14} /> : <Pin size={14} />}
            {props.pinned ? "Unpin" : "Pin"}
          </button>
        )}
        {viewer && (
          <button
            type="button"
            className="btn btn-sm btn-secondary"
            title="Hide toolbar (tap top pill or move mouse to top edge to reveal)"
            onClick={props.onHide}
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
