// The root of the front end's logic: owns every piece of application state,
// runs the signaling link, creates and ends the peer session of a session and
// decides which screen shows. Screens read `getSnapshot()` and call the `on…`
// operations; nothing here knows of React or the DOM.

import {
  loadAddressBook,
  recordConnection,
  removeDesk,
  saveAddressBook,
  saveDesk,
  type AddressBookEntry,
  type StorageLike,
} from "./addressBook";
import { parseDeskId } from "../shared/deskId";
import { nativeCommandsOver, type NativeCommands, type NativeInvoker } from "../native/commands";
import { fetchIceServers, type FetchLike, type IceServerEntry } from "../signaling/addresses";
import type {
  IncomingSignalingMessage,
  OutgoingSignalingMessage,
  SessionEstablishedMessage,
} from "../signaling/protocol";
import type { SignalingCallbacks, SignalingLink } from "../signaling/SignalingClient";
import { PAGE_TIMERS, type TimerHandle } from "../shared/timers";
import {
  copyPermissions,
  INITIAL_STATS,
  NO_PERMISSIONS,
  type ActiveSession,
  type IncomingRequest,
  type PageRuntime,
  type InputEvent,
  type SessionPermissions,
  type SessionStats,
  type SignalingStatus,
} from "../shared/types";
import { failureText } from "../shared/values";
import type { AnnotationStroke, QualityPreset } from "./features/featureMessages";
import { SessionFeatures, type SessionFeatureState, type SessionRecorderPort } from "./features/sessionFeatures";
import { CallController, SILENT_TONES, type CallSnapshot, type TonePort } from "./calls";
import {
  ClipboardSync,
  pageClipboardPort,
  type ClipboardPort,
  type ClipboardSyncState,
  type WindowEventsPort,
} from "./clipboardSync";
import { desktopInputEventOf, sharedRegionOf, type SharedRegion } from "./desktopMapping";
import {
  FileTransferEngine,
  pageSaveFile,
  pageSha256Hasher,
  type FileTransferState,
  type SendableFile,
} from "./fileTransfer";
import {
  WorkerFileTransfers,
  type FileTransferPageHooks,
  type FileTransfers,
  type FilesWorkerLike,
} from "./filesWorkerClient";
import type { Sha256Hasher } from "./fileTransferStream";
import { InputRefusalNotices } from "./inputRefusal";
import { PermissionEscalation, type PermissionEscalationState } from "./permissionEscalation";
import { filesPeerOf, hasCallMethods, permissionPeerOf } from "./peerAdapters";
import type { PeerSessionCallbacks, PeerSessionFactory, PeerSessionLike } from "./peerSessionFactory";
import type { SessionContext } from "./sessionContext";

export const DECLINE_REASON = "Declined by host";
export const USER_DISCONNECT_REASON = "User disconnected";
export const MEDIA_FAILURE_REASON = "Media initialization failed";
export const MEDIA_FAILURE_FALLBACK = "Failed to initialize WebRTC session.";
export const PEER_DISCONNECTED_TEXT = "Peer disconnected.";
/** Both the notice and the reason the peer is given when the media path never came back. */
export const PATH_LOST_TEXT = "Connection to the peer was lost";
const UNKNOWN_SESSION_CODE = "unknown_session";
/** The server's refusal of a request while one of this desk's still waits. */
const REQUEST_PENDING_CODE = "request_pending";
/** Shown when a server leaves out what the notice would quote. */
const UNKNOWN_REJECTION = "no reason given";
const UNKNOWN_ERROR_CODE = "unknown";
const UNKNOWN_ERROR_MESSAGE = "Unknown error.";

/** Which screen fills the main area, and whether the incoming dialog lies above it. */
export interface ScreenComposition {
  readonly main: "home" | "session";
  readonly incomingDialog: boolean;
}

export interface AppSnapshot
  extends SessionFeatureState, PermissionEscalationState, ClipboardSyncState, FileTransferState, CallSnapshot {
  readonly serverUrl: string;
  readonly runtime: PageRuntime;
  readonly status: SignalingStatus;
  readonly deviceId: string | null;
  readonly connectingTo: string | null;
  readonly incomingRequest: IncomingRequest | null;
  readonly notice: string | null;
  readonly addressBook: readonly AddressBookEntry[];
  readonly currentSession: ActiveSession | null;
  readonly remoteStream: MediaStream | null;
  readonly hasRemoteAudio: boolean;
  readonly hasLocalAudioTrack: boolean;
  readonly localAudioActive: boolean;
  readonly stats: SessionStats;
  readonly remoteVoiceStream: MediaStream | null;
  readonly remoteWebcamStream: MediaStream | null;
  readonly localWebcamStream: MediaStream | null;
  readonly filesChannelOpen: boolean;
  readonly screen: ScreenComposition;
  /** The home screen's connect form is usable only on an open link. */
  readonly connectDisabled: boolean;
}

export type SignalingFactory = (url: string, callbacks: SignalingCallbacks) => SignalingLink;

export interface AppControllerDeps {
  createSignaling: SignalingFactory;
  createPeerSession: PeerSessionFactory;
  initialServerUrl: string;
  /** Fixed for the page's life: the shell injects its bridge before any script runs. */
  runtime: PageRuntime;
  /** Null: no storage at all, the book lives in memory only. */
  storage: StorageLike | null;
  fetch: FetchLike;
  invokeNative: NativeInvoker;
  recorder?: SessionRecorderPort;
  /** The system clipboard; defaults to the page's asynchronous clipboard. */
  clipboard?: ClipboardPort;
  /** Ring and ringback; silent when absent. */
  tones?: TonePort;
  /** A fresh incremental SHA-256, null when unavailable; defaults to the WebAssembly one. */
  createHasher?: () => Promise<Sha256Hasher | null>;
  /** Hands a received file to the platform's downloads. */
  saveFile?: (fileName: string, file: Blob) => void;
  /** A worker to run a session's files channel off the page's thread; absent or null: the channel stays in the page. */
  createFilesWorker?: () => FilesWorkerLike | null;
  /** Focus and copy events for automatic clipboard sending; none: manual only. */
  windowEvents?: WindowEventsPort | null;
  /** Wall clock in milliseconds since the epoch. */
  now?: () => number;
}

/** Stands in until the page has a recorder: nothing records, the start reports a failure. */
const NO_RECORDER: SessionRecorderPort = {
  isRecording: () => false,
  getStartedAtMs: () => null,
  start: () => ({ ok: false }),
  stopAndDownload: async () => false,
  cancel: () => {},
};

/** Identity of one established session; callbacks of an ended one are ignored. */
interface SessionToken {
  readonly sessionId: string;
}

export class AppController {
  private serverUrl: string;
  private status: SignalingStatus = "disconnected";
  /** The last message sent was a `disconnect` the server has not refused. */
  private disconnectUnanswered = false;
  private deviceId: string | null = null;
  /** The Desk ID of the last `registered`, kept across a drop: the same one again means a resume. */
  private lastDeviceId: string | null = null;
  private connectingTo: string | null = null;
  /** Whether the request still waiting asked for view only: it may have to be made again. */
  private connectingViewOnly = false;
  private incomingRequest: IncomingRequest | null = null;
  private notice: string | null = null;
  private addressBook: readonly AddressBookEntry[];
  private iceServers: readonly IceServerEntry[] | null = null;

  private currentSession: ActiveSession | null = null;
  private peer: PeerSessionLike | null = null;
  private sessionToken: SessionToken | null = null;
  private remoteStream: MediaStream | null = null;
  private hasRemoteAudio = false;
  private hasLocalAudioTrack = false;
  private localAudioActive = false;
  private stats: SessionStats = INITIAL_STATS;
  private remoteVoiceStream: MediaStream | null = null;
  private remoteWebcamStream: MediaStream | null = null;
  private localWebcamStream: MediaStream | null = null;
  private filesChannelOpen = false;

  private readonly features: SessionFeatures;
  private readonly permissions: PermissionEscalation;
  private readonly clipboard: ClipboardSync;
  private readonly inputRefusal: InputRefusalNotices;
  /** File transfers in the page, for a session whose files channel stays here. */
  private readonly pageFiles: FileTransferEngine;
  /** The current session's file transfers: the page's, or those of its files worker. */
  private files: FileTransfers;
  private readonly calls: CallController;
  private readonly signaling: SignalingLink;
  private readonly native: NativeCommands;
  private readonly deps: AppControllerDeps;
  private readonly now: () => number;
  private readonly listeners = new Set<() => void>();
  private snapshot: AppSnapshot | null = null;
  private disposed = false;

  constructor(deps: AppControllerDeps) {
    this.deps = deps;
    this.native = nativeCommandsOver(deps.invokeNative);
    this.now = deps.now ?? Date.now;
    this.serverUrl = deps.initialServerUrl;
    this.addressBook = loadAddressBook(deps.storage);
    this.permissions = new PermissionEscalation(this.sessionContext(), {
      peer: () => (this.peer ? permissionPeerOf(this.peer) : null),
      replacePermissions: (permissions) => this.replacePermissions(permissions),
      localAudioActive: () => this.localAudioActive,
      now: this.now,
    });
    this.inputRefusal = new InputRefusalNotices(this.sessionContext());
    this.clipboard = new ClipboardSync({
      currentSession: () => this.currentSession,
      sendClipboard: (text) => (this.peer ? (this.peer.sendClipboard?.(text) ?? false) : null),
      notifyChanged: () => this.changed(),
      clipboard: deps.clipboard ?? pageClipboardPort,
      windowEvents: deps.windowEvents ?? null,
      timers: PAGE_TIMERS,
    });
    this.pageFiles = new FileTransferEngine({
      ...this.fileTransferPageHooks(),
      peer: () => (this.peer ? filesPeerOf(this.peer) : null),
      createHasher: deps.createHasher ?? pageSha256Hasher,
      setTimeout: (callback, ms) => PAGE_TIMERS.setTimeout(callback, ms),
      clearTimeout: (handle) => PAGE_TIMERS.clearTimeout(handle as TimerHandle),
      now: this.now,
      random: Math.random,
    });
    this.files = this.pageFiles;
    this.calls = new CallController({
      currentSession: () => this.currentSession,
      peer: () => (this.peer && hasCallMethods(this.peer) ? this.peer : null),
      setNotice: (text) => this.setNotice(text),
      notifyChanged: () => this.changed(),
      clearWebcamStreams: () => {
        this.remoteWebcamStream = null;
        this.localWebcamStream = null;
      },
      tones: deps.tones ?? SILENT_TONES,
      storage: deps.storage,
      timers: PAGE_TIMERS,
      now: this.now,
      random: Math.random,
    });
    this.features = new SessionFeatures(this.sessionContext(), {
      hasPeerSession: () => this.peer !== null,
      switchHostDisplay: async () => (this.peer ? this.peer.switchHostDisplay() : false),
      setQualityPreset: (preset) => this.peer?.setQualityPreset(preset),
      localScreenStream: () => this.peer?.getLocalScreenStream() ?? null,
      remoteStream: () => this.remoteStream,
      sharedRegion: () => this.sharedRegion(),
      handlePermissionMessage: (message) => this.permissions.handleMessage(message),
      recorder: deps.recorder ?? NO_RECORDER,
      now: this.now,
    });
    this.signaling = deps.createSignaling(this.serverUrl, {
      onStatusChange: (status) => this.handleStatus(status),
      onMessage: (message) => this.handleSignalingMessage(message),
      onError: (text) => this.setNotice(text),
    });
    this.signaling.connect();
  }

  // ---- snapshot ---------------------------------------------------------

  getSnapshot = (): AppSnapshot => {
    if (this.snapshot === null) this.snapshot = this.buildSnapshot();
    return this.snapshot;
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private buildSnapshot(): AppSnapshot {
    return Object.freeze({
      ...this.features.state,
      ...this.permissions.state,
      ...this.clipboard.state,
      ...this.files.state,
      ...this.calls.state,
      serverUrl: this.serverUrl,
      runtime: this.deps.runtime,
      status: this.status,
      deviceId: this.deviceId,
      connectingTo: this.connectingTo,
      incomingRequest: this.incomingRequest,
      notice: this.notice,
      addressBook: this.addressBook,
      currentSession: this.currentSession,
      remoteStream: this.remoteStream,
      hasRemoteAudio: this.hasRemoteAudio,
      hasLocalAudioTrack: this.hasLocalAudioTrack,
      localAudioActive: this.localAudioActive,
      stats: this.stats,
      remoteVoiceStream: this.remoteVoiceStream,
      remoteWebcamStream: this.remoteWebcamStream,
      localWebcamStream: this.localWebcamStream,
      filesChannelOpen: this.filesChannelOpen,
      screen: Object.freeze({
        main: this.currentSession ? "session" : "home",
        incomingDialog: this.incomingRequest !== null,
      }),
      connectDisabled: this.status !== "connected",
    });
  }

  private changed(): void {
    this.snapshot = null;
    for (const listener of [...this.listeners]) listener();
  }

  private setNotice(text: string | null): void {
    this.notice = text;
    this.changed();
  }

  // ---- home screen and dialog operations --------------------------------

  onServerUrlChange = (url: string): void => {
    this.serverUrl = url;
    this.changed();
  };

  onReconnect = (): void => {
    this.setNotice(null);
    this.signaling.connect(this.serverUrl);
  };

  onConnect = (targetId: string, viewOnly: boolean): void => {
    const deskId = parseDeskId(targetId);
    // The server serves one request per requester at a time.
    if (deskId === null || this.connectingTo !== null) return;
    this.notice = null;
    this.connectingTo = deskId;
    this.connectingViewOnly = viewOnly;
    this.changed();
    this.send({ type: "connect_request", target_id: deskId, view_only: viewOnly });
  };

  onAccept = (sessionId: string, permissions: SessionPermissions): void => {
    this.incomingRequest = null;
    this.changed();
    this.send({
      type: "connect_response",
      session_id: sessionId,
      accepted: true,
      permissions: copyPermissions(permissions),
    });
  };

  onReject = (sessionId: string): void => {
    this.incomingRequest = null;
    this.changed();
    this.send({
      type: "connect_response",
      session_id: sessionId,
      accepted: false,
      permissions: { ...NO_PERMISSIONS },
      reason: DECLINE_REASON,
    });
  };

  onDisconnect = (): void => {
    const session = this.currentSession;
    if (session) this.send({ type: "disconnect", session_id: session.sessionId, reason: USER_DISCONNECT_REASON });
    this.teardownSession();
  };

  onToggleFavorite = (id: string, alias: string, favorite: boolean): void => {
    this.storeAddressBook(saveDesk(this.addressBook, id, alias, favorite, undefined, this.now()));
  };

  onRemoveSavedDesk = (id: string): void => {
    this.storeAddressBook(removeDesk(this.addressBook, id));
  };

  onDismissNotice = (): void => {
    this.setNotice(null);
  };

  // ---- in-session operations --------------------------------------------

  onInputEvent = (event: InputEvent): void => {
    this.peer?.sendInputEvent(event);
  };

  onSwitchMonitor = (index: number): void => this.features.onSwitchMonitor(index);
  onQualityChange = (preset: QualityPreset): void => this.features.onQualityChange(preset);
  onSendChat = (text: string): boolean => this.features.onSendChat(text);
  onAddAnnotationStroke = (stroke: AnnotationStroke): void => this.features.onAddAnnotationStroke(stroke);
  onClearAnnotations = (): void => this.features.onClearAnnotations();
  onToggleRecording = (): Promise<void> => this.features.onToggleRecording();

  onRequestAudio = (): void => this.permissions.onRequestAudio();
  onRequestControl = (): void => this.permissions.onRequestControl();
  onRequestFileTransfer = (): void => this.permissions.onRequestFileTransfer();
  onHostAllowAudio = (): Promise<void> => this.permissions.onHostAllowAudio();
  onHostDeclineAudio = (): void => this.permissions.onHostDeclineAudio();
  onHostStopAudio = (): Promise<void> => this.permissions.onHostStopAudio();
  onHostAllowControl = (): Promise<void> => this.permissions.onHostAllowControl();
  onHostRevokeControl = (): Promise<void> => this.permissions.onHostRevokeControl();
  onHostDeclineControl = (): void => this.permissions.onHostDeclineControl();
  onHostAllowFileTransfer = (): Promise<void> => this.permissions.onHostAllowFileTransfer();
  onHostDeclineFileTransfer = (): Promise<void> => this.permissions.onHostDeclineFileTransfer();

  onStartAudioCall = (): Promise<void> => this.calls.onStartAudioCall();
  onStartVideoCall = (): Promise<void> => this.calls.onStartVideoCall();
  onAcceptCall = (audioOnly: boolean): Promise<void> => this.calls.onAcceptCall(audioOnly);
  onRejectCall = (): void => this.calls.onRejectCall();
  onCancelCall = (): void => this.calls.onCancelCall();
  onEndCall = (): void => this.calls.onEndCall();
  onToggleMicMute = (): void => this.calls.onToggleMicMute();
  onToggleCamera = (): Promise<void> => this.calls.onToggleCamera();
  onEnableCallSound = (): Promise<void> => this.calls.onEnableCallSound();
  onToggleRingtoneMute = (): void => this.calls.onToggleRingtoneMute();
  onToggleDnd = (): void => this.calls.onToggleDnd();

  onSendFile = (file: SendableFile): Promise<void> => this.files.onSendFile(file);
  onPauseFile = (transferId: string): void => this.files.onPauseFile(transferId);
  onResumeFile = (transferId: string): void => this.files.onResumeFile(transferId);
  onCancelFile = (transferId: string): void => this.files.onCancelFile(transferId);

  onReadAndSendClipboard = (): Promise<void> => this.clipboard.onReadAndSendClipboard();
  onSendClipboardText = (text: string): void => this.clipboard.onSendClipboardText(text);
  onCopyReceivedClipboard = (): Promise<void> => this.clipboard.onCopyReceivedClipboard();

  // ---- lifecycle --------------------------------------------------------

  /** The page is being unloaded: what it showed on the host's screen goes with it. */
  onPageHide = (): void => this.features.onPageHide();

  /** Ends the link and any session; the controller does nothing afterwards. */
  dispose(): void {
    if (this.disposed) return;
    this.signaling.disconnect();
    this.teardownSession();
    this.calls.dispose();
    this.disposed = true;
    this.listeners.clear();
  }

  // ---- signaling --------------------------------------------------------

  private send(message: OutgoingSignalingMessage): boolean {
    const sent = this.signaling.send(message);
    this.disconnectUnanswered = sent && message.type === "disconnect";
    return sent;
  }

  private handleStatus(status: SignalingStatus): void {
    this.status = status;
    // The Desk ID belongs to one open link; the next `registered` restores it.
    // A `disconnect` sent just before a drop is sent again after the resume,
    // so its refusal may still come.
    if (status === "disconnected") this.deviceId = null;
    this.changed();
  }

  private handleSignalingMessage(message: IncomingSignalingMessage): void {
    if (this.disposed) return;
    switch (message.type) {
      case "registered": {
        const resumed = this.lastDeviceId === message.device_id;
        this.deviceId = message.device_id;
        this.lastDeviceId = message.device_id;
        this.notice = null;
        this.changed();
        this.startIceServerFetch(message.device_id);
        if (resumed) this.peer?.onSignalingRestored?.();
        else if (this.connectingTo !== null) this.askAgain(this.connectingTo);
        return;
      }
      case "incoming_connection":
        this.incomingRequest = {
          sessionId: message.session_id,
          fromId: message.from_id,
          viewOnly: message.view_only,
        };
        this.changed();
        return;
      case "session_established":
        this.establishSession(message);
        return;
      case "session_rejected":
        this.connectingTo = null;
        this.setNotice(`Connection rejected: ${message.message ?? message.reason ?? UNKNOWN_REJECTION}`);
        return;
      case "sdp_offer":
        this.peer?.handleOffer(message.sdp).catch(() => {});
        return;
      case "sdp_answer":
        this.peer?.handleAnswer(message.sdp).catch(() => {});
        return;
      case "ice_candidate":
        this.peer?.addIceCandidate(message.candidate, message.sdp_mid, message.sdp_mline_index).catch(() => {});
        return;
      case "peer_disconnected": {
        this.connectingTo = null;
        this.incomingRequest = null;
        this.teardownSession();
        const reason = message.reason;
        this.setNotice(reason ? `Session ended: ${reason}` : PEER_DISCONNECTED_TEXT);
        return;
      }
      case "error":
        // A server that restarted since the session began does not know it;
        // the session has ended here all the same, so that is no failure.
        if (this.disconnectUnanswered && message.code === UNKNOWN_SESSION_CODE) {
          this.disconnectUnanswered = false;
          return;
        }
        // A request made again may meet the first, which went out on the new
        // link ahead of its `registered`: that one is waiting, and its answer will come.
        if (this.connectingTo !== null && message.code === REQUEST_PENDING_CODE) return;
        this.connectingTo = null;
        this.setNotice(
          `Signaling error (${message.code ?? UNKNOWN_ERROR_CODE}): ${message.message ?? UNKNOWN_ERROR_MESSAGE}`,
        );
        return;
    }
  }

  /**
   * A new Desk ID means the desk that asked is gone, and its request with it.
   * A server answers every request it read before it lets a desk go, so one
   * still unanswered never reached it (it crossed a restarting server's
   * close, or went out while the link was down), or died with its server.
   * Nothing would ever answer it: the new desk asks again.
   */
  private askAgain(targetId: string): void {
    this.send({ type: "connect_request", target_id: targetId, view_only: this.connectingViewOnly });
  }

  private startIceServerFetch(deviceId: string): void {
    void fetchIceServers(this.serverUrl, deviceId, this.deps.fetch).then((servers) => {
      if (servers && !this.disposed) this.iceServers = servers;
    });
  }

  // ---- session ----------------------------------------------------------

  private establishSession(message: SessionEstablishedMessage): void {
    // A session the server replaces is closed first, so its peer connection
    // and the host's native permissions do not outlive it.
    if (this.currentSession || this.peer) this.teardownSession();

    this.connectingTo = null;
    this.incomingRequest = null;
    this.notice = null;
    const session: ActiveSession = {
      sessionId: message.session_id,
      peerId: message.peer_id,
      role: message.role,
      permissions: copyPermissions(message.permissions),
    };
    this.currentSession = session;
    this.signaling.setSession(session.sessionId);
    this.hasRemoteAudio = false;
    this.hasLocalAudioTrack = false;
    this.localAudioActive = false;
    this.permissions.reset();
    this.storeAddressBook(recordConnection(this.addressBook, message.peer_id, this.now()));

    const token: SessionToken = { sessionId: session.sessionId };
    this.sessionToken = token;
    let peer: PeerSessionLike;
    try {
      peer = this.deps.createPeerSession({
        sessionId: session.sessionId,
        role: session.role,
        permissions: () => this.currentSession?.permissions ?? NO_PERMISSIONS,
        callbacks: this.peerCallbacks(token),
        iceServers: this.iceServers ?? undefined,
      });
    } catch (error) {
      this.failEstablishment(token, error);
      return;
    }
    this.peer = peer;
    this.clipboard.refresh();
    this.changed();

    let started: Promise<void>;
    try {
      started =
        session.role === "host"
          ? peer.prepareAsHost(this.native.setSessionPermissions(session.permissions))
          : peer.startAsViewer();
    } catch (error) {
      started = Promise.reject(error);
    }
    started.catch((error: unknown) => this.failEstablishment(token, error));
  }

  private failEstablishment(token: SessionToken, error: unknown): void {
    if (this.disposed) return;
    this.send({ type: "disconnect", session_id: token.sessionId, reason: MEDIA_FAILURE_REASON });
    // A newer session may have started while this one waited; it is not ours to end.
    if (this.sessionToken !== null && this.sessionToken !== token) return;
    const text = failureText(error);
    this.notice = text ? `Session media error: ${text}` : MEDIA_FAILURE_FALLBACK;
    this.teardownSession();
    this.changed();
  }

  /** Restores every per-session value; `notice`, the link and the book stay. */
  private teardownSession(): void {
    const peer = this.peer;
    this.peer = null;
    this.sessionToken = null;
    if (peer) {
      try {
        peer.close();
      } catch {
        // A session that fails to close is forgotten all the same.
      }
      // The native gate closes with the host's session, after its connection.
      if (this.currentSession?.role === "host") this.native.clearSessionPermissions().catch(() => undefined);
    }
    this.remoteStream = null;
    this.remoteVoiceStream = null;
    this.hasRemoteAudio = false;
    this.hasLocalAudioTrack = false;
    this.localAudioActive = false;
    this.permissions.reset();
    this.filesChannelOpen = false;
    this.files.reset();
    this.files = this.pageFiles;
    this.features.reset();
    this.inputRefusal.reset();
    this.clipboard.reset();
    this.calls.teardown();
    this.stats = INITIAL_STATS;
    this.currentSession = null;
    this.signaling.setSession(null);
    this.clipboard.refresh();
    this.changed();
  }

  /** Callbacks of one session; once it has ended they change nothing. */
  private peerCallbacks(token: SessionToken): PeerSessionCallbacks {
    const live = () => this.sessionToken === token && !this.disposed;
    let controlOpened = false;
    let controlOpen = false;
    let filesWorker: WorkerFileTransfers | null = null;
    const update = (apply: () => void) => {
      if (!live()) return;
      apply();
      this.changed();
    };
    return {
      sendSignaling: (message) => {
        if (live()) this.send(message);
      },
      onRemoteStream: (stream) => update(() => (this.remoteStream = stream)),
      onRemoteVoiceStream: (stream) => update(() => (this.remoteVoiceStream = stream)),
      onRemoteWebcamStream: (stream) => update(() => (this.remoteWebcamStream = stream)),
      onLocalWebcamStream: (stream) => update(() => (this.localWebcamStream = stream)),
      onRemoteAudioChange: (hasAudio) => update(() => (this.hasRemoteAudio = hasAudio)),
      onLocalAudioChange: (hasTrack, active) =>
        update(() => {
          this.hasLocalAudioTrack = hasTrack;
          this.localAudioActive = active;
        }),
      onLocalAudioEnded: () => {
        if (live()) this.permissions.onLocalAudioEnded();
      },
      onDataChannelState: (open) => {
        if (!live()) return;
        controlOpen = open;
        filesWorker?.noteControlState(open);
        this.features.onControlChannelState(open);
        if (open) {
          controlOpened = true;
          if (this.currentSession?.role === "host") void this.features.onControlChannelOpen();
        } else if (controlOpened) {
          // The peer closed its end of the connection. That usually comes with
          // `peer_disconnected`, but a server that restarted meanwhile no
          // longer knows the session and says nothing, so the channel is what
          // ends it here, the host's native gate included.
          this.teardownSession();
          this.setNotice(PEER_DISCONNECTED_TEXT);
        }
      },
      onFileChannelState: (open) => update(() => (this.filesChannelOpen = open)),
      adoptFilesChannel: (channel, sendProbe) => {
        if (!live() || filesWorker) return null;
        filesWorker = this.startFilesWorker(channel, controlOpen, sendProbe, (open) =>
          update(() => (this.filesChannelOpen = open)),
        );
        return filesWorker?.pacing ?? null;
      },
      onControlMessage: (message) => {
        if (live()) this.features.handleControlMessage(message);
      },
      onHostInput: (event) => {
        const session = this.currentSession;
        if (!live() || session?.role !== "host" || !session.permissions.allow_control) return;
        this.native.injectInput(desktopInputEventOf(event, this.sharedRegion())).then(
          () => {
            if (live()) this.inputRefusal.noteInjected();
          },
          (error: unknown) => {
            if (live()) this.inputRefusal.noteRejected(error);
          },
        );
      },
      onFileChannelMessage: (data) => {
        if (live()) this.pageFiles.handleFrame(data);
      },
      onCallSignal: (message) => {
        if (live()) this.calls.handleCallSignal(message);
      },
      onClipboardMessage: (message) => {
        if (live()) void this.clipboard.acceptPeerClipboard(message);
      },
      onStats: (stats) => update(() => (this.stats = stats)),
      onError: (text) => update(() => (this.notice = text)),
      // A signaling socket that died with the same network change is found out now, not at the next
      // heartbeat; one waiting to reconnect tries at once when the path moves again (its network is back).
      onPathDown: () => {
        if (live()) this.signaling.probe();
      },
      onPathLost: () => {
        if (!live()) return;
        this.send({ type: "disconnect", session_id: token.sessionId, reason: PATH_LOST_TEXT });
        this.notice = PATH_LOST_TEXT;
        this.teardownSession();
      },
    };
  }

  /** What file transfers ask of the page, wherever their engine runs. */
  private fileTransferPageHooks(): FileTransferPageHooks {
    return {
      allowed: () => this.currentSession?.permissions.allow_file_transfer === true,
      setNotice: (text) => this.setNotice(text),
      notifyChanged: () => this.changed(),
      saveFile: this.deps.saveFile ?? pageSaveFile,
    };
  }

  /** The session's file transfers in a worker of their own, or null to keep them in the page. */
  private startFilesWorker(
    channel: RTCDataChannel,
    controlOpen: boolean,
    sendProbe: (probeId: number) => boolean,
    onChannelState: (open: boolean) => void,
  ): WorkerFileTransfers | null {
    const worker = this.deps.createFilesWorker?.() ?? null;
    if (!worker) return null;
    const files = new WorkerFileTransfers(worker, { ...this.fileTransferPageHooks(), onChannelState, sendProbe });
    if (!files.start(channel, controlOpen)) {
      files.reset();
      return null;
    }
    this.files = files;
    return files;
  }

  private sessionContext(): SessionContext {
    return {
      currentSession: () => this.currentSession,
      sendControlMessage: (message) => this.peer?.sendControlMessage(message) ?? false,
      native: this.native,
      setNotice: (text) => this.setNotice(text),
      notifyChanged: () => this.changed(),
    };
  }

  /** Host: where the shared picture lies on the desktop, for placing the viewer's pointer. */
  private sharedRegion(): SharedRegion | null {
    const { displays, activeDisplayIndex } = this.features.state;
    const settings = this.peer?.getLocalScreenStream()?.getVideoTracks()[0]?.getSettings();
    const capture = settings?.width && settings.height ? { width: settings.width, height: settings.height } : null;
    return sharedRegionOf(displays, capture, activeDisplayIndex);
  }

  /** A permission change replaces the record whole, so readers see one set or the other. */
  private replacePermissions(permissions: SessionPermissions): void {
    if (!this.currentSession) return;
    this.currentSession = { ...this.currentSession, permissions: copyPermissions(permissions) };
    this.clipboard.refresh();
    this.files.refresh();
    this.changed();
  }

  private storeAddressBook(book: readonly AddressBookEntry[]): void {
    this.addressBook = book;
    saveAddressBook(book, this.deps.storage);
    this.changed();
  }
}
