// The messages between the page and the files worker, which runs one
// session's `files` channel and file transfers (see fileTransfer.md, "Off the
// page's thread").

import type { FileTransferItem } from "../shared/types";
import type { SendableFile } from "./fileTransfer";

/** What the worker needs of a port: a dedicated worker's global scope or its `Worker` object fits. */
export interface FilesWorkerPort<Incoming, Outgoing> {
  postMessage(message: Outgoing, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<Incoming>) => void) | null;
}

export type ToFilesWorker =
  /** The first message: the session's files channel, moved here, and where the session stands. */
  | { type: "start"; channel: RTCDataChannel; allowed: boolean; controlOpen: boolean }
  | { type: "allowed"; allowed: boolean }
  | { type: "control_state"; open: boolean }
  | { type: "send"; file: SendableFile }
  | { type: "pause" | "resume" | "cancel"; transferId: string }
  /** The peer's echo of a probe the worker sent, and input that went or came on `control`. */
  | { type: "echo"; probeId: number }
  | { type: "input" };

export type FromFilesWorker =
  | { type: "state"; fileTransfers: readonly FileTransferItem[] }
  | { type: "channel_state"; open: boolean }
  | { type: "notice"; text: string | null }
  | { type: "save"; fileName: string; file: Blob }
  /** A pacing probe for the page to send on `control`. */
  | { type: "probe"; probeId: number };

export type FilesWorkerSide = FilesWorkerPort<ToFilesWorker, FromFilesWorker>;
export type FilesPageSide = FilesWorkerPort<FromFilesWorker, ToFilesWorker>;
