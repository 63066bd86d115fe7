// The in-session features whose whole logic is a piece of session state plus
// one control message: the host's displays, the quality preset, chat,
// annotation strokes and the recording indicator. The controller owns the
// PeerSession; everything this module needs of it comes through `hooks`.

import {
  CHAT_MAX_LENGTH,
  type ChatSender,
  type ControlActionMessage,
  type PermissionActionMessage,
  type StrokePoint,
} from "../../session/controlProtocol";
import type { DisplayInfo, SessionRole } from "../../shared/types";
import type { SessionContext } from "../sessionContext";
import { INPUT_REFUSED_BY_HOST } from "../inputRefusal";
import type { SharedRegion } from "../desktopMapping";
import type { AnnotationStroke, ChatDelivery, ChatMessage, QualityPreset } from "./featureMessages";
import { HostAnnotations } from "./hostAnnotations";

/** Only the last this many earlier strokes are kept before a new one is appended. */
export const ANNOTATION_EARLIER_STROKES_KEPT = 100;
export const NO_STREAM_TO_RECORD = "No active video stream to record yet.";
export const RECORDING_START_FAILED = "Could not start recording.";

export interface RecorderStartResult {
  readonly ok: boolean;
  readonly error?: string;
}

/** What the features need of the page's session recorder. */
export interface SessionRecorderPort {
  isRecording(): boolean;
  getStartedAtMs(): number | null;
  start(stream: MediaStream): RecorderStartResult | Promise<RecorderStartResult>;
  /** Stops, saves the file named after the peer's Desk ID, and tells whether a file was produced. */
  stopAndDownload(peerId: string): Promise<boolean>;
  /** Discards a running recording without a file. */
  cancel(): void;
}

/** The controller's side of the features: narrow views of its PeerSession and streams. */
export interface SessionFeatureHooks {
  /** A PeerSession exists for the current session. */
  hasPeerSession(): boolean;
  /** Host: reopens the screen picker; true when the user picked a screen. */
  switchHostDisplay(): Promise<boolean>;
  /** The PeerSession's preset: applied to the screen sender on the host, sent to the host by a viewer. */
  setQualityPreset(preset: QualityPreset): void;
  /** Host: its own captured screen stream. */
  localScreenStream(): MediaStream | null;
  /** Viewer: the host's screen as received. */
  remoteStream(): MediaStream | null;
  /** Host: where the shared picture lies on the desktop, for placing the viewer's strokes. */
  sharedRegion(): SharedRegion | null;
  /** Permission actions (update_permissions, request_permission, permission_request_response). */
  handlePermissionMessage(message: PermissionActionMessage): void;
  recorder: SessionRecorderPort;
  now?(): number;
}

export interface SessionFeatureState {
  readonly qualityPreset: QualityPreset;
  readonly displays: readonly DisplayInfo[];
  readonly activeDisplayIndex: number;
  readonly chatMessages: readonly ChatMessage[];
  readonly annotationStrokes: readonly AnnotationStroke[];
  readonly isRecording: boolean;
  readonly recordingStartedAtMs: number | null;
  readonly peerRecording: boolean;
}

export const SESSION_FEATURE_STATE_INITIAL: SessionFeatureState = Object.freeze({
  qualityPreset: "auto",
  displays: [],
  activeDisplayIndex: 0,
  chatMessages: [],
  annotationStrokes: [],
  isRecording: false,
  recordingStartedAtMs: null,
  peerRecording: false,
});

/** Appends a stroke after the most recent earlier ones, so the list holds at most 101. */
export function annotationStrokesAppend(
  strokes: readonly AnnotationStroke[],
  stroke: AnnotationStroke,
): AnnotationStroke[] {
  return [...strokes.slice(-ANNOTATION_EARLIER_STROKES_KEPT), stroke];
}

type ChatWireMessage = Extract<ControlActionMessage, { action: "chat" }>;

/** An own message waiting for the control channel, with the id of its entry in the list. */
interface HeldChat {
  readonly id: string;
  readonly message: ChatWireMessage;
}

function chatDelivered({ id, sender, text, timestampMs, isOwn }: ChatMessage): ChatMessage {
  return { id, sender, text, timestampMs, isOwn };
}

function roleLabel(role: SessionRole): ChatSender {
  return role === "host" ? "Host" : "Viewer";
}

export class SessionFeatures {
  private current: SessionFeatureState = SESSION_FEATURE_STATE_INITIAL;
  /** Chat id counter; lives as long as the controller, never reset between sessions. */
  private chatCounter = 0;
  /** Own messages typed before the control channel could carry them, oldest first. */
  private heldChat: HeldChat[] = [];
  /** The control channel closed before opening: a message typed now can be neither sent nor held. */
  private controlChannelClosed = false;
  /** Bumped by `reset`, so work that waited can tell that its session ended meanwhile. */
  private generation = 0;
  private recordingToggleBusy = false;
  private readonly hostAnnotations: HostAnnotations;

  constructor(
    private readonly context: SessionContext,
    private readonly hooks: SessionFeatureHooks,
  ) {
    this.hostAnnotations = new HostAnnotations(context.native);
  }

  /** Read-only state for the controller's snapshot; replaced as a whole on every change. */
  get state(): SessionFeatureState {
    return this.current;
  }

  /** Back to the initial values at teardown; a running recording is discarded without a file or message. */
  reset(): void {
    this.generation += 1;
    this.recordingToggleBusy = false;
    // Held messages belong to the ended session; a later one must never send them.
    this.heldChat = [];
    this.controlChannelClosed = false;
    this.hooks.recorder.cancel();
    this.hostAnnotations.clearShown();
    this.current = SESSION_FEATURE_STATE_INITIAL;
  }

  /** The page is going: nothing it showed may stay on the host's screen. */
  onPageHide(): void {
    this.hostAnnotations.clear();
  }

  /** Dispatcher for every `control` message the PeerSession hands over, already decoded. */
  handleControlMessage(message: ControlActionMessage): void {
    const session = this.context.currentSession();
    if (!session || !this.hooks.hasPeerSession()) return;
    const role = session.role;

    switch (message.action) {
      case "update_permissions":
      case "permission_request_response":
        if (role === "viewer") this.hooks.handlePermissionMessage(message);
        return;
      case "request_permission":
        if (role === "host") this.hooks.handlePermissionMessage(message);
        return;
      case "display_list":
        // Only the host announces displays; a viewer's list would replace the host's own.
        if (role !== "viewer") return;
        this.update({ displays: message.displays, activeDisplayIndex: message.active_index });
        return;
      case "switch_monitor":
        if (role === "host") void this.hostDisplaySwitch(message.monitor_index);
        return;
      case "set_quality_preset":
        this.update({ qualityPreset: message.preset });
        return;
      case "chat":
        this.update({
          chatMessages: [
            ...this.current.chatMessages,
            {
              id: this.chatIdNext(this.now()),
              // The label follows the peer's role rather than its claim, so a
              // peer cannot pose as this side ("You") or as anyone else.
              sender: roleLabel(role === "host" ? "viewer" : "host"),
              text: message.text.slice(0, CHAT_MAX_LENGTH),
              timestampMs: message.timestamp_ms,
              isOwn: false,
            },
          ],
        });
        return;
      case "annotation_stroke":
        // Only the viewer has the drawing tool.
        if (role === "host") this.receiveStroke(message);
        return;
      case "annotation_clear":
        if (role !== "host") return;
        this.update({ annotationStrokes: [] });
        this.hostAnnotations.clear();
        return;
      case "recording_status":
        this.update({ peerRecording: message.active });
        return;
      case "input_refused":
        // Only the host injects input; the host rations these, one until input goes through again.
        if (role === "viewer") this.context.setNotice(INPUT_REFUSED_BY_HOST);
        return;
    }
  }

  /** Host: announce the displays each time the `control` channel opens. */
  async onControlChannelOpen(): Promise<void> {
    const session = this.context.currentSession();
    if (!session || session.role !== "host") return;
    const generation = this.generation;
    let displays: DisplayInfo[] | null;
    try {
      displays = await this.context.native.listDisplays();
    } catch {
      return;
    }
    if (generation !== this.generation || this.context.currentSession()?.role !== "host") return;
    if (!displays || displays.length === 0) return;
    this.update({ displays, activeDisplayIndex: 0 });
    this.context.sendControlMessage({ action: "display_list", displays, active_index: 0 });
  }

  onSwitchMonitor = (index: number): void => {
    if (!Number.isInteger(index) || index < 0) return;
    this.update({ activeDisplayIndex: index });
    const session = this.context.currentSession();
    if (!session || !this.hooks.hasPeerSession()) return;
    if (session.role === "host") {
      // The picker decides what is shared; its outcome changes nothing here.
      void this.hooks.switchHostDisplay().catch(() => false);
    } else {
      this.context.sendControlMessage({ action: "switch_monitor", monitor_index: index });
    }
  };

  onQualityChange = (preset: QualityPreset): void => {
    if (!this.context.currentSession() || !this.hooks.hasPeerSession()) return;
    this.update({ qualityPreset: preset });
    this.hooks.setQualityPreset(preset);
  };

  /**
   * Sends an own message, or holds it while the control channel is not open
   * yet; true when it was sent or held, false when it can go nowhere (the
   * caller then keeps the text).
   */
  onSendChat = (text: string): boolean => {
    const session = this.context.currentSession();
    if (!session || !this.hooks.hasPeerSession()) return false;
    const time = this.now();
    const message: ChatWireMessage = { action: "chat", sender: roleLabel(session.role), text, timestamp_ms: time };
    // A new message never overtakes a held one: the peer reads them in the order typed.
    this.heldChatFlush();
    if (this.heldChat.length === 0 && this.context.sendControlMessage(message)) {
      this.ownChatAppend(time, text);
      return true;
    }
    if (this.controlChannelClosed) return false;
    this.heldChat.push({ id: this.ownChatAppend(time, text, "sending"), message });
    return true;
  };

  /**
   * The session's control channel opened or closed: held messages go out in
   * order once it is open; those it closed on are marked as not sent.
   */
  onControlChannelState(open: boolean): void {
    this.controlChannelClosed = !open;
    if (open) {
      this.heldChatFlush();
      return;
    }
    if (this.heldChat.length === 0) return;
    const given = new Set(this.heldChat.map((held) => held.id));
    this.heldChat = [];
    this.update({
      chatMessages: this.current.chatMessages.map((m) => (given.has(m.id) ? { ...m, delivery: "not_sent" } : m)),
    });
  }

  onAddAnnotationStroke = (stroke: AnnotationStroke): void => {
    if (!this.context.currentSession() || !this.hooks.hasPeerSession()) return;
    this.update({ annotationStrokes: annotationStrokesAppend(this.current.annotationStrokes, stroke) });
    this.context.sendControlMessage({
      action: "annotation_stroke",
      stroke_id: stroke.strokeId,
      color: stroke.color,
      width: stroke.width,
      points: stroke.points.map(([x, y]): StrokePoint => [x, y]),
      keep: stroke.keep === true,
    });
  };

  onClearAnnotations = (): void => {
    if (!this.context.currentSession() || !this.hooks.hasPeerSession()) return;
    this.update({ annotationStrokes: [] });
    this.context.sendControlMessage({ action: "annotation_clear" });
  };

  onToggleRecording = async (): Promise<void> => {
    const session = this.context.currentSession();
    if (!session || !this.hooks.hasPeerSession()) return;
    // A second press while the file is being saved or the recorder starting
    // would otherwise start a new recording on top of the one being handled.
    if (this.recordingToggleBusy) return;
    const { recorder } = this.hooks;
    const generation = this.generation;
    this.recordingToggleBusy = true;
    try {
      if (recorder.isRecording()) {
        try {
          await recorder.stopAndDownload(session.peerId);
        } catch {
          // A failed save still ends the recording; the recorder has let go of it.
        }
        if (generation !== this.generation) return;
        this.update({ isRecording: false, recordingStartedAtMs: null });
        this.context.sendControlMessage({ action: "recording_status", active: false });
        return;
      }
      const stream = session.role === "host" ? this.hooks.localScreenStream() : this.hooks.remoteStream();
      if (!stream) {
        this.context.setNotice(NO_STREAM_TO_RECORD);
        return;
      }
      let result: RecorderStartResult;
      try {
        result = await recorder.start(stream);
      } catch (error) {
        result = { ok: false, error: error instanceof Error ? error.message : undefined };
      }
      if (generation !== this.generation) {
        // The session ended while the recorder started: nothing may keep recording.
        if (result.ok) recorder.cancel();
        return;
      }
      if (!result.ok) {
        this.context.setNotice(result.error || RECORDING_START_FAILED);
        return;
      }
      this.update({ isRecording: true, recordingStartedAtMs: recorder.getStartedAtMs() ?? this.now() });
      this.context.sendControlMessage({ action: "recording_status", active: true });
    } finally {
      if (generation === this.generation) this.recordingToggleBusy = false;
    }
  };

  /** Host: keeps the viewer's stroke and shows it on this desktop, where the person being helped sees it. */
  private receiveStroke(message: Extract<ControlActionMessage, { action: "annotation_stroke" }>): void {
    const stroke: AnnotationStroke = {
      strokeId: message.stroke_id,
      color: message.color,
      width: message.width,
      points: message.points,
      keep: message.keep === true,
    };
    this.update({ annotationStrokes: annotationStrokesAppend(this.current.annotationStrokes, stroke) });
    this.hostAnnotations.show(stroke, this.hooks.sharedRegion());
  }

  private async hostDisplaySwitch(monitorIndex: number): Promise<void> {
    this.update({ activeDisplayIndex: monitorIndex });
    const generation = this.generation;
    let switched = false;
    try {
      switched = await this.hooks.switchHostDisplay();
    } catch {
      switched = false;
    }
    if (!switched || generation !== this.generation || !this.context.currentSession()) return;
    this.context.setNotice(`Switched shared screen (requested Display ${monitorIndex + 1}).`);
  }

  /** Sends held messages in order, up to the first the channel refuses. */
  private heldChatFlush(): void {
    const delivered = new Set<string>();
    while (this.heldChat.length > 0 && this.context.sendControlMessage(this.heldChat[0].message)) {
      delivered.add(this.heldChat[0].id);
      this.heldChat.shift();
    }
    if (delivered.size === 0) return;
    this.update({
      chatMessages: this.current.chatMessages.map((m) => (delivered.has(m.id) ? chatDelivered(m) : m)),
    });
  }

  /** Appends an own message and returns its id. */
  private ownChatAppend(time: number, text: string, delivery?: ChatDelivery): string {
    const id = this.chatIdNext(time);
    const message: ChatMessage = { id, sender: "You", text, timestampMs: time, isOwn: true };
    this.update({ chatMessages: [...this.current.chatMessages, delivery ? { ...message, delivery } : message] });
    return id;
  }

  private chatIdNext(ms: number): string {
    this.chatCounter += 1;
    return `chat-${ms}-${this.chatCounter}`;
  }

  private now(): number {
    return this.hooks.now ? this.hooks.now() : Date.now();
  }

  private update(patch: Partial<SessionFeatureState>): void {
    this.current = { ...this.current, ...patch };
    this.context.notifyChanged();
  }
}
