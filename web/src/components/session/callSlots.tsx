// The call panel and webcam window as the session screen's slots, filled from
// the controller's snapshot and operations.

import type { AppController, AppSnapshot } from "../../app/AppController";
import { CallPanel } from "./CallPanel";
import type { SessionViewSlots } from "./SessionView";
import { WebcamPip } from "./WebcamPip";

type CallValues = Pick<
  AppSnapshot,
  | "callState"
  | "callType"
  | "callStartedAtMs"
  | "micMuted"
  | "micListenOnly"
  | "cameraEnabled"
  | "ringtoneBlocked"
  | "ringtonePrefs"
  | "callNotice"
  | "remoteWebcamStream"
  | "localWebcamStream"
>;

type CallOperations = Pick<
  AppController,
  | "onAcceptCall"
  | "onRejectCall"
  | "onCancelCall"
  | "onEndCall"
  | "onToggleMicMute"
  | "onToggleCamera"
  | "onEnableCallSound"
  | "onToggleRingtoneMute"
  | "onToggleDnd"
>;

export function callSlots(
  call: CallValues,
  operations: CallOperations,
): Required<Pick<SessionViewSlots, "callPanel" | "webcamPip">> {
  return {
    callPanel: ({ peerLabel }) => (
      <CallPanel
        callState={call.callState}
        callType={call.callType}
        peerLabel={peerLabel}
        callStartedAtMs={call.callStartedAtMs}
        micMuted={call.micMuted}
        micListenOnly={call.micListenOnly}
        cameraEnabled={call.cameraEnabled}
        ringtoneBlocked={call.ringtoneBlocked}
        ringtonePrefs={call.ringtonePrefs}
        callNotice={call.callNotice}
        onAccept={(audioOnly) => void operations.onAcceptCall(audioOnly)}
        onReject={operations.onRejectCall}
        onCancel={operations.onCancelCall}
        onEnd={operations.onEndCall}
        onToggleMicMute={operations.onToggleMicMute}
        onToggleCamera={() => void operations.onToggleCamera()}
        onEnableSound={() => void operations.onEnableCallSound()}
        onToggleRingtoneMute={operations.onToggleRingtoneMute}
        onToggleDnd={operations.onToggleDnd}
      />
    ),
    webcamPip: ({ peerLabel, cameraToggleAvailable }) => (
      <WebcamPip
        remoteWebcamStream={call.remoteWebcamStream}
        localWebcamStream={call.localWebcamStream}
        peerLabel={peerLabel}
        cameraEnabled={call.cameraEnabled}
        onToggleCamera={cameraToggleAvailable ? () => void operations.onToggleCamera() : undefined}
      />
    ),
  };
}
