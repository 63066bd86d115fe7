// The session screen for both roles: the toolbar, the viewer's video stage or
// the host's summary card, and the places of the call panel, webcam window,
// drawers, drawing overlay and host prompts. It keeps only display state; the
// session's values and operations come from the controller.

import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { CallState } from "../../app/calls";
import type { AnnotationStroke, ChatMessage, QualityPreset } from "../../app/features/featureMessages";
import type { PendingAudioRequest, PermissionRequestState } from "../../app/permissionEscalation";
import { contentAudioAudible } from "../../app/remoteView/contentAudio";
import { pageStorage } from "../../app/addressBook";
import { loadKeyboardMode, saveKeyboardMode, type KeyboardMode } from "../../app/remoteView/keyboardInput";
import type { CallType } from "../../session/controlProtocol";
import type { DisplayInfo, InputEvent, SessionPermissions, SessionRole, SessionStats } from "../../shared/types";
import { HostCard } from "./HostCard";
import { HostPermissionPrompts } from "./HostPermissionPrompts";
import { useCallVoice } from "./hooks/useCallVoice";
import { useContentAudio } from "./hooks/useContentAudio";
import { useCountdownClock } from "./hooks/useCountdownClock";
import { useFullscreen } from "./hooks/useFullscreen";
import { useToolbarAutoHide } from "./hooks/useToolbarAutoHide";
import { RemoteStage } from "./RemoteStage";
import { SessionToolbar } from "./SessionToolbar";
import {
  drawerToggle,
  peerLabel as peerLabelFrom,
  requestStatusNote,
  toolbarClassName,
  unreadChatCount,
  type DrawerName,
} from "./toolbarModel";

/** What the drawer slots receive; their other values come from the controller directly. */
export interface DrawerSlotProps {
  open: boolean;
  onClose(): void;
}

export interface AnnotationSlotProps {
  drawingOn: boolean;
  strokes: readonly AnnotationStroke[];
  /** The stage's video element: strokes lie on its picture. */
  videoRef: RefObject<HTMLVideoElement | null>;
  onAddAnnotationStroke(stroke: AnnotationStroke): void;
  onClearAnnotations(): void;
  /** Turns drawing off. */
  onDone(): void;
}

/**
 * Contents of the places the session screen keeps for the call panel, the
 * webcam window, the drawers and the drawing overlay. The screen decides
 * where and when they show; the caller builds them.
 */
export interface SessionViewSlots {
  callPanel(props: { peerLabel: string }): ReactNode;
  webcamPip(props: { peerLabel: string; cameraToggleAvailable: boolean }): ReactNode;
  chatDrawer(props: DrawerSlotProps): ReactNode;
  clipboardDrawer(props: DrawerSlotProps & { allowed: boolean }): ReactNode;
  filesDrawer(props: DrawerSlotProps & { allowed: boolean; isViewer: boolean }): ReactNode;
  annotationOverlay(props: AnnotationSlotProps): ReactNode;
}

export interface SessionViewProps {
  role: SessionRole;
  peerId: string;
  permissions: SessionPermissions;
  remoteStream: MediaStream | null;
  hasRemoteAudio: boolean;
  hasLocalAudioTrack: boolean;
  localAudioActive: boolean;
  stats: SessionStats;

  qualityPreset: QualityPreset;
  displays: readonly DisplayInfo[];
  activeDisplayIndex: number;
  chatMessages: readonly ChatMessage[];
  annotationStrokes: readonly AnnotationStroke[];
  isRecording: boolean;
  recordingStartedAtMs: number | null;
  peerRecording: boolean;

  audioRequestState: PermissionRequestState;
  controlRequestState: PermissionRequestState;
  audioRequestBusy: boolean;
  /** Host prompts: open while the matching request waits for an answer. */
  pendingAudioRequest: PendingAudioRequest | null;
  pendingControlRequestId: string | null;
  pendingFileRequestId: string | null;

  callState: CallState;
  callType: CallType;
  remoteVoiceStream: MediaStream | null;

  onInputEvent(event: InputEvent): void;
  onDisconnect(): void;
  onSwitchMonitor(index: number): void;
  onQualityChange(preset: QualityPreset): void;
  onToggleRecording(): void;
  onAddAnnotationStroke(stroke: AnnotationStroke): void;
  onClearAnnotations(): void;

  onRequestAudio(): void;
  onRequestControl(): void;
  onHostAllowAudio(): void;
  onHostDeclineAudio(): void;
  onHostStopAudio(): void;
  onHostAllowControl(): void;
  onHostRevokeControl(): void;
  onHostDeclineControl(): void;
  onHostAllowFileTransfer(): void;
  onHostDeclineFileTransfer(): void;
  onStartAudioCall(): void;
  onStartVideoCall(): void;

  /** What fills the call, webcam, drawer and drawing places. */
  slots: SessionViewSlots;
}

export function SessionView(props: SessionViewProps) {
  const { role, permissions, slots } = props;
  const viewer = role === "viewer";

  const shellRef = useRef<HTMLDivElement | null>(null);
  const frameRef = useRef<HTMLDivElement | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const voiceRef = useRef<HTMLAudioElement | null>(null);

  const [callMenuOpen, setCallMenuOpen] = useState(false);
  const [openDrawer, setOpenDrawer] = useState<DrawerName | null>(null);
  const [drawingOn, setDrawingOn] = useState(false);
  const [chatSeen, setChatSeen] = useState(0);

  // The local view-only flag follows the opposite of allow_control whenever that changes.
  const [localViewOnly, setLocalViewOnly] = useState(!permissions.allow_control);
  const [keyboardMode, setKeyboardMode] = useState<KeyboardMode>(() => loadKeyboardMode(pageStorage()));
  const chooseKeyboardMode = (mode: KeyboardMode) => {
    setKeyboardMode(mode);
    saveKeyboardMode(mode, pageStorage());
  };
  const [viewOnlyFor, setViewOnlyFor] = useState(permissions.allow_control);
  if (viewOnlyFor !== permissions.allow_control) {
    setViewOnlyFor(permissions.allow_control);
    setLocalViewOnly(!permissions.allow_control);
  }

  const contentAudible = contentAudioAudible(role, permissions, props.hasRemoteAudio);
  const audio = useContentAudio(videoRef, viewer, props.remoteStream, contentAudible);
  const callActive = props.callState === "active";
  const voice = useCallVoice(voiceRef, props.remoteVoiceStream, callActive);
  const { fullscreen, toggleFullscreen } = useFullscreen(shellRef);
  const autoHide = useToolbarAutoHide(frameRef, {
    role,
    fullscreen,
    contentAudible,
    autoplayBlocked: audio.autoplayBlocked,
  });
  const { derived } = autoHide;
  const nowMs = useCountdownClock(props.isRecording, [
    props.audioRequestState.cooldownUntilMs,
    props.controlRequestState.cooldownUntilMs,
  ]);

  // Pull-to-refresh and scroll chaining would fight the stage's gestures.
  useEffect(() => {
    const root = document.documentElement.style;
    const body = document.body.style;
    const earlier = [root.overscrollBehavior, body.overscrollBehavior];
    root.overscrollBehavior = "none";
    body.overscrollBehavior = "none";
    return () => {
      root.overscrollBehavior = earlier[0];
      body.overscrollBehavior = earlier[1];
    };
  }, []);

  const chatOpen = openDrawer === "chat";
  const chatCount = props.chatMessages.length;
  useEffect(() => {
    if (chatOpen) setChatSeen(chatCount);
  }, [chatOpen, chatCount]);
  const unreadChat = unreadChatCount(chatOpen, chatCount, chatSeen);

  // --- composition --------------------------------------------------------

  const peerLabel = peerLabelFrom(role, props.peerId);
  const closeDrawer = () => setOpenDrawer(null);
  const statusNote = viewer
    ? requestStatusNote(permissions, contentAudible, props.controlRequestState, props.audioRequestState)
    : null;
  const unmuteBannerShown = viewer && audio.autoplayBlocked && contentAudible;

  const toolbar = (
    <SessionToolbar
      session={{ role, peerId: props.peerId, permissions, stats: props.stats, nowMs }}
      layout={{
        className: toolbarClassName(derived),
        overlayMode: derived.overlayMode,
        pinned: derived.pinned,
        fullscreen,
        onToggleFullscreen: toggleFullscreen,
        onTogglePin: autoHide.togglePin,
        onHide: autoHide.hide,
        onPointerOverChange: autoHide.onPointerOverChange,
      }}
      contentAudio={{
        audible: contentAudible,
        userMuted: audio.userMuted,
        autoplayBlocked: audio.autoplayBlocked,
        volume: audio.volume,
        onMuteClick: audio.onMuteClick,
        onVolumeChange: audio.onVolumeChange,
        onSliderHold: autoHide.onSliderHold,
      }}
      permissionControls={{
        audioRequestState: props.audioRequestState,
        controlRequestState: props.controlRequestState,
        audioRequestBusy: props.audioRequestBusy,
        localAudioActive: props.localAudioActive,
        localViewOnly,
        onRequestAudio: props.onRequestAudio,
        onRequestControl: props.onRequestControl,
        onHostAllowAudio: props.onHostAllowAudio,
        onHostStopAudio: props.onHostStopAudio,
        onHostAllowControl: props.onHostAllowControl,
        onHostRevokeControl: props.onHostRevokeControl,
        onToggleViewOnly: () => setLocalViewOnly((flag) => !flag),
        keyboardMode,
        onKeyboardModeChange: chooseKeyboardMode,
      }}
      features={{
        qualityPreset: props.qualityPreset,
        displays: props.displays,
        activeDisplayIndex: props.activeDisplayIndex,
        onQualityChange: props.onQualityChange,
        onSwitchMonitor: props.onSwitchMonitor,
        isRecording: props.isRecording,
        recordingStartedAtMs: props.recordingStartedAtMs,
        peerRecording: props.peerRecording,
        onToggleRecording: props.onToggleRecording,
      }}
      call={{
        callState: props.callState,
        menuOpen: callMenuOpen,
        onToggleMenu: () => setCallMenuOpen((open) => !open),
        onStartAudioCall: () => {
          setCallMenuOpen(false);
          props.onStartAudioCall();
        },
        onStartVideoCall: () => {
          setCallMenuOpen(false);
          props.onStartVideoCall();
        },
      }}
      drawers={{
        openDrawer,
        unreadChat,
        onToggleDrawer: (drawer) => setOpenDrawer((open) => drawerToggle(open, drawer)),
        drawingOn,
        onToggleDrawing: () => setDrawingOn((on) => !on),
      }}
      onDisconnect={props.onDisconnect}
    />
  );

  const unmuteBanner = (className: string) => (
    <button type="button" className={className} onClick={audio.unmuteAfterBlock}>
      Tap to unmute audio
    </button>
  );

  return (
    <div ref={shellRef} className={fullscreen ? "session-shell session-shell-fullscreen" : "session-shell"}>
      {!derived.overlayMode && toolbar}
      <audio ref={voiceRef} className="call-voice-audio" autoPlay playsInline hidden />
      {voice.blocked && callActive && (
        <button type="button" className="autoplay-banner" onClick={voice.enable}>
          Tap to enable call audio
        </button>
      )}
      {slots.callPanel({ peerLabel })}
      {slots.webcamPip({ peerLabel, cameraToggleAvailable: callActive && props.callType === "video" })}
      {slots.chatDrawer({ open: openDrawer === "chat", onClose: closeDrawer })}
      {slots.clipboardDrawer({
        open: openDrawer === "clipboard",
        onClose: closeDrawer,
        allowed: permissions.allow_clipboard,
      })}
      {slots.filesDrawer({
        open: openDrawer === "files",
        onClose: closeDrawer,
        allowed: permissions.allow_file_transfer,
        isViewer: viewer,
      })}
      {!viewer && (
        <HostPermissionPrompts
          filesPromptOpen={!!props.pendingFileRequestId}
          controlPromptOpen={!!props.pendingControlRequestId}
          audioPromptOpen={!!props.pendingAudioRequest}
          audioRequestBusy={props.audioRequestBusy}
          onHostAllowFileTransfer={props.onHostAllowFileTransfer}
          onHostDeclineFileTransfer={props.onHostDeclineFileTransfer}
          onHostAllowControl={props.onHostAllowControl}
          onHostDeclineControl={props.onHostDeclineControl}
          onHostAllowAudio={props.onHostAllowAudio}
          onHostDeclineAudio={props.onHostDeclineAudio}
        />
      )}
      {viewer && !fullscreen && unmuteBannerShown && unmuteBanner("autoplay-banner")}
      {viewer && !fullscreen && statusNote && <p className="audio-status-note">{statusNote}</p>}
      {viewer ? (
        <div
          ref={frameRef}
          className={fullscreen ? "session-viewer-frame session-viewer-frame-fs" : "session-viewer-frame"}
          onPointerMove={autoHide.onFramePointerMove}
        >
          {derived.overlayMode && toolbar}
          {derived.overlayMode && !derived.shown && (
            <button
              type="button"
              className="session-grab-pill"
              aria-label="Show session toolbar"
              title="Show toolbar"
              onClick={autoHide.reveal}
              onPointerEnter={(event) => event.pointerType === "mouse" && autoHide.reveal()}
            />
          )}
          {fullscreen && unmuteBannerShown && unmuteBanner("autoplay-banner autoplay-banner-overlay")}
          <RemoteStage
            role={role}
            permissions={permissions}
            localViewOnly={localViewOnly}
            keyboardMode={keyboardMode}
            remoteStream={props.remoteStream}
            fullscreen={fullscreen}
            drawingOn={drawingOn}
            videoRef={videoRef}
            onInputEvent={props.onInputEvent}
            onStageTouch={autoHide.onStageTouch}
          >
            {slots.annotationOverlay({
              drawingOn,
              strokes: props.annotationStrokes,
              videoRef,
              onAddAnnotationStroke: props.onAddAnnotationStroke,
              onClearAnnotations: props.onClearAnnotations,
              onDone: () => setDrawingOn(false),
            })}
          </RemoteStage>
        </div>
      ) : (
        <HostCard
          peerId={props.peerId}
          permissions={permissions}
          localAudioActive={props.localAudioActive}
          hasLocalAudioTrack={props.hasLocalAudioTrack}
        />
      )}
    </div>
  );
}
