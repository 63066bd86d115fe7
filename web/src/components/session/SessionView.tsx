// The session screen for both roles: the toolbar, the viewer's video stage or
// the host's summary card, and the places of the call panel, webcam window,
// drawers, drawing overlay and host prompts. It keeps only display state; the
// session's values and operations come from the controller.

import { useCallback, useEffect, useRef, useState, type PointerEvent, type ReactNode } from "react";
import type { DisplayInfo, InputEvent, SessionPermissions, SessionRole, SessionStats } from "../../shared/types";
import type { AnnotationStroke, ChatMessage, QualityPreset } from "../../app/features/featureMessages";
import {
  CONTENT_AUDIO_VOLUME_INITIAL,
  callVoiceApply,
  callVoiceSilence,
  contentAudioApply,
  contentAudioAudible,
  contentAudioUnmute,
} from "../../app/remoteView/contentAudio";
import { HostCard } from "./HostCard";
import { HostPermissionPrompts } from "./HostPermissionPrompts";
import { RemoteStage } from "./RemoteStage";
import { SessionToolbar } from "./SessionToolbar";
import { PERMISSION_REQUEST_STATE_INITIAL, type PermissionRequestState } from "../../app/permissionEscalation";
import { type CallState } from "../../app/calls";
import type { CallType } from "../../session/controlProtocol";
import {
  COUNTDOWN_REFRESH_MS,
  TOOLBAR_AUTO_HIDE_MS,
  TOOLBAR_REVEAL_ZONE_PX,
  countdownActive,
  drawerToggle,
  peerLabel as peerLabelFrom,
  requestStatusNote,
  toolbarClassName,
  toolbarDerive,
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
  callPanel?(props: { peerLabel: string }): ReactNode;
  webcamPip?(props: { peerLabel: string; cameraToggleAvailable: boolean }): ReactNode;
  chatDrawer?(props: DrawerSlotProps): ReactNode;
  clipboardDrawer?(props: DrawerSlotProps & { allowed: boolean }): ReactNode;
  filesDrawer?(props: DrawerSlotProps & { allowed: boolean; isViewer: boolean }): ReactNode;
  annotationOverlay?(props: AnnotationSlotProps): ReactNode;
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

  audioRequestState?: PermissionRequestState;
  controlRequestState?: PermissionRequestState;
  audioRequestBusy?: boolean;
  /** Host prompts: open while the matching request waits for an answer. */
  pendingAudioRequest?: unknown;
  pendingControlRequestId?: string | null;
  pendingFileRequestId?: string | null;

  callState?: CallState;
  callType?: CallType;
  remoteVoiceStream?: MediaStream | null;

  onInputEvent(event: InputEvent): void;
  onDisconnect(): void;
  onSwitchMonitor(index: number): void;
  onQualityChange(preset: QualityPreset): void;
  onToggleRecording(): void;
  onAddAnnotationStroke(stroke: AnnotationStroke): void;
  onClearAnnotations(): void;

  onRequestAudio?(): void;
  onRequestControl?(): void;
  onHostAllowAudio?(): void;
  onHostDeclineAudio?(): void;
  onHostStopAudio?(): void;
  onHostAllowControl?(): void;
  onHostRevokeControl?(): void;
  onHostDeclineControl?(): void;
  onHostAllowFileTransfer?(): void;
  onHostDeclineFileTransfer?(): void;
  onStartAudioCall?(): void;
  onStartVideoCall?(): void;

  slots?: SessionViewSlots;
}

const noop = () => undefined;

function documentFullscreen(): boolean {
  return typeof document !== "undefined" && !!document.fullscreenElement;
}

export function SessionView(props: SessionViewProps) {
  const { role, permissions } = props;
  const viewer = role === "viewer";
  const callState = props.callState ?? "idle";
  const audioRequestState = props.audioRequestState ?? PERMISSION_REQUEST_STATE_INITIAL;
  const controlRequestState = props.controlRequestState ?? PERMISSION_REQUEST_STATE_INITIAL;
  const slots = props.slots ?? {};

  const shellRef = useRef<HTMLDivElement | null>(null);
  const frameRef = useRef<HTMLDivElement | null>(null);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const voiceRef = useRef<HTMLAudioElement | null>(null);

  const [fullscreen, setFullscreen] = useState(documentFullscreen);
  const [pinnedInWindow, setPinnedInWindow] = useState(true);
  const [pinnedInFullscreen, setPinnedInFullscreen] = useState(false);
  const [toolbarVisible, setToolbarVisible] = useState(true);
  const [pointerOverToolbar, setPointerOverToolbar] = useState(false);
  const [sliderHeld, setSliderHeld] = useState(false);
  const [callMenuOpen, setCallMenuOpen] = useState(false);
  const [openDrawer, setOpenDrawer] = useState<DrawerName | null>(null);
  const [drawingOn, setDrawingOn] = useState(false);
  const [chatSeen, setChatSeen] = useState(0);
  const [callAudioBlocked, setCallAudioBlocked] = useState(false);
  const [nowMs, setNowMs] = useState(() => Date.now());
  // Bumped by every reveal so the auto-hide countdown starts over.
  const [revealCount, setRevealCount] = useState(0);

  // The local view-only flag follows the opposite of allow_control whenever that changes.
  const [localViewOnly, setLocalViewOnly] = useState(!permissions.allow_control);
  const [viewOnlyFor, setViewOnlyFor] = useState(permissions.allow_control);
  if (viewOnlyFor !== permissions.allow_control) {
    setViewOnlyFor(permissions.allow_control);
    setLocalViewOnly(!permissions.allow_control);
  }

  const [volume, setVolume] = useState(CONTENT_AUDIO_VOLUME_INITIAL);
  const [userMuted, setUserMuted] = useState(false);
  const [autoplayBlocked, setAutoplayBlocked] = useState(false);
  const contentAudible = contentAudioAudible(role, permissions, props.hasRemoteAudio);

  const derived = toolbarDerive({
    role,
    fullscreen,
    pinnedInWindow,
    pinnedInFullscreen,
    toolbarVisible,
    pointerOverToolbar,
    sliderHeld,
    contentAudible,
    autoplayBlocked,
  });

  // --- content audio and the call's voice -------------------------------

  useEffect(() => {
    const video = videoRef.current;
    if (!video || !viewer) return;
    let current = true;
    void contentAudioApply(video, { stream: props.remoteStream, audible: contentAudible, userMuted, volume }).then(
      (outcome) => {
        if (!current) return;
        if (outcome === "cleared") setAutoplayBlocked(false);
        else if (outcome === "blocked") setAutoplayBlocked(true);
      },
    );
    return () => {
      current = false;
    };
  }, [viewer, props.remoteStream, contentAudible, userMuted, volume]);

  const unmuteAfterBlock = useCallback(() => {
    setUserMuted(false);
    setAutoplayBlocked(false);
    const video = videoRef.current;
    if (!video) return;
    void contentAudioUnmute(video, volume).then((outcome) => {
      if (outcome === "blocked") setAutoplayBlocked(true);
    });
  }, [volume]);

  const callActive = callState === "active";
  const remoteVoiceStream = props.remoteVoiceStream ?? null;
  useEffect(() => {
    const audio = voiceRef.current;
    if (!audio) return;
    if (!remoteVoiceStream || !callActive) {
      callVoiceSilence(audio, remoteVoiceStream);
      setCallAudioBlocked(false);
      return;
    }
    let current = true;
    void callVoiceApply(audio, remoteVoiceStream, callActive).then((blocked) => {
      if (current) setCallAudioBlocked(blocked);
    });
    return () => {
      current = false;
    };
  }, [remoteVoiceStream, callActive]);

  const enableCallAudio = () => {
    const audio = voiceRef.current;
    if (!audio) return;
    void callVoiceApply(audio, remoteVoiceStream, true).then(setCallAudioBlocked);
  };

  // --- toolbar auto-hide, reveal, pin and fullscreen ---------------------

  // Every reveal starts the countdown over. A mouse moving in the reveal band
  // reveals on every move; the countdown reads the time of the latest reveal
  // when it runs out rather than being restarted through state, so those
  // moves do not re-render the session screen one by one.
  const revealedAt = useRef(0);
  useEffect(() => {
    if (!viewer || !toolbarVisible || derived.held) return;
    let timer: ReturnType<typeof setTimeout>;
    const runOutIn = (ms: number) => {
      timer = setTimeout(() => {
        const sinceReveal = Date.now() - revealedAt.current;
        if (sinceReveal < TOOLBAR_AUTO_HIDE_MS) runOutIn(TOOLBAR_AUTO_HIDE_MS - sinceReveal);
        else setToolbarVisible(false);
      }, ms);
    };
    runOutIn(TOOLBAR_AUTO_HIDE_MS);
    return () => clearTimeout(timer);
  }, [viewer, toolbarVisible, derived.held, revealCount]);

  const reveal = () => {
    revealedAt.current = Date.now();
    if (!toolbarVisible) setToolbarVisible(true);
  };

  const onFramePointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (event.pointerType !== "mouse" || derived.pinned || !frameRef.current) return;
    if (event.clientY - frameRef.current.getBoundingClientRect().top <= TOOLBAR_REVEAL_ZONE_PX) reveal();
  };

  const onStageTouch = () => {
    if (!derived.pinned && toolbarVisible && !derived.forced) setToolbarVisible(false);
  };

  const hide = () => {
    setPointerOverToolbar(false);
    if (fullscreen) setPinnedInFullscreen(false);
    else setPinnedInWindow(false);
    setToolbarVisible(false);
  };

  const togglePin = () => {
    const pinNow = !derived.pinned;
    if (fullscreen) setPinnedInFullscreen(pinNow);
    else setPinnedInWindow(pinNow);
    if (pinNow) setToolbarVisible(true);
  };

  useEffect(() => {
    const onChange = () => {
      const entered = documentFullscreen();
      setFullscreen(entered);
      setPointerOverToolbar(false);
      setToolbarVisible(true);
      setRevealCount((count) => count + 1);
      if (entered) setPinnedInFullscreen(false);
    };
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);

  const toggleFullscreen = () => {
    if (documentFullscreen()) {
      void document.exitFullscreen?.().catch(noop);
    } else {
      void shellRef.current?.requestFullscreen?.().catch(noop);
    }
  };

  // A slider release can happen anywhere once the thumb is dragged.
  useEffect(() => {
    const release = () => setSliderHeld(false);
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
    return () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
    };
  }, []);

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

  // --- clocks and chat --------------------------------------------------

  const ticking = countdownActive(nowMs, props.isRecording, [
    audioRequestState.cooldownUntilMs,
    controlRequestState.cooldownUntilMs,
  ]);
  useEffect(() => {
    if (!ticking) return;
    setNowMs(Date.now());
    const interval = setInterval(() => setNowMs(Date.now()), COUNTDOWN_REFRESH_MS);
    return () => clearInterval(interval);
  }, [ticking]);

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
    ? requestStatusNote(permissions, contentAudible, controlRequestState, audioRequestState)
    : null;
  const unmuteBannerShown = viewer && autoplayBlocked && contentAudible;

  const toolbar = (
    <SessionToolbar
      className={toolbarClassName(derived)}
      role={role}
      peerId={props.peerId}
      permissions={permissions}
      stats={props.stats}
      nowMs={nowMs}
      overlayMode={derived.overlayMode}
      pinned={derived.pinned}
      fullscreen={fullscreen}
      contentAudible={contentAudible}
      userMuted={userMuted}
      autoplayBlocked={autoplayBlocked}
      volume={volume}
      onMuteClick={() => (autoplayBlocked ? unmuteAfterBlock() : setUserMuted((muted) => !muted))}
      onVolumeChange={(value) => {
        setVolume(value);
        if (value > 0) setUserMuted(false);
      }}
      onSliderHold={() => setSliderHeld(true)}
      audioRequestState={audioRequestState}
      controlRequestState={controlRequestState}
      audioRequestBusy={props.audioRequestBusy ?? false}
      localAudioActive={props.localAudioActive}
      localViewOnly={localViewOnly}
      onRequestAudio={props.onRequestAudio ?? noop}
      onRequestControl={props.onRequestControl ?? noop}
      onHostAllowAudio={props.onHostAllowAudio ?? noop}
      onHostStopAudio={props.onHostStopAudio ?? noop}
      onHostAllowControl={props.onHostAllowControl ?? noop}
      onHostRevokeControl={props.onHostRevokeControl ?? noop}
      onToggleViewOnly={() => setLocalViewOnly((flag) => !flag)}
      qualityPreset={props.qualityPreset}
      displays={props.displays}
      activeDisplayIndex={props.activeDisplayIndex}
      onQualityChange={props.onQualityChange}
      onSwitchMonitor={props.onSwitchMonitor}
      isRecording={props.isRecording}
      recordingStartedAtMs={props.recordingStartedAtMs}
      peerRecording={props.peerRecording}
      onToggleRecording={props.onToggleRecording}
      callState={callState}
      callMenuOpen={callMenuOpen}
      onToggleCallMenu={() => setCallMenuOpen((open) => !open)}
      onStartAudioCall={() => {
        setCallMenuOpen(false);
        (props.onStartAudioCall ?? noop)();
      }}
      onStartVideoCall={() => {
        setCallMenuOpen(false);
        (props.onStartVideoCall ?? noop)();
      }}
      openDrawer={openDrawer}
      unreadChat={unreadChat}
      onToggleDrawer={(drawer) => setOpenDrawer((open) => drawerToggle(open, drawer))}
      drawingOn={drawingOn}
      onToggleDrawing={() => setDrawingOn((on) => !on)}
      onToggleFullscreen={toggleFullscreen}
      onTogglePin={togglePin}
      onHide={hide}
      onPointerOverChange={setPointerOverToolbar}
      onDisconnect={props.onDisconnect}
    />
  );

  const unmuteBanner = (className: string) => (
    <button type="button" className={className} onClick={unmuteAfterBlock}>
      Tap to unmute audio
    </button>
  );

  return (
    <div ref={shellRef} className={fullscreen ? "session-shell session-shell-fullscreen" : "session-shell"}>
      {!derived.overlayMode && toolbar}
      <audio ref={voiceRef} className="call-voice-audio" autoPlay playsInline hidden />
      {callAudioBlocked && callActive && (
        <button type="button" className="autoplay-banner" onClick={enableCallAudio}>
          Tap to enable call audio
        </button>
      )}
      {slots.callPanel?.({ peerLabel })}
      {slots.webcamPip?.({ peerLabel, cameraToggleAvailable: callActive && props.callType === "video" })}
      {slots.chatDrawer?.({ open: openDrawer === "chat", onClose: closeDrawer })}
      {slots.clipboardDrawer?.({
        open: openDrawer === "clipboard",
        onClose: closeDrawer,
        allowed: permissions.allow_clipboard,
      })}
      {slots.filesDrawer?.({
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
          audioRequestBusy={props.audioRequestBusy ?? false}
          onHostAllowFileTransfer={props.onHostAllowFileTransfer ?? noop}
          onHostDeclineFileTransfer={props.onHostDeclineFileTransfer ?? noop}
          onHostAllowControl={props.onHostAllowControl ?? noop}
          onHostDeclineControl={props.onHostDeclineControl ?? noop}
          onHostAllowAudio={props.onHostAllowAudio ?? noop}
          onHostDeclineAudio={props.onHostDeclineAudio ?? noop}
        />
      )}
      {viewer && !fullscreen && unmuteBannerShown && unmuteBanner("autoplay-banner")}
      {viewer && !fullscreen && statusNote && <p className="audio-status-note">{statusNote}</p>}
      {viewer ? (
        <div
          ref={frameRef}
          className={fullscreen ? "session-viewer-frame session-viewer-frame-fs" : "session-viewer-frame"}
          onPointerMove={onFramePointerMove}
        >
          {derived.overlayMode && toolbar}
          {derived.overlayMode && !derived.shown && (
            <button
              type="button"
              className="session-grab-pill"
              aria-label="Show session toolbar"
              title="Show toolbar"
              onClick={reveal}
              onPointerEnter={(event) => event.pointerType === "mouse" && reveal()}
            />
          )}
          {fullscreen && unmuteBannerShown && unmuteBanner("autoplay-banner autoplay-banner-overlay")}
          <RemoteStage
            role={role}
            permissions={permissions}
            localViewOnly={localViewOnly}
            remoteStream={props.remoteStream}
            fullscreen={fullscreen}
            drawingOn={drawingOn}
            videoRef={videoRef}
            onInputEvent={props.onInputEvent}
            onStageTouch={onStageTouch}
          >
            {slots.annotationOverlay?.({
              drawingOn,
              strokes: props.annotationStrokes,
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
