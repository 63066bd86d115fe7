// What the session screen's call, drawer and overlay places hold: each one
// given its part of the controller's state and operations.

import type { AppController, AppSnapshot } from "./app/AppController";
import { callSlots } from "./components/session/callSlots";
import { AnnotationOverlay } from "./components/session/AnnotationOverlay";
import { ChatDrawer } from "./components/session/ChatDrawer";
import { ClipboardDrawer } from "./components/session/ClipboardDrawer";
import { FileTransferDrawer } from "./components/session/FileTransferDrawer";
import type { SessionViewSlots } from "./components/session/SessionView";

export function sessionSlots(snapshot: AppSnapshot, controller: AppController): SessionViewSlots {
  return {
    ...callSlots(snapshot, controller),
    chatDrawer: ({ open, onClose }) => (
      <ChatDrawer open={open} onClose={onClose} messages={snapshot.chatMessages} onSend={controller.onSendChat} />
    ),
    clipboardDrawer: ({ open, onClose, allowed }) => (
      <ClipboardDrawer
        open={open}
        onClose={onClose}
        allowed={allowed}
        lastReceived={snapshot.lastReceivedClipboard}
        statusText={snapshot.clipboardStatus}
        onSendManual={controller.onSendClipboardText}
        onReadAndSend={() => void controller.onReadAndSendClipboard()}
        onCopyReceived={() => void controller.onCopyReceivedClipboard()}
      />
    ),
    filesDrawer: ({ open, onClose, allowed, isViewer }) => (
      <FileTransferDrawer
        open={open}
        onClose={onClose}
        allowed={allowed}
        isViewer={isViewer}
        channelOpen={snapshot.filesChannelOpen}
        items={snapshot.fileTransfers}
        onSendFile={(file) => void controller.onSendFile(file)}
        onPause={controller.onPauseFile}
        onResume={controller.onResumeFile}
        onCancel={controller.onCancelFile}
        onRequestPermission={controller.onRequestFileTransfer}
      />
    ),
    annotationOverlay: (props) => (
      <AnnotationOverlay
        active={props.drawingOn}
        strokes={props.strokes}
        videoRef={props.videoRef}
        onAddStroke={props.onAddAnnotationStroke}
        onClearAll={props.onClearAnnotations}
        onDone={props.onDone}
      />
    ),
  };
}
