// Files over the `files` data channel: JSON control frames that start, pause,
// resume, cancel and complete a transfer, interleaved with binary chunk frames
// that name their transfer. Both ends stream: the sender reads and hashes the
// file slice by slice as it sends, the receiver hashes each chunk as it comes
// and gathers the bytes into Blobs. How that keeps any size of file out of
// the script heap is told in fileTransfer.md.

import { isRecord } from "../shared/values";
import type { FileTransferItem, FileTransferStatus } from "../shared/types";
import { downloadBlob } from "./downloads";
import {
  BlobGatherer,
  IncrementalDigest,
  SliceReader,
  pageSha256Hasher,
  type Sha256Hasher,
  type SliceableFile,
} from "./fileTransferStream";

export const CHUNK_SIZE = 16_384;
/** The sender hands over the next chunk only while the channel holds at most this much. */
export const BUFFER_HIGH_WATER = 524_288;
/** Items show progress at most this often; a chunk every few microseconds would re-render the page as often. */
export const PROGRESS_PUBLISH_MS = 100;

export const FILES_CHANNEL_NOT_OPEN_TEXT = "Files channel is not open yet.";

/** What the engine needs of the session's PeerSession. */
export interface FilesPeer {
  sendFileText(text: string): boolean;
  sendFileBinary(data: Uint8Array<ArrayBuffer>): boolean;
  getFilesBufferedAmount(): number;
  /**
   * Resolves true once the channel holds at most `bytes` unsent, false at
   * once or later when the channel is not open.
   */
  whenFilesBufferLow(bytes: number): Promise<boolean>;
  /**
   * Asks to send `bytes` now: 0 when they may go, else the milliseconds to
   * wait before asking again (the session paces files behind its input).
   */
  reserveFilesSend(bytes: number): number;
}

/** A file the user picked; a browser `File` fits. */
export type SendableFile = SliceableFile;

export interface FileTransferHooks {
  /** Whether the session's permissions allow file transfer now. */
  allowed(): boolean;
  peer(): FilesPeer | null;
  setNotice(text: string | null): void;
  notifyChanged(): void;
  /** A fresh incremental SHA-256, or null when the platform cannot compute one. */
  createHasher(): Promise<Sha256Hasher | null>;
  /** Hands a received file to the platform's downloads. */
  saveFile(fileName: string, file: Blob): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  random(): number;
  /** The buffered amount the sender fills the channel to; `BUFFER_HIGH_WATER` when absent. */
  highWaterBytes?: number;
}

export interface FileTransferState {
  readonly fileTransfers: readonly FileTransferItem[];
}

export const FILE_TRANSFER_STATE_INITIAL: FileTransferState = Object.freeze({ fileTransfers: [] });

interface OutgoingRecord {
  paused: boolean;
  cancelled: boolean;
  /** Wakes the sending loop, when it waits, after `paused` or `cancelled` changed. */
  wake: () => void;
  waiter: (() => void) | null;
}

interface IncomingRecord {
  fileName: string;
  totalBytes: number;
  receivedBytes: number;
  expectedSha256: string | null;
  digest: IncrementalDigest;
  gatherer: BlobGatherer;
}

const ACTIVE: readonly FileTransferStatus[] = ["transferring", "paused"];
const utf8 = new TextEncoder();
/** An id is text as the sender wrote it: a leading U+FEFF is part of it, not a byte-order mark. */
const utf8Decoder = new TextDecoder("utf-8", { ignoreBOM: true });

export function transferIdFrom(nowMs: number, random: number): string {
  const tail = random.toString(36).slice(2, 6);
  return `ft-${nowMs.toString(36)}-${tail}`;
}

/** Two bytes of id length (big-endian), the id in UTF-8, then the payload. */
export function chunkFrameFrom(transferId: string, payload: Uint8Array): Uint8Array<ArrayBuffer> {
  const id = utf8.encode(transferId);
  const frame = new Uint8Array(2 + id.length + payload.length);
  new DataView(frame.buffer).setUint16(0, id.length, false);
  frame.set(id, 2);
  frame.set(payload, 2 + id.length);
  return frame;
}

export function chunkFrameParse(data: ArrayBuffer): { transferId: string; payload: Uint8Array<ArrayBuffer> } | null {
  if (data.byteLength < 2) return null;
  const idLength = new DataView(data).getUint16(0, false);
  if (data.byteLength < 2 + idLength) return null;
  const bytes = new Uint8Array(data);
  return {
    transferId: utf8Decoder.decode(bytes.subarray(2, 2 + idLength)),
    payload: bytes.subarray(2 + idLength),
  };
}

/** The page's download handling. */
export function pageSaveFile(fileName: string, file: Blob): void {
  downloadBlob(fileName, file);
}

export { pageSha256Hasher };

function digestOrNull(value: unknown): string | null {
  return typeof value === "string" && /^[0-9a-f]{64}$/.test(value) ? value : null;
}

function outgoingRecord(): OutgoingRecord {
  const record: OutgoingRecord = {
    paused: false,
    cancelled: false,
    waiter: null,
    wake: () => {
      const waiter = record.waiter;
      record.waiter = null;
      waiter?.();
    },
  };
  return record;
}

/** Until the record changes. */
function recordChange(record: OutgoingRecord): Promise<void> {
  return new Promise((resolve) => (record.waiter = resolve));
}

/** Once `ms` passed or the record changed, timed by the engine's clock. */
function delayOrChange(hooks: FileTransferHooks, ms: number, record: OutgoingRecord): Promise<void> {
  return new Promise((resolve) => {
    const handle = hooks.setTimeout(() => {
      record.waiter = null;
      resolve();
    }, ms);
    record.waiter = () => {
      hooks.clearTimeout(handle);
      resolve();
    };
  });
}

/** True once the channel drained to `bytes` or the record changed; false when the channel is not open. */
function drainOrChange(peer: FilesPeer, bytes: number, record: OutgoingRecord): Promise<boolean> {
  return new Promise((resolve) => {
    record.waiter = () => resolve(true);
    void peer.whenFilesBufferLow(bytes).then(resolve);
  });
}

export class FileTransferEngine {
  private current: FileTransferState = FILE_TRANSFER_STATE_INITIAL;
  private readonly outgoing = new Map<string, OutgoingRecord>();
  private readonly incoming = new Map<string, IncomingRecord>();
  /** Progress not yet shown, by transfer id; published together by one timer. */
  private readonly progress = new Map<string, number>();
  private progressTimer: unknown = null;
  /** Bumped by `reset`, so loops and digests of an ended session stop. */
  private generation = 0;

  constructor(private readonly hooks: FileTransferHooks) {}

  get state(): FileTransferState {
    return this.current;
  }

  /** End of session: transfers in flight stop without any message. */
  reset(): void {
    this.generation += 1;
    for (const record of this.outgoing.values()) {
      record.cancelled = true;
      record.wake();
    }
    this.outgoing.clear();
    this.incoming.clear();
    this.dropProgress();
    this.current = FILE_TRANSFER_STATE_INITIAL;
  }

  /**
   * The session's permissions changed. Once file transfer is withdrawn the
   * other side discards whatever follows, so every running transfer is broken:
   * senders stop and both directions end in "error" rather than completing
   * a file that never arrived.
   */
  refresh(): void {
    if (this.allowed()) return;
    for (const [transferId, record] of [...this.outgoing]) {
      record.cancelled = true;
      record.wake();
      this.outgoing.delete(transferId);
      this.patchItem(transferId, { status: "error" });
    }
    for (const transferId of [...this.incoming.keys()]) {
      this.incoming.delete(transferId);
      this.patchItem(transferId, { status: "error" });
    }
  }

  // ---- user operations --------------------------------------------------

  onSendFile = async (file: SendableFile): Promise<void> => {
    const peer = this.hooks.peer();
    if (!this.allowed() || !peer) return;
    const generation = this.generation;
    const transferId = transferIdFrom(this.hooks.now(), this.hooks.random());
    // The digest is known only once the last byte is read; it travels in file_complete.
    const started = this.sendText(peer, {
      type: "file_start",
      transfer_id: transferId,
      file_name: file.name,
      total_bytes: file.size,
      chunk_size: CHUNK_SIZE,
      sha256: null,
    });
    if (!started) {
      this.hooks.setNotice(FILES_CHANNEL_NOT_OPEN_TEXT);
      return;
    }
    const record = outgoingRecord();
    this.outgoing.set(transferId, record);
    this.prepend({
      id: transferId,
      direction: "send",
      fileName: file.name,
      totalBytes: file.size,
      transferredBytes: 0,
      status: "transferring",
      sha256Expected: null,
    });
    await this.sendChunks(transferId, record, file, generation);
  };

  onPauseFile = (transferId: string): void => {
    const record = this.outgoing.get(transferId);
    if (record) {
      record.paused = true;
      record.wake();
    }
    this.sendControl("file_pause", transferId);
    this.setActiveStatus(transferId, "paused");
  };

  onResumeFile = (transferId: string): void => {
    const record = this.outgoing.get(transferId);
    if (record) {
      record.paused = false;
      record.wake();
    }
    this.sendControl("file_resume", transferId);
    this.setActiveStatus(transferId, "transferring");
  };

  onCancelFile = (transferId: string): void => {
    this.cancelLocally(transferId);
    this.sendControl("file_cancel", transferId);
    this.setActiveStatus(transferId, "cancelled");
  };

  // ---- frames from the peer ---------------------------------------------

  handleFrame(data: string | ArrayBuffer): void {
    if (!this.allowed()) return;
    if (typeof data === "string") {
      this.handleText(data);
    } else {
      this.handleChunk(data);
    }
  }

  private handleText(text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!isRecord(message) || typeof message.transfer_id !== "string") return;
    const transferId = message.transfer_id;
    switch (message.type) {
      case "file_start":
        this.receiveStart(transferId, message);
        return;
      case "file_pause": {
        const record = this.outgoing.get(transferId);
        if (record) {
          record.paused = true;
          record.wake();
        }
        this.setActiveStatus(transferId, "paused");
        return;
      }
      case "file_resume": {
        const record = this.outgoing.get(transferId);
        if (record) {
          record.paused = false;
          record.wake();
        }
        this.setActiveStatus(transferId, "transferring");
        return;
      }
      case "file_cancel":
        this.cancelLocally(transferId);
        this.setActiveStatus(transferId, "cancelled");
        return;
      case "file_complete":
        void this.receiveComplete(transferId, message);
        return;
    }
  }

  private receiveStart(transferId: string, message: Record<string, unknown>): void {
    const { file_name: fileName, total_bytes: totalBytes } = message;
    if (typeof fileName !== "string" || !Number.isSafeInteger(totalBytes) || (totalBytes as number) < 0) return;
    // A repeated start must not open a second record or item under the same id.
    if (this.incoming.has(transferId) || this.itemOf(transferId)) return;
    const expectedSha256 = digestOrNull(message.sha256);
    this.incoming.set(transferId, {
      fileName,
      totalBytes: totalBytes as number,
      receivedBytes: 0,
      expectedSha256,
      digest: new IncrementalDigest(this.hooks.createHasher),
      gatherer: new BlobGatherer(),
    });
    this.prepend({
      id: transferId,
      direction: "receive",
      fileName,
      totalBytes: totalBytes as number,
      transferredBytes: 0,
      status: "transferring",
      sha256Expected: expectedSha256,
    });
  }

  private handleChunk(data: ArrayBuffer): void {
    const frame = chunkFrameParse(data);
    if (!frame) return;
    const record = this.incoming.get(frame.transferId);
    if (!record) return;
    if (record.receivedBytes + frame.payload.length > record.totalBytes) {
      // More than announced: the file is not what was offered, so none of it is kept.
      this.incoming.delete(frame.transferId);
      this.sendControl("file_cancel", frame.transferId);
      this.patchItem(frame.transferId, { status: "error" });
      return;
    }
    // The payload is a view of this frame's own buffer, which nothing else holds.
    record.digest.update(frame.payload);
    record.gatherer.append(frame.payload);
    record.receivedBytes += frame.payload.length;
    this.noteProgress(frame.transferId, record.receivedBytes);
  }

  private async receiveComplete(transferId: string, message: Record<string, unknown>): Promise<void> {
    const record = this.incoming.get(transferId);
    if (!record) return;
    this.incoming.delete(transferId);
    if (record.receivedBytes !== record.totalBytes) {
      // Ended short of its announced size: never offered as if it were whole.
      this.patchItem(transferId, { transferredBytes: record.receivedBytes, status: "error" });
      return;
    }
    const expected = digestOrNull(message.sha256) ?? record.expectedSha256;
    const generation = this.generation;
    const actual = await record.digest.digestHex();
    // A cancel or the end of the session while the digest finished wins.
    if (generation !== this.generation || !this.isActive(transferId)) return;
    const verified = expected === null || actual === null ? null : actual === expected;
    this.hooks.saveFile(record.fileName, record.gatherer.finish());
    this.patchItem(transferId, {
      transferredBytes: record.receivedBytes,
      status: "completed",
      sha256Expected: expected,
      sha256Verified: verified,
    });
  }

  // ---- sending ----------------------------------------------------------

  private async sendChunks(
    transferId: string,
    record: OutgoingRecord,
    file: SendableFile,
    generation: number,
  ): Promise<void> {
    const digest = new IncrementalDigest(this.hooks.createHasher);
    const reader = new SliceReader(file, digest);
    const highWater = this.hooks.highWaterBytes ?? BUFFER_HIGH_WATER;
    // Woken at half the mark, the loop refills in bursts instead of one wake per chunk.
    const lowWater = Math.floor(highWater / 2);
    let sent = 0;
    while (!reader.done && !record.cancelled) {
      if (record.paused) {
        await recordChange(record);
        continue;
      }
      const peer = this.hooks.peer();
      if (peer && peer.getFilesBufferedAmount() > highWater) {
        const woken = await drainOrChange(peer, lowWater, record);
        record.waiter = null;
        // A channel that is no longer open never drains; the send below reports it.
        if (woken) continue;
      }
      if (!reader.buffered) {
        try {
          await reader.fill();
        } catch {
          // The file went away or changed on disk: the receiver is told not to wait for the rest.
          if (!this.ownsLoop(transferId, record, generation)) return;
          this.outgoing.delete(transferId);
          this.sendControl("file_cancel", transferId);
          this.patchItem(transferId, { transferredBytes: sent, status: "error" });
          return;
        }
        continue;
      }
      const paceMs = this.hooks.peer()?.reserveFilesSend(CHUNK_SIZE) ?? 0;
      if (paceMs > 0) {
        await delayOrChange(this.hooks, paceMs, record);
        continue;
      }
      const chunk = reader.take(CHUNK_SIZE);
      const live = this.hooks.peer();
      if (!live || !live.sendFileBinary(chunkFrameFrom(transferId, chunk))) {
        if (!this.ownsLoop(transferId, record, generation)) return;
        this.outgoing.delete(transferId);
        this.patchItem(transferId, { transferredBytes: sent, status: "error" });
        return;
      }
      sent += chunk.length;
      this.noteProgress(transferId, sent);
    }
    if (!this.ownsLoop(transferId, record, generation)) return;
    this.outgoing.delete(transferId);
    if (record.cancelled) return;
    const sha256 = await digest.digestHex();
    if (generation !== this.generation || !this.isActive(transferId)) return;
    const peer = this.hooks.peer();
    if (peer) this.sendText(peer, { type: "file_complete", transfer_id: transferId, sha256 });
    this.patchItem(transferId, {
      transferredBytes: sent,
      status: "completed",
      sha256Expected: sha256,
      sha256Verified: sha256 !== null ? true : null,
    });
  }

  /** False once the session ended or permissions withdrawal already settled this transfer. */
  private ownsLoop(transferId: string, record: OutgoingRecord, generation: number): boolean {
    return generation === this.generation && this.outgoing.get(transferId) === record;
  }

  // ---- helpers ----------------------------------------------------------

  private allowed(): boolean {
    return this.hooks.allowed();
  }

  private sendText(peer: FilesPeer, message: Record<string, unknown>): boolean {
    return peer.sendFileText(JSON.stringify(message));
  }

  private sendControl(type: "file_pause" | "file_resume" | "file_cancel", transferId: string): void {
    const peer = this.hooks.peer();
    if (peer) this.sendText(peer, { type, transfer_id: transferId });
  }

  private cancelLocally(transferId: string): void {
    const outgoing = this.outgoing.get(transferId);
    if (outgoing) {
      outgoing.cancelled = true;
      outgoing.wake();
    }
    this.incoming.delete(transferId);
  }

  private itemOf(transferId: string): FileTransferItem | undefined {
    return this.current.fileTransfers.find((entry) => entry.id === transferId);
  }

  private isActive(transferId: string): boolean {
    const item = this.itemOf(transferId);
    return item !== undefined && ACTIVE.includes(item.status);
  }

  /** A finished transfer keeps its final status whatever arrives later. */
  private setActiveStatus(transferId: string, status: FileTransferStatus): void {
    const item = this.itemOf(transferId);
    if (item && ACTIVE.includes(item.status)) this.patchItem(transferId, { status });
  }

  private prepend(item: FileTransferItem): void {
    this.current = { fileTransfers: [item, ...this.current.fileTransfers] };
    this.hooks.notifyChanged();
  }

  private noteProgress(transferId: string, bytes: number): void {
    this.progress.set(transferId, bytes);
    if (this.progressTimer !== null) return;
    this.progressTimer = this.hooks.setTimeout(() => {
      this.progressTimer = null;
      this.publishProgress();
    }, PROGRESS_PUBLISH_MS);
  }

  private publishProgress(): void {
    if (this.progress.size === 0) return;
    const progress = new Map(this.progress);
    this.progress.clear();
    this.current = {
      fileTransfers: this.current.fileTransfers.map((item) => {
        const bytes = progress.get(item.id);
        return bytes === undefined || !ACTIVE.includes(item.status) ? item : { ...item, transferredBytes: bytes };
      }),
    };
    this.hooks.notifyChanged();
  }

  private dropProgress(): void {
    this.progress.clear();
    if (this.progressTimer !== null) this.hooks.clearTimeout(this.progressTimer);
    this.progressTimer = null;
  }

  /** Status changes show at once, with the progress that led to them. */
  private patchItem(transferId: string, patch: Partial<FileTransferItem>): void {
    const pending = this.progress.get(transferId);
    this.progress.delete(transferId);
    this.current = {
      fileTransfers: this.current.fileTransfers.map((item) =>
        item.id === transferId
          ? { ...item, ...(pending === undefined ? {} : { transferredBytes: pending }), ...patch }
          : item,
      ),
    };
    this.hooks.notifyChanged();
  }
}
