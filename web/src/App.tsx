import { useEffect, useState, useSyncExternalStore, type ComponentProps, type ReactNode } from "react";
import { Radio } from "lucide-react";
import type { AppController, AppSnapshot } from "./app/AppController";
import { createAppController } from "./app/createAppController";
import type { IncomingRequest, SessionPermissions } from "./shared/types";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { HomeScreen } from "./components/home/HomeScreen";
import { IncomingRequestDialog } from "./components/IncomingRequestDialog";
import { SessionView } from "./components/session/SessionView";
import { sessionSlots } from "./sessionSlots";

type HomeScreenProps = ComponentProps<typeof HomeScreen>;

interface AppFrameProps {
  notice: string | null | undefined;
  onDismissNotice: () => void;
  home: HomeScreenProps;
  /** The session screen while a session exists; the home screen shows otherwise. */
  session: ReactNode | null | undefined;
  onDisconnect: () => void;
  incomingRequest: IncomingRequest | null | undefined;
  onAccept: (sessionId: string, permissions: SessionPermissions) => void;
  onReject: (sessionId: string) => void;
}

function TopHeader() {
  return (
    <header className="top-header">
      <div className="brand">
        <Radio className="accent-icon" size={24} aria-hidden="true" />
        <h1>Mirrant</h1>
        <span className="version-chip">Phase 2 Audio</span>
      </div>
      <span className="muted">Clean-Room WebRTC Remote Desktop</span>
    </header>
  );
}

function NoticeBar({ notice, onDismiss }: { notice: string; onDismiss: () => void }) {
  return (
    <div className="notice-bar" role="status">
      <span>{notice}</span>
      <button type="button" className="btn-link" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** The page frame that stays on screen in every state of the program. */
export function AppFrame(props: AppFrameProps) {
  return (
    <div className="app-shell">
      <TopHeader />
      {props.notice ? <NoticeBar notice={props.notice} onDismiss={props.onDismissNotice} /> : null}
      <main className="main-content">
        {props.session != null ? (
          // Recovering from a broken session screen ends that session.
          <ErrorBoundary fallbackTitle="Session view recovered from an error" onReset={props.onDisconnect}>
            {props.session}
          </ErrorBoundary>
        ) : (
          <HomeScreen {...props.home} />
        )}
      </main>
      {props.incomingRequest && (
        <IncomingRequestDialog request={props.incomingRequest} onAccept={props.onAccept} onReject={props.onReject} />
      )}
    </div>
  );
}

function sessionScreen(snapshot: AppSnapshot, controller: AppController): ReactNode | null {
  const session = snapshot.currentSession;
  if (session === null) return null;
  return (
    <SessionView
      role={session.role}
      peerId={session.peerId}
      permissions={session.permissions}
      remoteStream={snapshot.remoteStream}
      hasRemoteAudio={snapshot.hasRemoteAudio}
      hasLocalAudioTrack={snapshot.hasLocalAudioTrack}
      localAudioActive={snapshot.localAudioActive}
      stats={snapshot.stats}
      qualityPreset={snapshot.qualityPreset}
      displays={snapshot.displays}
      activeDisplayIndex={snapshot.activeDisplayIndex}
      chatMessages={snapshot.chatMessages}
      annotationStrokes={snapshot.annotationStrokes}
      isRecording={snapshot.isRecording}
      recordingStartedAtMs={snapshot.recordingStartedAtMs}
      peerRecording={snapshot.peerRecording}
      remoteVoiceStream={snapshot.remoteVoiceStream}
      audioRequestState={snapshot.audioRequestState}
      controlRequestState={snapshot.controlRequestState}
      audioRequestBusy={snapshot.audioRequestBusy}
      pendingAudioRequest={snapshot.pendingAudioRequest}
      pendingControlRequestId={snapshot.pendingControlRequestId}
      pendingFileRequestId={snapshot.pendingFileRequestId}
      callState={snapshot.callState}
      callType={snapshot.callType}
      onInputEvent={controller.onInputEvent}
      onDisconnect={controller.onDisconnect}
      onSwitchMonitor={controller.onSwitchMonitor}
      onQualityChange={controller.onQualityChange}
      onToggleRecording={controller.onToggleRecording}
      onAddAnnotationStroke={controller.onAddAnnotationStroke}
      onClearAnnotations={controller.onClearAnnotations}
      onRequestAudio={controller.onRequestAudio}
      onRequestControl={controller.onRequestControl}
      onHostAllowAudio={controller.onHostAllowAudio}
      onHostDeclineAudio={controller.onHostDeclineAudio}
      onHostStopAudio={controller.onHostStopAudio}
      onHostAllowControl={controller.onHostAllowControl}
      onHostRevokeControl={controller.onHostRevokeControl}
      onHostDeclineControl={controller.onHostDeclineControl}
      onHostAllowFileTransfer={controller.onHostAllowFileTransfer}
      onHostDeclineFileTransfer={controller.onHostDeclineFileTransfer}
      onStartAudioCall={controller.onStartAudioCall}
      onStartVideoCall={controller.onStartVideoCall}
      slots={sessionSlots(snapshot, controller)}
    />
  );
}

/** Renders the controller's current state and hands it the user's actions. */
export function App({ controller }: { controller: AppController }) {
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return (
    <AppFrame
      notice={snapshot.notice}
      onDismissNotice={controller.onDismissNotice}
      home={{
        deviceId: snapshot.deviceId,
        status: snapshot.status,
        serverUrl: snapshot.serverUrl,
        runtime: snapshot.runtime,
        disabled: snapshot.connectDisabled,
        connectingTo: snapshot.connectingTo,
        addressBook: snapshot.addressBook,
        onServerUrlChange: controller.onServerUrlChange,
        onReconnect: controller.onReconnect,
        onConnect: controller.onConnect,
        onToggleFavorite: controller.onToggleFavorite,
        onRemoveSavedDesk: controller.onRemoveSavedDesk,
      }}
      session={sessionScreen(snapshot, controller)}
      onDisconnect={controller.onDisconnect}
      incomingRequest={snapshot.incomingRequest}
      onAccept={controller.onAccept}
      onReject={controller.onReject}
    />
  );
}

/**
 * Owns the page's one controller. Mounting starts it (and its signaling link);
 * unmounting, including the root boundary discarding a failed tree, ends it,
 * so recovering from a failure starts the program afresh.
 */
export function ControllerRoot({ create = createAppController }: { create?: () => AppController }) {
  const [controller, setController] = useState<AppController | null>(null);
  useEffect(() => {
    const created = create();
    setController(created);
    return () => created.dispose();
  }, [create]);
  return controller === null ? null : <App controller={controller} />;
}
