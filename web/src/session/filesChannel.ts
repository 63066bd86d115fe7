// The `files` data channel (JSON text and binary chunks) with its flow
// control: the drain waiters woken by `bufferedamountlow` and the pacer that
// keeps file data from queueing ahead of `control`. It runs wherever the
// channel lives: in the page beside `control`, or in the files worker, which
// then reaches `control` for its probes through the page.

import { FilesPacer } from "./filesPacer";

export type FilesPayload = string | ArrayBuffer | ArrayBufferView<ArrayBuffer>;

export interface FilesChannelCallbacks {
  onState(open: boolean): void;
  onMessage(data: string | ArrayBuffer): void;
}

/** What the pacer is told from `control`: the peer's echoes of its probes, and input sent or received. */
export interface FilesPacing {
  onEcho(probeId: number): void;
  noteInput(): void;
}

export class FilesChannel implements FilesPacing {
  private channel: RTCDataChannel | null = null;
  /** Senders waiting for the channel to drain, each with its mark. */
  private readonly drainWaiters = new Set<{ bytes: number; resolve: (low: boolean) => void }>();
  private closed = false;
  private readonly pacer: FilesPacer;

  /**
   * `sendProbe` sends a probe on `control` (false when it cannot go); `now`
   * is a monotonic clock in milliseconds, fine enough to time a round trip
   * on loopback.
   */
  constructor(
    private readonly callbacks: FilesChannelCallbacks,
    sendProbe: (probeId: number) => boolean,
    now: () => number = () => performance.now(),
  ) {
    this.pacer = new FilesPacer({ now, buffered: () => this.bufferedAmount(), sendProbe });
  }

  get current(): RTCDataChannel | null {
    return this.channel;
  }

  bind(channel: RTCDataChannel): void {
    if (this.closed) return;
    channel.binaryType = "arraybuffer";
    this.channel = channel;
    channel.onopen = () => {
      if (!this.closed) this.callbacks.onState(true);
    };
    channel.onclose = () => {
      this.releaseDrainWaiters(false);
      if (!this.closed) this.callbacks.onState(false);
    };
    channel.onbufferedamountlow = () => {
      for (const waiter of [...this.drainWaiters]) {
        if (channel.bufferedAmount > waiter.bytes) continue;
        this.drainWaiters.delete(waiter);
        waiter.resolve(true);
      }
    };
    channel.onmessage = (event: MessageEvent) => {
      if (this.closed) return;
      const data: unknown = event.data;
      if (typeof data === "string" || data instanceof ArrayBuffer) {
        this.callbacks.onMessage(data);
      } else if (typeof Blob !== "undefined" && data instanceof Blob) {
        data.arrayBuffer().then(
          (buffer) => {
            if (!this.closed) this.callbacks.onMessage(buffer);
          },
          () => undefined,
        );
      }
    };
  }

  /** Sends one frame; false while the channel is not open or its queue is full. */
  send(data: FilesPayload): boolean {
    const channel = this.channel;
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
   * Asks to send `bytes` now: 0 when they may go, or the milliseconds to
   * wait before asking again, so that file data does not queue ahead of
   * `control`.
   */
  reserveSend(bytes: number): number {
    return this.pacer.reserve(bytes);
  }

  onEcho(probeId: number): void {
    this.pacer.onEcho(probeId);
  }

  noteInput(): void {
    this.pacer.noteInput();
  }

  bufferedAmount(): number {
    return this.channel?.bufferedAmount ?? 0;
  }

  /**
   * Resolves true once the channel holds at most `bytes` unsent (woken by
   * `bufferedamountlow`, no polling), false when it is not open or closes.
   */
  whenBufferLow(bytes: number): Promise<boolean> {
    const channel = this.channel;
    if (!channel || channel.readyState !== "open") return Promise.resolve(false);
    if (channel.bufferedAmount <= bytes) return Promise.resolve(true);
    // One mark serves every waiter: the engine asks with one value.
    channel.bufferedAmountLowThreshold = bytes;
    return new Promise((resolve) => this.drainWaiters.add({ bytes, resolve }));
  }

  /** Handlers go first, so closing the channel reports no state change. */
  close(): void {
    this.closed = true;
    const channel = this.channel;
    this.channel = null;
    this.releaseDrainWaiters(false);
    detachChannel(channel);
  }

  private releaseDrainWaiters(low: boolean): void {
    const waiters = [...this.drainWaiters];
    this.drainWaiters.clear();
    for (const waiter of waiters) waiter.resolve(low);
  }
}

/** Drops a channel's handlers, so that closing it reports nothing, and closes it. */
export function detachChannel(channel: RTCDataChannel | null): void {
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
