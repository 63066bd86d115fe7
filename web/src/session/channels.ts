// The session's two data channels: `control` (JSON text, decoded once into a
// ControlFrame) and `files` (JSON text and binary chunks, filesChannel.ts).
// Binds a channel whichever side created it, reports its state, and sends
// while it is open. Round-trip probes on `control` stay here: they pace
// `files` (filesPacer.ts) and mean nothing to the rest of the session. The
// application may take `files` to a worker of its own as the channel
// appears; the probes then go on between `control` and that worker.
//
// Pointer moves have a channel of their own, `pointer`, unordered and never
// retransmitted: a move is an absolute position, so a lost one is harmless,
// while on `control` one lost packet holds every later move until it is sent
// again (a round trip and more). Presses, releases, wheel and keys stay on
// `control`, and a press or release is sent there after the last move, so it
// never lands where a lost move left the pointer. The host says
// `pointer_ready` on `control` once it reads `pointer`; a host that does not
// know the channel never says it and gets every move on `control`.

import {
  decodeControlFrame,
  type ControlChannelMessage,
  type ControlFrame,
  type DelayProbeFrame,
  type PointerReadyFrame,
} from "./controlProtocol";
import { detachChannel, FilesChannel, type FilesPacing, type FilesPayload } from "./filesChannel";

export type { FilesPayload };

export type SessionControlFrame = Exclude<ControlFrame, DelayProbeFrame | PointerReadyFrame>;

export const POINTER_CHANNEL_LABEL = "pointer";
export const POINTER_CHANNEL_INIT: RTCDataChannelInit = { ordered: false, maxRetransmits: 0 };

type InputMessage = Extract<ControlChannelMessage, { type: "input" }>;

export interface ChannelCallbacks {
  onControlState(open: boolean): void;
  onFilesState(open: boolean): void;
  /** One decoded `control` frame; a throw drops the frame like a malformed one. */
  onControlFrame(frame: SessionControlFrame): void;
  onFilesMessage(data: string | ArrayBuffer): void;
  /**
   * Offered the `files` channel in the task it appeared in (the only time it
   * can be moved to a worker): the pacing that now runs elsewhere, told of
   * `control`'s echoes and input through it, or null to keep it here.
   * `sendProbe` sends that pacing's probes on `control`.
   */
  adoptFilesChannel?(channel: RTCDataChannel, sendProbe: (probeId: number) => boolean): FilesPacing | null;
}

export class SessionChannels {
  private controlChannel: RTCDataChannel | null = null;
  private pointerChannel: RTCDataChannel | null = null;
  /** The last move, if it went on `pointer`: a press or release repeats it on `control` first. */
  private unreliableMove: InputMessage | null = null;
  /** Viewer: the host said it reads `pointer`. */
  private pointerHeard = false;
  /** Host: `pointer_ready` went out. */
  private pointerAnnounced = false;
  private pointerFromPeer = false;
  private readonly filesChannel: FilesChannel;
  /** The files channel's pacing: the one here, or that of the worker that took the channel. */
  private pacing: FilesPacing;
  private closed = false;

  /** `now` is a monotonic clock in milliseconds, fine enough to time a round trip on loopback. */
  constructor(
    private readonly callbacks: ChannelCallbacks,
    now: () => number = () => performance.now(),
  ) {
    this.filesChannel = new FilesChannel(
      {
        onState: (open) => callbacks.onFilesState(open),
        onMessage: (data) => callbacks.onFilesMessage(data),
      },
      (probeId) => this.sendProbe(probeId),
      now,
    );
    this.pacing = this.filesChannel;
  }

  get control(): RTCDataChannel | null {
    return this.controlChannel;
  }

  /** The files channel while it runs here; null before it appears or once a worker took it. */
  get files(): RTCDataChannel | null {
    return this.filesChannel.current;
  }

  /** Binds a channel the peer opened, by its label. */
  bind(channel: RTCDataChannel): void {
    if (this.closed) return;
    if (channel.label === "control") this.bindControl(channel);
    else if (channel.label === "files") this.bindFiles(channel);
    else if (channel.label === POINTER_CHANNEL_LABEL) {
      this.pointerFromPeer = true;
      this.bindPointer(channel);
    }
  }

  /** Host: once both `control` and the peer's `pointer` are open, tells the viewer to use it. */
  private announcePointer(): void {
    if (!this.pointerFromPeer || this.pointerAnnounced || this.pointerChannel?.readyState !== "open") return;
    if (this.sendControl({ type: "pointer_ready" })) this.pointerAnnounced = true;
  }

  /** Moves only: anything else arriving on `pointer` is dropped. */
  bindPointer(channel: RTCDataChannel): void {
    this.pointerChannel = channel;
    channel.onopen = () => {
      if (!this.closed) this.announcePointer();
    };
    this.announcePointer();
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed || typeof event.data !== "string") return;
      const frame = decodeControlFrame(event.data);
      if (frame?.kind !== "input" || frame.event.kind !== "mouse_move") return;
      this.pacing.noteInput();
      try {
        this.callbacks.onControlFrame(frame);
      } catch {
        // A message whose handling fails is dropped like a malformed one.
      }
    };
  }

  /** Sends one input event: a move on `pointer` while it is open, everything else on `control`. */
  sendInput(message: InputMessage): boolean {
    const pointer = this.pointerChannel;
    if (message.kind === "mouse_move" && this.pointerHeard && pointer && pointer.readyState === "open") {
      try {
        pointer.send(JSON.stringify(message));
        this.pacing.noteInput();
        this.unreliableMove = message;
        return true;
      } catch {
        // Closed between the check and the send: `control` takes it.
      }
    }
    if (message.kind === "mouse_move") {
      this.unreliableMove = null;
    } else if (message.kind === "mouse_button" && this.unreliableMove) {
      if (!this.sendControl(this.unreliableMove)) return false;
      this.unreliableMove = null;
    }
    return this.sendControl(message);
  }

  bindControl(channel: RTCDataChannel): void {
    this.controlChannel = channel;
    channel.onopen = () => {
      if (this.closed) return;
      this.callbacks.onControlState(true);
      this.announcePointer();
    };
    channel.onclose = () => {
      if (!this.closed) this.callbacks.onControlState(false);
    };
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed || typeof event.data !== "string") return;
      const frame = decodeControlFrame(event.data);
      if (!frame) return;
      if (frame.kind === "probe") {
        this.sendControl({ type: "probe_echo", probe_id: frame.probeId });
        return;
      }
      if (frame.kind === "probe_echo") {
        this.pacing.onEcho(frame.probeId);
        return;
      }
      if (frame.kind === "pointer_ready") {
        this.pointerHeard = true;
        return;
      }
      if (frame.kind === "input") this.pacing.noteInput();
      try {
        this.callbacks.onControlFrame(frame);
      } catch {
        // A message whose handling fails is dropped like a malformed one.
      }
    };
  }

  bindFiles(channel: RTCDataChannel): void {
    if (this.closed) return;
    const adopted = this.callbacks.adoptFilesChannel?.(channel, (probeId) => this.sendProbe(probeId)) ?? null;
    if (adopted) this.pacing = adopted;
    else this.filesChannel.bind(channel);
  }

  /** Sends one message on `control`; false while it is not open. */
  sendControl(message: ControlChannelMessage): boolean {
    const channel = this.controlChannel;
    if (!channel || channel.readyState !== "open") return false;
    try {
      channel.send(JSON.stringify(message));
      if (message.type === "input") this.pacing.noteInput();
      return true;
    } catch {
      // The channel closed between the check and the send.
      return false;
    }
  }

  /** Sends one frame on `files`; false while it is not open or its queue is full. */
  sendFiles(data: FilesPayload): boolean {
    return this.filesChannel.send(data);
  }

  /**
   * Asks to send `bytes` on `files` now: 0 when they may go, or the
   * milliseconds to wait before asking again, so that file data does not
   * queue ahead of `control`.
   */
  reserveFilesSend(bytes: number): number {
    return this.filesChannel.reserveSend(bytes);
  }

  filesBufferedAmount(): number {
    return this.filesChannel.bufferedAmount();
  }

  /**
   * Resolves true once the files channel holds at most `bytes` unsent (woken
   * by `bufferedamountlow`, no polling), false when it is not open or closes.
   */
  whenFilesBufferLow(bytes: number): Promise<boolean> {
    return this.filesChannel.whenBufferLow(bytes);
  }

  /** Handlers go first, so closing the channels reports no state change. */
  close(): void {
    this.closed = true;
    detachChannel(this.controlChannel);
    this.controlChannel = null;
    detachChannel(this.pointerChannel);
    this.pointerChannel = null;
    this.filesChannel.close();
  }

  private sendProbe(probeId: number): boolean {
    return this.sendControl({ type: "probe", probe_id: probeId });
  }
}
