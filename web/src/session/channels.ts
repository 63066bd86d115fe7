// The session's two data channels: `control` (JSON text, decoded once into a
// ControlFrame) and `files` (JSON text and binary chunks). Binds a channel
// whichever side created it, reports its state, and sends while it is open.
// Round-trip probes on `control` stay here: they pace `files` (filesPacer.ts)
// and mean nothing to the rest of the session.

import {
  decodeControlFrame,
  type ControlChannelMessage,
  type ControlFrame,
  type DelayProbeFrame,
} from "./controlProtocol";
import { FilesPacer } from "./filesPacer";

export type SessionControlFrame = Exclude<ControlFrame, DelayProbeFrame>;

export interface ChannelCallbacks {
  onControlState(open: boolean): void;
  onFilesState(open: boolean): void;
  /** One decoded `control` frame; a throw drops the frame like a malformed one. */
  onControlFrame(frame: SessionControlFrame): void;
  onFilesMessage(data: string | ArrayBuffer): void;
}

export type FilesPayload = string | ArrayBuffer | ArrayBufferView<ArrayBuffer>;

export class SessionChannels {
  private controlChannel: RTCDataChannel | null = null;
  private filesChannel: RTCDataChannel | null = null;
  /** Senders waiting for the files channel to drain, each with its mark. */
  private readonly filesDrainWaiters = new Set<{ bytes: number; resolve: (low: boolean) => void }>();
  private closed = false;
  private readonly pacer: FilesPacer;

  /** `now` is a monotonic clock in milliseconds, fine enough to time a round trip on loopback. */
  constructor(
    private readonly callbacks: ChannelCallbacks,
    now: () => number = () => performance.now(),
  ) {
    this.pacer = new FilesPacer({
      now,
      buffered: () => this.filesBufferedAmount(),
      sendProbe: (probeId) => this.sendControl({ type: "probe", probe_id: probeId }),
    });
  }

  get control(): RTCDataChannel | null {
    return this.controlChannel;
  }

  get files(): RTCDataChannel | null {
    return this.filesChannel;
  }

  /** Binds a channel the peer opened, by its label. */
  bind(channel: RTCDataChannel): void {
    if (this.closed) return;
    if (channel.label === "control") this.bindControl(channel);
    else if (channel.label === "files") this.bindFiles(channel);
  }

  bindControl(channel: RTCDataChannel): void {
    this.controlChannel = channel;
    channel.onopen = () => {
      if (!this.closed) this.callbacks.onControlState(true);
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
        this.pacer.onEcho(frame.probeId);
        return;
      }
      if (frame.kind === "input") this.pacer.noteInput();
      try {
        this.callbacks.onControlFrame(frame);
      } catch {
        // A message whose handling fails is dropped like a malformed one.
      }
    };
  }

  bindFiles(channel: RTCDataChannel): void {
    channel.binaryType = "arraybuffer";
    this.filesChannel = channel;
    channel.onopen = () => {
      if (!this.closed) this.callbacks.onFilesState(true);
    };
    channel.onclose = () => {
      this.releaseFilesDrainWaiters(false);
      if (!this.closed) this.callbacks.onFilesState(false);
    };
    channel.onbufferedamountlow = () => {
      for (const waiter of [...this.filesDrainWaiters]) {
        if (channel.bufferedAmount > waiter.bytes) continue;
        this.filesDrainWaiters.delete(waiter);
        waiter.resolve(true);
      }
    };
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed) return;
      const data: unknown = event.data;
      if (typeof data === "string" || data instanceof ArrayBuffer) {
        this.callbacks.onFilesMessage(data);
      } else if (typeof Blob !== "undefined" && data instanceof Blob) {
        data.arrayBuffer().then(
          (buffer) => {
            if (!this.closed) this.callbacks.onFilesMessage(buffer);
          },
          () => undefined,
        );
      }
    };
  }

  /** Sends one message on `control`; false while it is not open. */
  sendControl(message: ControlChannelMessage): boolean {
    const channel = this.controlChannel;
    if (!channel || channel.readyState !== "open") return false;
    try {
      channel.send(JSON.stringify(message));
      if (message.type === "input") this.pacer.noteInput();
      return true;
    } catch {
      // The channel closed between the check and the send.
      return false;
    }
  }

  /** Sends one frame on `files`; false while it is not open or its queue is full. */
  sendFiles(data: FilesPayload): boolean {
    const channel = this.filesChannel;
    if (!channel || channel.readyState !== "open") return false;
    try {
      if (typeof data === "string") channel.send(data);
      else if (data instanceof ArrayBuffer) channel.send(data);
      else channel.send(data);
      return true;
    } catch {
      // Closed meanwhile, or the send queue is full.
      return false;
    }
  }

  /**
   * Asks to send `bytes` on `files` now: 0 when they may go, or the
   * milliseconds to wait before asking again, so that file data does not
   * queue ahead of `control`.
   */
  reserveFilesSend(bytes: number): number {
    return this.pacer.reserve(bytes);
  }

  filesBufferedAmount(): number {
    return this.filesChannel?.bufferedAmount ?? 0;
  }

  /**
   * Resolves true once the files channel holds at most `bytes` unsent (woken
   * by `bufferedamountlow`, no polling), false when it is not open or closes.
   */
  whenFilesBufferLow(bytes: number): Promise<boolean> {
    const channel = this.filesChannel;
    if (!channel || channel.readyState !== "open") return Promise.resolve(false);
    if (channel.bufferedAmount <= bytes) return Promise.resolve(true);
    // One mark serves every waiter: the engine asks with one value.
    channel.bufferedAmountLowThreshold = bytes;
    return new Promise((resolve) => this.filesDrainWaiters.add({ bytes, resolve }));
  }

  private releaseFilesDrainWaiters(low: boolean): void {
    const waiters = [...this.filesDrainWaiters];
    this.filesDrainWaiters.clear();
    for (const waiter of waiters) waiter.resolve(low);
  }

  /** Handlers go first, so closing the channels reports no state change. */
  close(): void {
    this.closed = true;
    detach(this.controlChannel);
    detach(this.filesChannel);
    this.releaseFilesDrainWaiters(false);
    this.controlChannel = null;
    this.filesChannel = null;
  }
}

function detach(channel: RTCDataChannel | null): void {
  if (!channel) return;
  channel.onopen = null;
  channel.onclose = null;
  channel.onmessage = null;
  channel.onbufferedamountlow = null;
  try {
    channel.close();
  } catch {
    // Already closing.
  }
}
