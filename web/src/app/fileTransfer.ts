// Files over the `files` data channel: JSON control frames that start, pause,
// resume, cancel and complete a transfer, interleaved with binary chunk frames
// that name their transfer. Whole files are held in memory on both sides; the
// sender digests the file first and the receiver checks what it reassembled.

import { isRecord } from "../shared/values";
import type { ActiveSession, FileTransferItem, FileTransferStatus } from "../shared/types";
import { downloadBlob } from "./downloads";

export const CHUNK_SIZE = 16_384;
export const BUFFER_THRESHOLD = 524_288;
export const BUFFER_POLL_MS = 20;
export const PAUSE_POLL_MS = 120;

export const FILES_CHANNEL_NOT_OPEN_TEXT = "Files channel is not open yet.";

/** What the engine needs of the session's PeerSession. */
export interface FilesPeer {
  sendFileText(text: string): boolean;
  sendFileBinary(data: Uint8Array<ArrayBuffer>): boolean;
  getFilesBufferedAmount(): number;
}

/** A file the user picked; a browser `File` fits. */
export interface SendableFile {
  readonly name: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface FileTransferHooks {
  currentSession(): ActiveSession | null;
  peer(): FilesPeer | null;
  setNotice(text: string | null): void;
  notifyChanged(): void;
  /** Lowercase hex SHA-256, or null when the platform cannot compute it. */
  digest(bytes: ArrayBuffer): Promise<string | null>;
  /** Hands a received file to the platform's downloads. */
  saveFile(fileName: string, bytes: ArrayBuffer): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  random(): number;
}

export interface FileTransferState {
  readonly fileTransfers: readonly FileTransferItem[];
}

export const FILE_TRANSFER_STATE_INITIAL: FileTransferState = Object.freeze({ fileTransfers: [] });

interface OutgoingRecord {
  paused: boolean;
  cancelled: boolean;
}

interface IncomingRecord {
  fileName: string;
  totalBytes: number;
  receivedBytes: number;
  expectedSha256: string | null;
  chunks: Uint8Array[];
  cancelled: boolean;
}

const ACTIVE: readonly FileTransferStatus[] = ["transferring", "paused"];
const utf8 = new TextEncoder();
const utf8Decoder = new TextDecoder();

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

export function chunkFrameParse(data: ArrayBuffer): { transferId: string; payload: Uint8Array } | null {
  if (data.byteLength < 2) return null;
  const idLength = new DataView(data).getUint16(0, false);
  if (data.byteLength < 2 + idLength) return null;
  const bytes = new Uint8Array(data);
  return {
    transferId: utf8Decoder.decode(bytes.subarray(2, 2 + idLength)),
    payload: bytes.subarray(2 + idLength),
  };
}

function hex(buffer: ArrayBuffer): string {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/** SHA-256 by the page's Web Crypto; null outside a secure context or on failure. */
export async function pageDigest(bytes: ArrayBuffer): Promise<string | null> {
  const subtle = (globalThis as { crypto?: Crypto }).crypto?.subtle;
  if (!subtle) return null;
  try {
    return hex(await subtle.digest("SHA-256", bytes));
  } catch {
    return null;
  }
}

/** The page's download handling. */
export function pageSaveFile(fileName: string, bytes: ArrayBuffer): void {
  downloadBlob(fileName, new Blob([bytes]));
}

function digestOrNull(value: unknown): string | null {
  return typeof value === "string" && /^[0-9a-f]{64}$/.test(value) ? value : null;
}

function joined(chunks: readonly Uint8Array[], length: number): ArrayBuffer {
  const whole = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    whole.set(chunk.subarray(0, Math.max(0, length - offset)), offset);
    offset += chunk.length;
  }
  return whole.buffer;
}

export class FileTransferEngine {
  private current: FileTransferState = FILE_TRANSFER_STATE_INITIAL;
  private readonly outgoing = new Map<string, OutgoingRecord>();
  private readonly incoming = new Map<string, IncomingRecord>();
  /** Bumped by `reset`, so loops and digests of an ended session stop. */
  private generation = 0;

  constructor(private readonly hooks: FileTransferHooks) {}

  get state(): FileTransferState {
    return this.current;
  }

  /** End of session: transfers in flight stop without any message. */
  reset(): void {
    this.generation += 1;
    for (const record of this.outgoing.values()) record.cancelled = true;
    this.outgoing.clear();
    this.incoming.clear();
    this.current = FILE_TRANSFER_STATE_INITIAL;
  }

  // ---- user operations --------------------------------------------------

  onSendFile = async (file: SendableFile): Promise<void> => {
    if (!this.allowed() || !this.hooks.peer()) return;
    const generation = this.generation;
    const transferId = transferIdFrom(this.hooks.now(), this.hooks.random());
    let bytes: ArrayBuffer;
    try {
      bytes = await file.arrayBuffer();
    } catch {
      return;
    }
    const sha256 = await this.hooks.digest(bytes);
    const peer = this.hooks.peer();
    if (generation !== this.generation || !peer) return;

    const started = this.sendText(peer, {
      type: "file_start",
      transfer_id: transferId,
      file_name: file.name,
      total_bytes: bytes.byteLength,
      chunk_size: CHUNK_SIZE,
      sha256,
    });
    if (!started) {
      this.hooks.setNotice(FILES_CHANNEL_NOT_OPEN_TEXT);
      return;
    }
    const record: OutgoingRecord = { paused: false, cancelled: false };
    this.outgoing.set(transferId, record);
    this.prepend({
      id: transferId,
      direction: "send",
      fileName: file.name,
      totalBytes: bytes.byteLength,
      transferredBytes: 0,
      status: "transferring",
      sha256Expected: sha256,
    });
    await this.sendChunks(transferId, record, new Uint8Array(bytes), sha256, generation);
  };

  onPauseFile = (transferId: string): void => {
    const record = this.outgoing.get(transferId);
    if (record) record.paused = true;
    this.sendControl("file_pause", transferId);
    this.setActiveStatus(transferId, "paused");
  };

  onResumeFile = (transferId: string): void => {
    const record = this.outgoing.get(transferId);
    if (record) record.paused = false;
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
        if (record) record.paused = true;
        this.setActiveStatus(transferId, "paused");
        return;
      }
      case "file_resume": {
        const record = this.outgoing.get(transferId);
        if (record) record.paused = false;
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
    if (
      typeof fileName !== "string" ||
      typeof totalBytes !== "number" ||
      !Number.isFinite(totalBytes) ||
      totalBytes < 0
    ) {
      return;
    }
    const expectedSha256 = digestOrNull(message.sha256);
    this.incoming.set(transferId, {
      fileName,
      totalBytes,
      receivedBytes: 0,
      expectedSha256,
      chunks: [],
      cancelled: false,
    });
    this.prepend({
      id: transferId,
      direction: "receive",
      fileName,
      totalBytes,
      transferredBytes: 0,
      status: "transferring",
      sha256Expected: expectedSha256,
    });
  }

  private handleChunk(data: ArrayBuffer): void {
    const frame = chunkFrameParse(data);
    if (!frame) return;
    const record = this.incoming.get(frame.transferId);
    if (!record || record.cancelled) return;
    // The view is copied so the channel's buffer can be let go.
    record.chunks.push(frame.payload.slice());
    record.receivedBytes += frame.payload.length;
    this.patchItem(frame.transferId, { transferredBytes: record.receivedBytes });
  }

  private async receiveComplete(transferId: string, message: Record<string, unknown>): Promise<void> {
    const record = this.incoming.get(transferId);
    if (!record || record.cancelled) return;
    this.incoming.delete(transferId);
    const expected = digestOrNull(message.sha256) ?? record.expectedSha256;
    const bytes = joined(record.chunks, record.receivedBytes);
    const generation = this.generation;
    let verified: boolean | null = null;
    if (expected !== null) {
      const actual = await this.hooks.digest(bytes);
      if (generation !== this.generation) return;
      verified = actual === null ? null : actual === expected;
    }
    this.hooks.saveFile(record.fileName, bytes);
    this.patchItem(transferId, {
      transferredBytes: record.receivedBytes,
      status: "completed",
      sha256Verified: verified,
    });
  }

  // ---- sending ----------------------------------------------------------

  private async sendChunks(
    transferId: string,
    record: OutgoingRecord,
    bytes: Uint8Array,
    sha256: string | null,
    generation: number,
  ): Promise<void> {
    let offset = 0;
    while (offset < bytes.length && !record.cancelled) {
      while (record.paused && !record.cancelled) await this.hooks.sleep(PAUSE_POLL_MS);
      if (record.cancelled) break;
      while (!record.cancelled && (this.hooks.peer()?.getFilesBufferedAmount() ?? 0) > BUFFER_THRESHOLD) {
        await this.hooks.sleep(BUFFER_POLL_MS);
      }
      if (record.cancelled) break;
      const chunk = bytes.subarray(offset, offset + CHUNK_SIZE);
      const peer = this.hooks.peer();
      if (!peer || !peer.sendFileBinary(chunkFrameFrom(transferId, chunk))) {
        if (generation !== this.generation) return;
        this.outgoing.delete(transferId);
        this.patchItem(transferId, { status: "error" });
        return;
      }
      offset += chunk.length;
      this.patchItem(transferId, { transferredBytes: offset });
    }
    if (generation !== this.generation) return;
    this.outgoing.delete(transferId);
    if (record.cancelled) return;
    const peer = this.hooks.peer();
    if (peer) this.sendText(peer, { type: "file_complete", transfer_id: transferId, sha256 });
    this.patchItem(transferId, {
      transferredBytes: bytes.length,
      status: "completed",
      sha256Verified: sha256 !== null ? true : null,
    });
  }

  // ---- helpers ----------------------------------------------------------

  private allowed(): boolean {
    return this.hooks.currentSession()?.permissions.allow_file_transfer === true;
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
    if (outgoing) outgoing.cancelled = true;
    const incoming = this.incoming.get(transferId);
    if (incoming) {
      incoming.cancelled = true;
      this.incoming.delete(transferId);
    }
  }

  /** A finished transfer keeps its final status whatever arrives later. */
  private setActiveStatus(transferId: string, status: FileTransferStatus): void {
    const item = this.current.fileTransfers.find((entry) => entry.id === transferId);
    if (item && ACTIVE.includes(item.status)) this.patchItem(transferId, { status });
  }

  private prepend(item: FileTransferItem): void {
    this.current = { fileTransfers: [item, ...this.current.fileTransfers] };
    this.hooks.notifyChanged();
  }

  private patchItem(transferId: string, patch: Partial<FileTransferItem>): void {
    this.current = {
      fileTransfers: this.current.fileTransfers.map((item) => (item.id === transferId ? { ...item, ...patch } : item)),
    };
    this.hooks.notifyChanged();
  }
}
