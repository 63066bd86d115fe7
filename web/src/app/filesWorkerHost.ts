// The files worker's side: one session's `files` channel, its pacer and the
// transfer engine, all off the page's thread. The page keeps `control` and
// the screen; it relays the pacer's probes and echoes and the session's
// permission, shows the items it is sent and saves the files it is handed.

import { FilesChannel } from "../session/filesChannel";
import { unclampedTimeouts } from "../shared/timers";
import { FileTransferEngine, pageSha256Hasher, type FilesPeer } from "./fileTransfer";
import type { FilesWorkerSide, ToFilesWorker } from "./filesWorkerProtocol";

export function serveFileTransfers(port: FilesWorkerSide): void {
  let session: WorkerSession | null = null;
  port.onmessage = (event) => {
    const message = event.data;
    if (message.type === "start") session ??= new WorkerSession(port, message);
    else session?.handle(message);
  };
}

class WorkerSession {
  private allowed: boolean;
  private controlOpen: boolean;
  private readonly files: FilesChannel;
  private readonly engine: FileTransferEngine;

  constructor(
    private readonly port: FilesWorkerSide,
    start: Extract<ToFilesWorker, { type: "start" }>,
  ) {
    // The paced sender sleeps a millisecond or two at a time; clamped to 4 ms, it would send in bursts twice as long.
    const timers = unclampedTimeouts();
    this.allowed = start.allowed;
    this.controlOpen = start.controlOpen;
    this.files = new FilesChannel(
      {
        onState: (open) => port.postMessage({ type: "channel_state", open }),
        onMessage: (data) => this.engine.handleFrame(data),
      },
      (probeId) => this.sendProbe(probeId),
    );
    const peer: FilesPeer = {
      sendFileText: (text) => this.files.send(text),
      sendFileBinary: (data) => this.files.send(data),
      getFilesBufferedAmount: () => this.files.bufferedAmount(),
      whenFilesBufferLow: (bytes) => this.files.whenBufferLow(bytes),
      reserveFilesSend: (bytes) => this.files.reserveSend(bytes),
    };
    this.engine = new FileTransferEngine({
      allowed: () => this.allowed,
      peer: () => peer,
      setNotice: (text) => port.postMessage({ type: "notice", text }),
      notifyChanged: () => port.postMessage({ type: "state", fileTransfers: this.engine.state.fileTransfers }),
      createHasher: pageSha256Hasher,
      saveFile: (fileName, file) => port.postMessage({ type: "save", fileName, file }),
      setTimeout: (callback, ms) => timers.setTimeout(callback, ms),
      clearTimeout: (handle) => timers.clearTimeout(handle as object),
      now: () => Date.now(),
      random: Math.random,
    });
    this.files.bind(start.channel);
    // A channel the peer opened may be open already when it arrives here.
    if (start.channel.readyState === "open") port.postMessage({ type: "channel_state", open: true });
  }

  handle(message: Exclude<ToFilesWorker, { type: "start" }>): void {
    switch (message.type) {
      case "allowed":
        this.allowed = message.allowed;
        this.engine.refresh();
        return;
      case "control_state":
        this.controlOpen = message.open;
        return;
      case "send":
        void this.engine.onSendFile(message.file);
        return;
      case "pause":
        this.engine.onPauseFile(message.transferId);
        return;
      case "resume":
        this.engine.onResumeFile(message.transferId);
        return;
      case "cancel":
        this.engine.onCancelFile(message.transferId);
        return;
      case "echo":
        this.files.onEcho(message.probeId);
        return;
      case "input":
        this.files.noteInput();
        return;
    }
  }

  /** The page sends it on `control`; without an open `control` none can go, and the files go unpaced. */
  private sendProbe(probeId: number): boolean {
    if (!this.controlOpen) return false;
    this.port.postMessage({ type: "probe", probeId });
    return true;
  }
}
