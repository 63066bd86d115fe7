// The page's side of the files worker: what the controller asks of file
// transfers, carried to the worker that runs one session's `files` channel,
// and the items, notices and received files it sends back. The pacer's
// probes go out on the page's `control` and its echoes come back through
// here, as does word of input, so the files still keep behind the controls.

import type { FilesPacing } from "../session/filesChannel";
import {
  FILE_TRANSFER_STATE_INITIAL,
  type FileTransferHooks,
  type FileTransferState,
  type SendableFile,
} from "./fileTransfer";
import type { FilesPageSide, FromFilesWorker } from "./filesWorkerProtocol";

/** What the controller asks of file transfers, in the page or in a worker. */
export interface FileTransfers {
  readonly state: FileTransferState;
  reset(): void;
  refresh(): void;
  onSendFile(file: SendableFile): Promise<void>;
  onPauseFile(transferId: string): void;
  onResumeFile(transferId: string): void;
  onCancelFile(transferId: string): void;
}

export interface FilesWorkerLike extends FilesPageSide {
  terminate(): void;
}

/** What file transfers ask of the page wherever their engine runs: the permission, the screen, the downloads. */
export type FileTransferPageHooks = Pick<FileTransferHooks, "allowed" | "setNotice" | "notifyChanged" | "saveFile">;

export interface WorkerFileTransfersHooks extends FileTransferPageHooks {
  onChannelState(open: boolean): void;
  /** Sends a pacing probe on `control`. */
  sendProbe(probeId: number): boolean;
}

/** Word of input reaches the worker at most this often; the pacer counts input as seconds of activity. */
const INPUT_NOTE_MS = 50;

export class WorkerFileTransfers implements FileTransfers {
  private current: FileTransferState = FILE_TRANSFER_STATE_INITIAL;
  private ended = false;
  private lastInputNote = -Infinity;

  /** What `control` tells the worker's pacer. */
  readonly pacing: FilesPacing = {
    onEcho: (probeId) => this.post({ type: "echo", probeId }),
    noteInput: () => {
      const now = performance.now();
      if (now - this.lastInputNote < INPUT_NOTE_MS) return;
      this.lastInputNote = now;
      this.post({ type: "input" });
    },
  };

  constructor(
    private readonly worker: FilesWorkerLike,
    private readonly hooks: WorkerFileTransfersHooks,
  ) {
    worker.onmessage = (event) => this.handle(event.data);
  }

  get state(): FileTransferState {
    return this.current;
  }

  /**
   * Moves the session's files channel to the worker; false when this browser
   * cannot move it (the channel then stays usable where it is).
   */
  start(channel: RTCDataChannel, controlOpen: boolean): boolean {
    try {
      this.worker.postMessage({ type: "start", channel, allowed: this.hooks.allowed(), controlOpen }, [
        channel as unknown as Transferable,
      ]);
      return true;
    } catch {
      return false;
    }
  }

  noteControlState(open: boolean): void {
    this.post({ type: "control_state", open });
  }

  /** End of session: the worker goes, and its transfers with it, without any message. */
  reset(): void {
    this.ended = true;
    this.worker.onmessage = null;
    this.worker.terminate();
    this.current = FILE_TRANSFER_STATE_INITIAL;
  }

  refresh(): void {
    this.post({ type: "allowed", allowed: this.hooks.allowed() });
  }

  onSendFile = async (file: SendableFile): Promise<void> => {
    // The worker's engine checks the permission and the channel again, and says when it is not open.
    if (!this.hooks.allowed()) return;
    this.post({ type: "send", file });
  };

  onPauseFile = (transferId: string): void => this.post({ type: "pause", transferId });
  onResumeFile = (transferId: string): void => this.post({ type: "resume", transferId });
  onCancelFile = (transferId: string): void => this.post({ type: "cancel", transferId });

  private post(message: Parameters<FilesPageSide["postMessage"]>[0]): void {
    if (!this.ended) this.worker.postMessage(message);
  }

  private handle(message: FromFilesWorker): void {
    switch (message.type) {
      case "state":
        this.current = { fileTransfers: message.fileTransfers };
        this.hooks.notifyChanged();
        return;
      case "channel_state":
        this.hooks.onChannelState(message.open);
        return;
      case "notice":
        this.hooks.setNotice(message.text);
        return;
      case "save":
        this.hooks.saveFile(message.fileName, message.file);
        return;
      case "probe":
        this.hooks.sendProbe(message.probeId);
        return;
    }
  }
}
