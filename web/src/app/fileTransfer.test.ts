import type { ActiveSession, SessionPermissions } from "../shared/types";
import {
  chunkFrameFrom,
  chunkFrameParse,
  FileTransferEngine,
  pageDigest,
  transferIdFrom,
  type FilesPeer,
} from "./fileTransfer";

const FILES: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: true,
  allow_audio: false,
};
const NONE: SessionPermissions = { ...FILES, allow_file_transfer: false };

describe("chunk frames", () => {
  it.each([
    ["an ASCII id", "ft-abc-1", 8],
    ["an id with a two-byte character", "ft-é", 5],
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

class PipePeer implements FilesPeer {
  readonly texts: Array<Record<string, unknown>> = [];
  readonly binaries: Uint8Array[] = [];
  open = true;
  buffered = 0;
  other: FileTransferEngine | null = null;
  sendFileText(text: string): boolean {
    if (!this.open) return false;
    this.texts.push(JSON.parse(text) as Record<string, unknown>);
    this.other?.handleFrame(text);
    return true;
  }
  sendFileBinary(data: Uint8Array<ArrayBuffer>): boolean {
    if (!this.open) return false;
    this.binaries.push(data);
    this.other?.handleFrame(data.slice().buffer);
    return true;
  }
  getFilesBufferedAmount(): number {
    return this.buffered;
  }
}

function side(permissions: SessionPermissions = FILES, digest = pageDigest) {
  const session: ActiveSession = { sessionId: "s", peerId: "123456789", role: "viewer", permissions };
  const peer = new PipePeer();
  const saved: Array<[string, Uint8Array]> = [];
  const notices: Array<string | null> = [];
  let hasSession = true;
  const engine = new FileTransferEngine({
    currentSession: () => (hasSession ? session : null),
    peer: () => (hasSession ? peer : null),
    setNotice: (text) => notices.push(text),
    notifyChanged: () => {},
    digest,
    saveFile: (name, bytes) => saved.push([name, new Uint8Array(bytes)]),
    sleep: () => new Promise((resolve) => setTimeout(resolve, 0)),
    now: () => 1_700_000_000_000,
    random: () => 0.5,
  });
  return { engine, peer, saved, notices, end: () => ((hasSession = false), engine.reset()) };
}

function pair(receiverPermissions: SessionPermissions = FILES) {
  const sender = side();
  const receiver = side(receiverPermissions);
  sender.peer.other = receiver.engine;
  receiver.peer.other = sender.engine;
  return { sender, receiver };
}

function file(name: string, bytes: Uint8Array) {
  return { name, arrayBuffer: async () => bytes.slice().buffer };
}

const ticks = async (n = 5) => {
  for (let i = 0; i < n; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

const EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

describe("FileTransferEngine", () => {
  it("an empty file sends start, no chunk and complete; the receiver saves and verifies it", async () => {
    const { sender, receiver } = pair();
    await sender.engine.onSendFile(file("empty.txt", new Uint8Array()));
    expect(sender.peer.texts.map((m) => m.type)).toEqual(["file_start", "file_complete"]);
    expect(sender.peer.texts[0]).toMatchObject({
      file_name: "empty.txt",
      total_bytes: 0,
      chunk_size: 16_384,
      sha256: EMPTY_SHA256,
    });
    expect(sender.peer.binaries).toEqual([]);
    await vi.waitFor(() => expect(receiver.saved).toEqual([["empty.txt", new Uint8Array()]]));
    expect(receiver.engine.state.fileTransfers[0]).toMatchObject({
      direction: "receive",
      status: "completed",
      sha256Verified: true,
    });
    expect(sender.engine.state.fileTransfers[0]).toMatchObject({
      direction: "send",
      status: "completed",
      sha256Verified: true,
    });
  });

  it("16,385 bytes travel as frames of 16,384 and 1 payload bytes and arrive whole", async () => {
    const { sender, receiver } = pair();
    const bytes = new Uint8Array(16_385).map((_, i) => i % 251);
    await sender.engine.onSendFile(file("a.bin", bytes));
    const payloads = sender.peer.binaries.map((frame) => chunkFrameParse(frame.slice().buffer)?.payload.length);
    expect(payloads).toEqual([16_384, 1]);
    await vi.waitFor(() => expect(receiver.saved[0]?.[1]).toEqual(bytes));
    expect(receiver.engine.state.fileTransfers[0]).toMatchObject({ transferredBytes: 16_385, sha256Verified: true });
  });

  it("a cancel from the receiver stops the sender before its next chunk", async () => {
    const { sender, receiver } = pair();
    sender.peer.buffered = 600_000;
    const sending = sender.engine.onSendFile(file("big.bin", new Uint8Array(40_000)));
    await vi.waitFor(() => expect(receiver.engine.state.fileTransfers).toHaveLength(1));
    const id = receiver.engine.state.fileTransfers[0].id;
    receiver.engine.onCancelFile(id);
    sender.peer.buffered = 0;
    await sending;
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.peer.texts.map((m) => m.type)).toEqual(["file_start"]);
    expect(sender.engine.state.fileTransfers[0].status).toBe("cancelled");
    expect(receiver.engine.state.fileTransfers[0].status).toBe("cancelled");
  });

  it("pausing on the sending side shows on the receiver, and resuming finishes the file", async () => {
    const { sender, receiver } = pair();
    sender.peer.buffered = 600_000;
    const sending = sender.engine.onSendFile(file("p.bin", new Uint8Array(20_000)));
    await vi.waitFor(() => expect(sender.engine.state.fileTransfers).toHaveLength(1));
    const id = sender.engine.state.fileTransfers[0].id;
    sender.engine.onPauseFile(id);
    sender.peer.buffered = 0;
    await ticks();
    expect(receiver.engine.state.fileTransfers[0].status).toBe("paused");
    expect(sender.peer.binaries.length).toBeLessThanOrEqual(1);
    sender.engine.onResumeFile(id);
    await sending;
    await vi.waitFor(() =>
      expect(receiver.engine.state.fileTransfers[0]).toMatchObject({ status: "completed", transferredBytes: 20_000 }),
    );
  });

  it("a complete without a digest is checked against the one from start", async () => {
    const receiver = side();
    receiver.engine.handleFrame(
      JSON.stringify({ type: "file_start", transfer_id: "t1", file_name: "e", total_bytes: 0, sha256: EMPTY_SHA256 }),
    );
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1" }));
    await vi.waitFor(() => expect(receiver.engine.state.fileTransfers[0].sha256Verified).toBe(true));
  });

  it.each([
    ["differ", "0".repeat(64), false],
    ["are missing", null, null],
  ])("when digests %s the file is still saved", async (_name, sha256, verified) => {
    const receiver = side();
    receiver.engine.handleFrame(
      JSON.stringify({ type: "file_start", transfer_id: "t1", file_name: "x", total_bytes: 1, sha256 }),
    );
    receiver.engine.handleFrame(chunkFrameFrom("t1", new Uint8Array([1])).buffer);
    receiver.engine.handleFrame(JSON.stringify({ type: "file_complete", transfer_id: "t1", sha256 }));
    await vi.waitFor(() => expect(receiver.saved).toHaveLength(1));
    expect(receiver.engine.state.fileTransfers[0].sha256Verified).toBe(verified);
  });

  it("drops chunks for unknown transfers and frames that do not parse", () => {
    const receiver = side();
    receiver.engine.handleFrame(
      JSON.stringify({ type: "file_start", transfer_id: "t1", file_name: "x", total_bytes: 4, sha256: null }),
    );
    receiver.engine.handleFrame(chunkFrameFrom("other", new Uint8Array([1, 2])).buffer);
    receiver.engine.handleFrame(new Uint8Array([0, 50, 1]).buffer);
    receiver.engine.handleFrame("{not json");
    expect(receiver.engine.state.fileTransfers[0].transferredBytes).toBe(0);
  });

  it("a receiver without the permission drops every frame", async () => {
    const { sender, receiver } = pair(NONE);
    await sender.engine.onSendFile(file("a", new Uint8Array([1, 2, 3])));
    await ticks();
    expect(receiver.engine.state.fileTransfers).toEqual([]);
    expect(receiver.saved).toEqual([]);
  });

  it("a sender without the permission sends nothing", async () => {
    const sender = side(NONE);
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

  it("a channel closing mid-transfer ends in error without complete", async () => {
    const sender = side();
    sender.peer.buffered = 600_000;
    const sending = sender.engine.onSendFile(file("a", new Uint8Array(40_000)));
    await vi.waitFor(() => expect(sender.engine.state.fileTransfers).toHaveLength(1));
    sender.peer.open = false;
    sender.peer.buffered = 0;
    await sending;
    expect(sender.engine.state.fileTransfers[0].status).toBe("error");
    expect(sender.peer.texts.map((m) => m.type)).toEqual(["file_start"]);
  });

  it("ending the session empties the list and stops the sending loop silently", async () => {
    const sender = side();
    sender.peer.buffered = 600_000;
    const sending = sender.engine.onSendFile(file("a", new Uint8Array(40_000)));
    await vi.waitFor(() => expect(sender.engine.state.fileTransfers).toHaveLength(1));
    sender.end();
    sender.peer.buffered = 0;
    await sending;
    expect(sender.engine.state.fileTransfers).toEqual([]);
    expect(sender.peer.binaries).toEqual([]);
    expect(sender.peer.texts.map((m) => m.type)).toEqual(["file_start"]);
  });

  it("a finished transfer keeps its status when a late pause arrives", async () => {
    const { sender } = pair();
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    const id = sender.engine.state.fileTransfers[0].id;
    sender.engine.handleFrame(JSON.stringify({ type: "file_pause", transfer_id: id }));
    expect(sender.engine.state.fileTransfers[0].status).toBe("completed");
  });

  it("without a digest function the sender completes unverified", async () => {
    const sender = side(FILES, async () => null);
    await sender.engine.onSendFile(file("a", new Uint8Array([1])));
    expect(sender.peer.texts[0].sha256).toBeNull();
    expect(sender.engine.state.fileTransfers[0].sha256Verified).toBeNull();
  });
});
