import { createHash } from "node:crypto";
import type { ActiveSession, SessionPermissions } from "../shared/types";
import {
  BUFFER_HIGH_WATER,
  chunkFrameFrom,
  chunkFrameParse,
  FileTransferEngine,
  pageSha256Hasher,
  transferIdFrom,
  type FilesPeer,
  type SendableFile,
} from "./fileTransfer";
import type { Sha256Hasher } from "./fileTransferStream";

const FILES: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: true,
  allow_audio: false,
};
const NONE: SessionPermissions = { ...FILES, allow_file_transfer: false };

const sha256Of = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

describe("chunk frames", () => {
  it.each([
    ["an ASCII id", "ft-abc-1", 8],
    ["an id with a two-byte character", "ft-é", 5],
    ["an id with a four-byte character", "ft-😀", 7],
    ["an id that starts with U+FEFF", "\uFEFF", 3],
  ])("counts the UTF-8 bytes of %s", (_name, id, length) => {
    const frame = chunkFrameFrom(id, new Uint8Array([7, 8]));
    expect(new DataView(frame.buffer).getUint16(0, false)).toBe(length);
    expect(frame.length).toBe(2 + length + 2);
    const parsed = chunkFrameParse(frame.buffer);
    expect(parsed?.transferId).toBe(id);
    expect(Array.from(parsed?.payload ?? [])).toEqual([7, 8]);
  });

  it.each([
    ["shorter than two bytes", new Uint8Array([0]).buffer],
    ["an id longer than the frame", new Uint8Array([0, 9, 65, 66]).buffer],
  ])("drops a frame %s", (_name, buffer) => {
    expect(chunkFrameParse(buffer)).toBeNull();
  });

  it("makes ids from the clock in base 36 and a short random tail", () => {
    expect(transferIdFrom(1_700_000_000_000, 0.123456789)).toMatch(/^ft-loyw3v28-[0-9a-z]{1,4}$/);
  });
});

/** One side's `files` channel: what it sent, and the far engine it delivers to. */
class PipePeer implements FilesPeer {
  readonly texts: Array<Record<string, unknown>> = [];
  readonly binaries: Uint8Array[] = [];
  open = true;
  /** When set, every chunk sent stays queued until the test drains the channel. */
  fills = false;
  other: FileTransferEngine | null = null;
  /** Marks the engine waited for, in order. */
  readonly drainWaits: number[] = [];
  private amount = 0;
  private readonly waiters: Array<{ bytes: number; resolve: (low: boolean) => void }> = [];

  get buffered(): number {
    return this.amount;
  }
  /** Setting the amount is the channel draining (or filling); it wakes waiters as `bufferedamountlow` would. */
  set buffered(value: number) {
    this.amount = value;
    for (const waiter of this.waiters.splice(0)) {
      if (value <= waiter.bytes) waiter.resolve(true);
      else this.waiters.push(waiter);
    }
  }
  close(): void {
    this.open = false;
    for (const waiter of this.waiters.splice(0)) waiter.resolve(false);
  }
  sendFileText(text: string): boolean {
    if (!this.open) return false;
    this.texts.push(JSON.parse(text) as Record<string, unknown>);
    this.other?.handleFrame(text);
    return true;
  }
  sendFileBinary(data: Uint8Array<ArrayBuffer>): boolean {
    if (!this.open) return false;
    this.binaries.push(data);
    if (this.fills) this.amount += data.length;
    this.other?.handleFrame(data.slice().buffer);
    return true;
  }
  getFilesBufferedAmount(): number {
    return this.amount;
  }
  /** Milliseconds the pacer asks the sender to wait, one answer per ask; then 0. */
  readonly paceWaits: number[] = [];
  readonly paceAsks: number[] = [];
  reserveFilesSend(bytes: number): number {
    this.paceAsks.push(bytes);
    return this.paceWaits.shift() ?? 0;
  }
  whenFilesBufferLow(bytes: number): Promise<boolean> {
    this.drainWaits.push(bytes);
    if (!this.open) return Promise.resolve(false);
    if (this.amount <= bytes) return Promise.resolve(true);
    return new Promise((resolve) => this.waiters.push({ bytes, resolve }));
  }
  types(): unknown[] {
    return this.texts.map((m) => m.type);
  }
}

let sides = 0;

function side(
  options: {
    permissions?: SessionPermissions;
    createHasher?: () => Promise<Sha256Hasher | null>;
    setTimeout?: (callback: () => void, ms: number) => unknown;
  } = {},
) {
  let session: ActiveSession | null = {
    sessionId: "s",
    peerId: "123456789",
    role: "viewer",
    permissions: options.permissions ?? FILES,
  };
  const peer = new PipePeer();
  const saved: Array<[string, Blob]> = [];
  // Each side draws its own id tails, as two pages would.
  let draws = (sides += 1) * 100;
  const notices: Array<string | null> = [];
  const engine = new FileTransferEngine({
    allowed: () => session?.permissions.allow_file_transfer === true,
    peer: () => (session ? peer : null),
    setNotice: (text) => notices.push(text),
    notifyChanged: () => {},
    createHasher: options.createHasher ?? pageSha256Hasher,
    saveFile: (name, blob) => saved.push([name, blob]),
    setTimeout: options.setTimeout ?? ((callback, ms) => setTimeout(callback, ms)),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => 1_700_000_000_000,
    // Distinct ids for transfers started in the same millisecond.
    random: () => (draws += 1) / 1000 + 0.5,
  });
  return {
    engine,
    peer,
    saved,
    notices,
    item: (index = 0) => engine.state.fileTransfers[index],
    withdraw: () => {
      if (session) session = { ...session, permissions: NONE };
      engine.refresh();
    },
    end: () => {
      session = null;
      engine.reset();
    },
  };
}

function pair(receiverPermissions: SessionPermissions = FILES) {
  const sender = side();
  const receiver = side({ permissions: receiverPermissions });
  sender.peer.other = receiver.engine;
  receiver.peer.other = sender.engine;
  return { sender, receiver };
}

/** A picked file that counts how it is read. */
function file(name: string, bytes: Uint8Array, options: { failAt?: number; sent?: () => number } = {}) {
  const reads: Array<[number, number]> = [];
  /** Chunks already sent when each read started. */
  const sentAtRead: number[] = [];
  const picked: SendableFile & { reads: typeof reads; sentAtRead: number[] } = {
    name,
    size: bytes.length,
    reads,
    sentAtRead,
    slice: (start, end) => ({
      arrayBuffer: async () => {
        reads.push([start, end]);
        sentAtRead.push(options.sent?.() ?? 0);
        if (options.failAt !== undefined && end > options.failAt) throw new Error("NotReadableError");
        return bytes.slice(start, end).buffer;
      },
    }),
  };
  return picked;
}

const patterned = (length: number) => new Uint8Array(length).map((_, i) => (i * 7) % 251);
const blobBytes = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());
const ticks = async (n = 5) => {
  for (let i = 0; i < n; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

function start(engine: FileTransferEngine, id: string, totalBytes: number, sha256: string | null = null) {
  engine.handleFrame(
    JSON.stringify({ type: "file_start", transfer_id: id, file_name: "x.bin", total_bytes: totalBytes, sha256 }),
  );
}

describe("FileTransferEngine: sending and receiving whole files", () => {
  it("an empty file sends start, no chunk and complete; the receiver saves and verifies zero bytes", async () => {
    const { sender, receiver } = pair();
    await sender.engine.onSendFile(file("empty.txt", new Uint8Array()));
    expect(sender.peer.types()).toEqual(["file_start", "file_complete"]);
    expect(sender.peer.texts[0]).toMatchObject({ file_name: "empty.txt", total_bytes: 0, chunk_size: 16_384 });
    expect(sender.peer.texts[1].sha256).toBe(EMPTY_SHA256);
    expect(sender.peer.binaries).toEqual([]);
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    expect(receiver.saved[0][0]).toBe("empty.txt");
    expect(receiver.saved[0][1].size).toBe(0);
    expect(receiver.item()).toMatchObject({ direction: "receive", status: "completed", sha256Verified: true });
    expect(sender.item()).toMatchObject({ direction: "send", status: "completed", sha256Verified: true });
  });

  it("16,385 bytes travel as frames of 16,384 and 1 payload bytes and arrive whole", async () => {
    const { sender, receiver } = pair();
    const bytes = patterned(16_385);
    await sender.engine.onSendFile(file("a.bin", bytes));
    const payloads = sender.peer.binaries.map((frame) => chunkFrameParse(frame.slice().buffer)?.payload.length);
    expect(payloads).toEqual([16_384, 1]);
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    expect(await blobBytes(receiver.saved[0][1])).toEqual(bytes);
    expect(receiver.item()).toMatchObject({ transferredBytes: 16_385, sha256Verified: true });
  });

  it("announces no digest at the start and the file's SHA-256 at completion", async () => {
    const { sender, receiver } = pair();
    const bytes = patterned(50_000);
    await sender.engine.onSendFile(file("d.bin", bytes));
    expect(sender.peer.texts[0].sha256).toBeNull();
    expect(sender.peer.texts[1]).toMatchObject({ type: "file_complete", sha256: sha256Of(bytes) });
    expect(sender.item().sha256Expected).toBe(sha256Of(bytes));
    await vi.waitFor(() =>
      expect(receiver.item()).toMatchObject({ sha256Verified: true, sha256Expected: sha256Of(bytes) }),
    );
  });

  it("reads the file slice by slice, never whole, each slice while the one before goes out", async () => {
    const { sender, receiver } = pair();
    const bytes = patterned(2_500_000);
    const picked = file("big.bin", bytes, { sent: () => sender.peer.binaries.length });
    await sender.engine.onSendFile(picked);
    expect(picked.reads).toEqual([
      [0, 1_048_576],
      [1_048_576, 2_097_152],
      [2_097_152, 2_500_000],
    ]);
    // The second slice is read as soon as the first is current, the third once the second is.
    expect(picked.sentAtRead).toEqual([0, 0, 64]);
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    // Compared by digest: element-wise equality of megabytes is slow to report.
    expect(sha256Of(await blobBytes(receiver.saved[0][1]))).toBe(sha256Of(bytes));
  });

  it("several transfers in both directions run at once and each arrives whole", async () => {
    const { sender, receiver } = pair();
    const one = patterned(70_000);
    const two = patterned(33_333).reverse();
    const back = patterned(20_000).map((b) => 255 - b);
    await Promise.all([
      sender.engine.onSendFile(file("one", one)),
      sender.engine.onSendFile(file("two", two)),
      receiver.engine.onSendFile(file("back", back)),
    ]);
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(2));
    await vi.waitFor(() => expect(sender.saved).toHaveLength(1));
    const got = new Map(await Promise.all(receiver.saved.map(async ([n, b]) => [n, await blobBytes(b)] as const)));
    expect(got.get("one")).toEqual(one);
    expect(got.get("two")).toEqual(two);
    expect(await blobBytes(sender.saved[0][1])).toEqual(back);
  });

  it("without a hasher both sides complete unverified", async () => {
    const sender = side({ createHasher: async () => null });
    const receiver = side({ createHasher: async () => null });
    sender.peer.other = receiver.engine;
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    expect(sender.peer.texts[1].sha256).toBeNull();
    expect(sender.item().sha256Verified).toBeNull();
    await vi.waitFor(() => expect(receiver.item()).toMatchObject({ status: "completed", sha256Verified: null }));
    expect(receiver.saved).toHaveLength(1);
  });
});

describe("FileTransferEngine: flow control, pause and cancel", () => {
  it("above the high-water mark it waits for the channel to drain, with no timer", async () => {
    const { sender, receiver } = pair();
    sender.peer.buffered = BUFFER_HIGH_WATER + 1;
    const sending = sender.engine.onSendFile(file("f.bin", patterned(40_000)));
    await ticks();
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.peer.drainWaits).toEqual([BUFFER_HIGH_WATER / 2]);
    sender.peer.buffered = BUFFER_HIGH_WATER / 2;
    await sending;
    expect(sender.peer.binaries).toHaveLength(3);
    await vi.waitFor(() => expect(receiver.item().status).toBe("completed"));
  });

  it("holds each chunk for as long as the session's pacer asks", async () => {
    // The pacer's holds are timed by the engine's clock; these two are fired by hand.
    const holds = new Map<number, () => void>();
    const sender = side({
      setTimeout: (callback, ms) => (ms === 5_000 || ms === 7_000 ? holds.set(ms, callback) : setTimeout(callback, ms)),
    });
    const receiver = side();
    sender.peer.other = receiver.engine;
    receiver.peer.other = sender.engine;
    sender.peer.paceWaits.push(5_000, 0, 7_000);
    const sending = sender.engine.onSendFile(file("paced.bin", patterned(40_000)));
    await vi.waitFor(() => expect([...holds.keys()]).toEqual([5_000]));
    expect(sender.peer.binaries).toEqual([]);
    holds.get(5_000)!();
    await vi.waitFor(() => expect([...holds.keys()]).toEqual([5_000, 7_000]));
    expect(sender.peer.binaries).toHaveLength(1);
    holds.get(7_000)!();
    await sending;
    expect(sender.peer.binaries).toHaveLength(3);
    await vi.waitFor(() => expect(receiver.item().status).toBe("completed"));
  });

  it("a cancel while the pacer holds the sender ends the transfer without waiting out the hold", async () => {
    const { sender, receiver } = pair();
    sender.peer.paceWaits.push(60_000);
    const sending = sender.engine.onSendFile(file("held.bin", patterned(40_000)));
    await vi.waitFor(() => expect(receiver.engine.state.fileTransfers).toHaveLength(1));
    sender.engine.onCancelFile(sender.item().id);
    await sending;
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.item().status).toBe("cancelled");
  });

  it("a cancel from the receiver stops the sender before its next chunk and no complete follows", async () => {
    const { sender, receiver } = pair();
    sender.peer.buffered = BUFFER_HIGH_WATER + 1;
    const sending = sender.engine.onSendFile(file("big.bin", patterned(40_000)));
    await vi.waitFor(() => expect(receiver.engine.state.fileTransfers).toHaveLength(1));
    receiver.engine.onCancelFile(receiver.item().id);
    await sending;
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.peer.types()).toEqual(["file_start"]);
    expect(sender.item().status).toBe("cancelled");
    expect(receiver.item().status).toBe("cancelled");
  });

  it("a pause from the receiving side holds the sender until it resumes", async () => {
    const { sender, receiver } = pair();
    sender.peer.buffered = BUFFER_HIGH_WATER + 1;
    const sending = sender.engine.onSendFile(file("p.bin", patterned(20_000)));
    await vi.waitFor(() => expect(receiver.engine.state.fileTransfers).toHaveLength(1));
    receiver.engine.onPauseFile(receiver.item().id);
    sender.peer.buffered = 0;
    await ticks();
    expect(sender.item().status).toBe("paused");
    expect(sender.peer.binaries).toEqual([]);
    receiver.engine.onResumeFile(receiver.item().id);
    await sending;
    await vi.waitFor(() => expect(receiver.item()).toMatchObject({ status: "completed", transferredBytes: 20_000 }));
  });

  it("a channel closing mid-transfer ends in error without complete", async () => {
    const sender = side();
    sender.peer.buffered = BUFFER_HIGH_WATER + 1;
    const sending = sender.engine.onSendFile(file("a", patterned(40_000)));
    await vi.waitFor(() => expect(sender.engine.state.fileTransfers).toHaveLength(1));
    sender.peer.close();
    await sending;
    expect(sender.item().status).toBe("error");
    expect(sender.peer.types()).toEqual(["file_start"]);
  });

  it("a file that can no longer be read ends in error and tells the receiver to stop waiting", async () => {
    const { sender, receiver } = pair();
    await sender.engine.onSendFile(file("gone.bin", patterned(1_500_000), { failAt: 1_048_577 }));
    expect(sender.item()).toMatchObject({ status: "error", transferredBytes: 1_048_576 });
    expect(sender.peer.types()).toEqual(["file_start", "file_cancel"]);
    expect(receiver.item().status).toBe("cancelled");
    expect(receiver.saved).toEqual([]);
  });

  it("ending the session empties the list and stops the sending loop silently", async () => {
    const sender = side();
    sender.peer.buffered = BUFFER_HIGH_WATER + 1;
    const sending = sender.engine.onSendFile(file("a", patterned(40_000)));
    await vi.waitFor(() => expect(sender.engine.state.fileTransfers).toHaveLength(1));
    sender.end();
    sender.peer.buffered = 0;
    await sending;
    expect(sender.engine.state.fileTransfers).toEqual([]);
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.peer.types()).toEqual(["file_start"]);
  });

  it("a finished transfer keeps its status when a late pause arrives", async () => {
    const { sender } = pair();
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    sender.engine.handleFrame(JSON.stringify({ type: "file_pause", transfer_id: sender.item().id }));
    expect(sender.item().status).toBe("completed");
  });
});

describe("FileTransferEngine: permission", () => {
  it("withdrawn midway: the sender stops and both items end in error, nothing is saved", async () => {
    const { sender, receiver } = pair();
    sender.peer.fills = true;
    const sending = sender.engine.onSendFile(file("w.bin", patterned(2_000_000)));
    await vi.waitFor(() => expect(sender.peer.drainWaits).toHaveLength(1));
    const sentBefore = sender.peer.binaries.length;
    expect(sentBefore).toBeGreaterThan(0);
    sender.withdraw();
    receiver.withdraw();
    sender.peer.buffered = 0;
    await sending;
    expect(sender.peer.binaries).toHaveLength(sentBefore);
    expect(sender.peer.types()).toEqual(["file_start"]);
    expect(sender.item().status).toBe("error");
    expect(receiver.item().status).toBe("error");
    expect(receiver.saved).toEqual([]);
  });

  it("a receiver without the permission drops every frame", async () => {
    const { sender, receiver } = pair(NONE);
    await sender.engine.onSendFile(file("a", new Uint8Array([1, 2, 3])));
    await ticks();
    expect(receiver.engine.state.fileTransfers).toEqual([]);
    expect(receiver.saved).toEqual([]);
  });

  it("a sender without the permission sends nothing", async () => {
    const sender = side({ permissions: NONE });
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    expect(sender.peer.texts).toEqual([]);
  });

  it("a closed channel at the start shows the notice and records nothing", async () => {
    const sender = side();
    sender.peer.open = false;
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    expect(sender.notices).toEqual(["Files channel is not open yet."]);
    expect(sender.engine.state.fileTransfers).toEqual([]);
  });
});

describe("FileTransferEngine: what the receiver accepts", () => {
  it("a complete without a digest is checked against the one from start", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 0, EMPTY_SHA256);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1" }));
    await vi.waitFor(() => expect(receiver.item().sha256Verified).toBe(true));
  });

  it.each([
    ["differ", "0".repeat(64), false],
    ["are missing", null, null],
  ])("when digests %s the file is still saved and the item says so", async (_name, sha256, verified) => {
    const receiver = side();
    start(receiver.engine, "t1", 1);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256 }));
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    expect(receiver.item()).toMatchObject({ status: "completed", sha256Verified: verified });
  });

  it("a cancel that arrives while the digest is being finished wins: nothing is saved", async () => {
    let release: (hasher: Sha256Hasher | null) => void = () => {};
    const receiver = side({ createHasher: () => new Promise((resolve) => (release = resolve)) });
    start(receiver.engine, "t1", 1);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256: null }));
    receiver.engine.handleFrame(JSON.stringify({ type: "file_cancel", transfer_id: "t1" }));
    release(await pageSha256Hasher());
    await ticks();
    expect(receiver.item().status).toBe("cancelled");
    expect(receiver.saved).toEqual([]);
  });

  it("a repeated start with a known id adds no second item and keeps the first transfer", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 2);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1])).buffer);
    start(receiver.engine, "t1", 2);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([2])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256: null }));
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    expect(receiver.engine.state.fileTransfers).toHaveLength(1);
    expect(await blobBytes(receiver.saved[0][1])).toEqual(new Uint8Array([1, 2]));
  });

  it("chunks beyond the announced size break the transfer: error, the sender is told, nothing saved", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 3);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1, 2])).buffer);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([3, 4])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256: null }));
    await ticks();
    expect(receiver.item()).toMatchObject({ status: "error", transferredBytes: 2 });
    expect(receiver.peer.texts).toEqual([{ type: "file_cancel", transfer_id: "t1" }]);
    expect(receiver.saved).toEqual([]);
  });

  it("a transfer completed short of its announced size is an error, not a saved file", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 3);
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256: null }));
    await ticks();
    expect(receiver.item()).toMatchObject({ status: "error", transferredBytes: 1 });
    expect(receiver.saved).toEqual([]);
  });

  it.each([
    ["a negative size", -1],
    ["a fractional size", 1.5],
    ["a size given as text", "3"],
  ])("a start with %s is dropped", (_name, totalBytes) => {
    const receiver = side();
    receiver.engine.handleFrame(
      JSON.stringify({ type: "file_start", transfer_id: "t1", file_name: "x", total_bytes: totalBytes, sha256: null }),
    );
    expect(receiver.engine.state.fileTransfers).toEqual([]);
  });

  it("drops chunks for unknown transfers and frames that do not parse", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 4);
    receiver.engine.handleFrame(chunkFrameFrom("other", new Uint8Array([1, 2])).buffer);
    receiver.engine.handleFrame(new Uint8Array([0, 50, 1]).buffer);
    receiver.engine.handleFrame("{not json");
    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(receiver.item().transferredBytes).toBe(0);
  });

  it("a chunk whose id is counted in UTF-8 bytes finds its multi-byte transfer", async () => {
    const receiver = side();
    start(receiver.engine, "ft-ü😀", 2, sha256Of(new Uint8Array([9, 8])));
    receiver.engine.handleFrame(chunkFrameFrom("ft-ü😀", new Uint8Array([9, 8])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "ft-ü😀" }));
    await vi.waitFor(() => expect(receiver.item()).toMatchObject({ status: "completed", sha256Verified: true }));
  });

  it("progress shows within a tenth of a second rather than on every chunk", async () => {
    const receiver = side();
    start(receiver.engine, "t1", 10);
    const before = receiver.engine.state;
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1, 2, 3])).buffer);
    expect(receiver.engine.state).toBe(before);
    await vi.waitFor(() => expect(receiver.item().transferredBytes).toBe(3));
  });
});
