import { createHash } from "node:crypto";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileTransferItem } from "../shared/types";
import { WorkerFileTransfers, type FilesWorkerLike } from "./filesWorkerClient";
import { serveFileTransfers } from "./filesWorkerHost";
import type { FilesWorkerSide, FromFilesWorker, ToFilesWorker } from "./filesWorkerProtocol";

/** A page and its worker joined as postMessage joins them: each message arrives in a later task. */
function workerPair(): { worker: FilesWorkerLike & { terminated: boolean }; scope: FilesWorkerSide } {
  const scope: FilesWorkerSide = {
    onmessage: null,
    postMessage: (message: FromFilesWorker) =>
      setTimeout(() => {
        if (!worker.terminated) worker.onmessage?.({ data: message } as MessageEvent<FromFilesWorker>);
      }),
  };
  const worker = {
    terminated: false,
    onmessage: null as FilesWorkerLike["onmessage"],
    postMessage(message: ToFilesWorker, transfer?: Transferable[]) {
      if (transfer?.some((t) => (t as { transferable?: boolean }).transferable === false)) {
        throw new DOMException("no longer transferable", "DataCloneError");
      }
      setTimeout(() => {
        if (!this.terminated) scope.onmessage?.({ data: message } as MessageEvent<ToFilesWorker>);
      });
    },
    terminate() {
      this.terminated = true;
    },
  };
  return { worker, scope };
}

/** One end of a `files` channel whose frames reach the other end a task later, binary ones as an ArrayBuffer. */
class PipedChannel {
  readonly label = "files";
  readyState: RTCDataChannelState = "open";
  binaryType: BinaryType = "blob";
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  transferable = true;
  other: PipedChannel | null = null;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onbufferedamountlow: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;

  send(data: string | ArrayBufferView): void {
    if (this.readyState !== "open") throw new DOMException("not open", "InvalidStateError");
    const copy =
      typeof data === "string" ? data : new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice().buffer;
    setTimeout(() => this.other?.onmessage?.({ data: copy }));
  }
  close(): void {
    this.readyState = "closed";
  }
}

function channelPair(): [PipedChannel, PipedChannel] {
  const a = new PipedChannel();
  const b = new PipedChannel();
  a.other = b;
  b.other = a;
  return [a, b];
}

/** One desk: its page's side of the files worker, and what the page was asked to do. */
function desk(channel: PipedChannel, options: { allowed?: boolean; transferable?: boolean } = {}) {
  const { worker, scope } = workerPair();
  serveFileTransfers(scope);
  channel.transferable = options.transferable ?? true;
  let allowed = options.allowed ?? true;
  const saved: Array<[string, Blob]> = [];
  const probes: number[] = [];
  const channelStates: boolean[] = [];
  const files = new WorkerFileTransfers(worker, {
    allowed: () => allowed,
    setNotice: () => {},
    notifyChanged: () => {},
    saveFile: (name, blob) => saved.push([name, blob]),
    onChannelState: (open) => channelStates.push(open),
    sendProbe: (probeId) => probes.push(probeId) > 0,
  });
  const started = files.start(channel as unknown as RTCDataChannel, true);
  return {
    files,
    worker,
    saved,
    probes,
    channelStates,
    started,
    item: (): FileTransferItem | undefined => files.state.fileTransfers[0],
    withdraw: () => {
      allowed = false;
      files.refresh();
    },
  };
}

function fileOf(bytes: Uint8Array, name = "report.bin") {
  return new File([bytes.slice().buffer], name);
}

const sha256Of = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

afterEach(() => {
  vi.useRealTimers();
});

describe("file transfers in the files worker", () => {
  it("sends a file from one page's worker to the other's, where the page saves it verified", async () => {
    const [viewerEnd, hostEnd] = channelPair();
    const viewer = desk(viewerEnd);
    const host = desk(hostEnd);
    expect([viewer.started, host.started]).toEqual([true, true]);
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 31) % 251);
    await viewer.files.onSendFile(fileOf(bytes));
    await vi.waitFor(() => expect(host.saved).toHaveLength(1));
    const [name, blob] = host.saved[0];
    expect(name).toBe("report.bin");
    expect(sha256Of(new Uint8Array(await blob.arrayBuffer()))).toBe(sha256Of(bytes));
    await vi.waitFor(() => {
      expect(host.item()).toMatchObject({ direction: "receive", status: "completed", sha256Verified: true });
      expect(viewer.item()).toMatchObject({ direction: "send", status: "completed", transferredBytes: 100_000 });
    });
    // The sender's pacer asked the page to probe on `control`.
    expect(viewer.probes.length).toBeGreaterThan(0);
    expect(viewer.channelStates).toEqual([true]);
  });

  it("carries pause, cancel and a withdrawn permission to the worker's engine", async () => {
    const [viewerEnd, hostEnd] = channelPair();
    const viewer = desk(viewerEnd);
    const host = desk(hostEnd);
    // Held in the channel, so the transfers stay running while the test acts on them.
    viewerEnd.bufferedAmount = 10 << 20;
    await viewer.files.onSendFile(fileOf(new Uint8Array(1 << 20), "a.bin"));
    await viewer.files.onSendFile(fileOf(new Uint8Array(1 << 20), "b.bin"));
    await vi.waitFor(() => expect(host.files.state.fileTransfers).toHaveLength(2));
    const [b, a] = host.files.state.fileTransfers;
    host.files.onPauseFile(a.id);
    host.files.onCancelFile(b.id);
    await vi.waitFor(() => {
      expect(viewer.files.state.fileTransfers.map((item) => [item.fileName, item.status])).toEqual([
        ["b.bin", "cancelled"],
        ["a.bin", "paused"],
      ]);
    });
    viewer.withdraw();
    await vi.waitFor(() => expect(viewer.files.state.fileTransfers[1].status).toBe("error"));
  });

  it("leaves the channel where it is when it cannot be moved", () => {
    const [end] = channelPair();
    const page = desk(end, { transferable: false });
    expect(page.started).toBe(false);
  });

  it("hears nothing more from a worker once the session ended", async () => {
    const [viewerEnd, hostEnd] = channelPair();
    const viewer = desk(viewerEnd);
    const host = desk(hostEnd);
    await viewer.files.onSendFile(fileOf(new Uint8Array(10)));
    host.files.reset();
    expect(host.worker.terminated).toBe(true);
    await vi.waitFor(() => expect(viewer.item()?.status).toBe("completed"));
    expect(host.files.state.fileTransfers).toEqual([]);
    expect(host.saved).toEqual([]);
  });
});
