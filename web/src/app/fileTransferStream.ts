// The streaming parts of file transfer: an incremental SHA-256 that both ends
// feed as bytes pass, the sender's lazy reader that takes a file slice by
// slice, and the receiver's gatherer that turns arriving chunks into Blobs so
// the file never sits whole in the script heap. See fileTransfer.md.

import { createSHA256 } from "hash-wasm";

/** Bytes the sender reads from the file at a time (and hashes in one call). */
export const READ_SLICE_BYTES = 1_048_576;
/**
 * Chunks the receiver gathers before it moves them into a Blob. Making a Blob
 * copies its bytes on the page's thread (about a millisecond per MiB here), and
 * a mouse move that arrives meanwhile waits, so the parts stay small.
 */
export const BLOB_PART_BYTES = 524_288;
/**
 * Parts joined into one Blob of Blobs at a time. Each Blob costs the browser
 * a little to keep and to join, so a large file is kept as a few hundred
 * groups instead of thousands of parts; a join of this many takes a few
 * milliseconds.
 */
export const BLOB_GROUP_PARTS = 32;

/** One running SHA-256 computation. */
export interface Sha256Hasher {
  update(bytes: Uint8Array): void;
  /** Lowercase hex digest of everything fed so far; the hasher is spent afterwards. */
  digestHex(): string;
}

/** SHA-256 in WebAssembly; Web Crypto has no incremental form. Null when WebAssembly is unavailable. */
export async function pageSha256Hasher(): Promise<Sha256Hasher | null> {
  try {
    const hasher = await createSHA256();
    hasher.init();
    return {
      update: (bytes) => void hasher.update(bytes),
      digestHex: () => hasher.digest("hex"),
    };
  } catch {
    return null;
  }
}

/**
 * A digest that accepts bytes at once, before its hasher is ready: what comes
 * early waits in order and is fed when the hasher arrives. A hasher that
 * cannot be made, or fails, gives a null digest.
 */
export class IncrementalDigest {
  private hasher: Sha256Hasher | null = null;
  private waiting: Uint8Array[] | null = [];
  private failed = false;
  private readonly ready: Promise<void>;

  constructor(create: () => Promise<Sha256Hasher | null>) {
    this.ready = create().then(
      (hasher) => {
        this.hasher = hasher;
        const waiting = this.waiting ?? [];
        this.waiting = null;
        if (!hasher) this.failed = true;
        for (const bytes of waiting) this.update(bytes);
      },
      () => {
        this.failed = true;
        this.waiting = null;
      },
    );
  }

  update(bytes: Uint8Array): void {
    if (this.failed) return;
    if (this.waiting) {
      // Held only until the hasher exists, which is a matter of one module load.
      this.waiting.push(bytes);
      return;
    }
    try {
      this.hasher?.update(bytes);
    } catch {
      this.failed = true;
    }
  }

  async digestHex(): Promise<string | null> {
    await this.ready;
    if (this.failed || !this.hasher) return null;
    try {
      return this.hasher.digestHex();
    } catch {
      return null;
    }
  }
}

/** What the sender reads of a picked file; a browser `File` fits. */
export interface SliceableFile {
  readonly name: string;
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/**
 * Reads a file front to back and hands out chunks of it, with at most two
 * slices in memory: the one being sent and the next, which is read while the
 * current one goes out, so a slow read does not leave the channel idle. Each
 * chunk is fed to the digest as it is handed out, so the hashing is spread
 * thin over the transfer instead of stalling the page for a slice at a time.
 */
export class SliceReader {
  private slice: Uint8Array = new Uint8Array(0);
  private sliceOffset = 0;
  private fileOffset = 0;
  private ahead: Promise<Uint8Array> | null = null;

  constructor(
    private readonly file: SliceableFile,
    private readonly digest: IncrementalDigest,
    private readonly sliceBytes = READ_SLICE_BYTES,
  ) {}

  get done(): boolean {
    return this.fileOffset >= this.file.size && !this.buffered;
  }

  /** True while `take` can hand out a chunk without reading. */
  get buffered(): boolean {
    return this.sliceOffset < this.slice.length;
  }

  /** Makes the next slice current; throws when the file can no longer be read. */
  async fill(): Promise<void> {
    const end = Math.min(this.file.size, this.fileOffset + this.sliceBytes);
    const pending = this.ahead ?? this.read(this.fileOffset, end);
    this.ahead = null;
    this.slice = await pending;
    this.sliceOffset = 0;
    this.fileOffset = end;
    if (end < this.file.size) this.ahead = this.read(end, Math.min(this.file.size, end + this.sliceBytes));
  }

  /** The next chunk of at most `size` bytes of the current slice. */
  take(size: number): Uint8Array {
    const chunk = this.slice.subarray(this.sliceOffset, this.sliceOffset + size);
    this.sliceOffset += chunk.length;
    this.digest.update(chunk);
    return chunk;
  }

  private read(start: number, end: number): Promise<Uint8Array> {
    const reading = this.file
      .slice(start, end)
      .arrayBuffer()
      .then((buffer) => {
        // A file that shrank under us would otherwise end short but look whole.
        if (buffer.byteLength !== end - start) throw new Error("file changed while reading");
        return new Uint8Array(buffer);
      });
    // A read ahead that fails after the transfer ended is nobody's error.
    reading.catch(() => undefined);
    return reading;
  }
}

/**
 * Collects received chunks, moves every few hundred KiB of them into a Blob,
 * whose bytes the browser keeps outside the script heap (and on disk when
 * large), and joins every few dozen of those into one Blob of Blobs.
 */
export class BlobGatherer {
  private readonly groups: Blob[] = [];
  private parts: Blob[] = [];
  private pending: Uint8Array<ArrayBuffer>[] = [];
  private pendingBytes = 0;

  constructor(
    private readonly partBytes = BLOB_PART_BYTES,
    private readonly groupParts = BLOB_GROUP_PARTS,
  ) {}

  append(chunk: Uint8Array<ArrayBuffer>): void {
    this.pending.push(chunk);
    this.pendingBytes += chunk.length;
    if (this.pendingBytes < this.partBytes) return;
    this.flushPart();
    if (this.parts.length >= this.groupParts) this.flushGroup();
  }

  /** The whole file; the gatherer is spent afterwards. */
  finish(): Blob {
    this.flushPart();
    this.flushGroup();
    return new Blob(this.groups);
  }

  private flushPart(): void {
    if (this.pending.length === 0) return;
    this.parts.push(new Blob(this.pending));
    this.pending = [];
    this.pendingBytes = 0;
  }

  private flushGroup(): void {
    if (this.parts.length === 0) return;
    this.groups.push(this.parts.length === 1 ? this.parts[0] : new Blob(this.parts));
    this.parts = [];
  }
}
