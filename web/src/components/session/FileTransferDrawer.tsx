// The files drawer: starts transfers through a hidden picker, lists every
// transfer of the session with its progress, pauses, resumes and cancels them,
// and, while file transfer is off, shows the gate (with the viewer's request
// button). The transfers themselves belong to the controller.

import { useRef, type SyntheticEvent } from "react";
import { CircleAlert, CircleCheck, FileUp, Pause, Play, ShieldAlert, Upload, X } from "lucide-react";
import type { FileTransferItem } from "../../shared/types";
import { formatBytes, transferProgress } from "./fileTransferFormat";

export interface FileTransferDrawerProps {
  open: boolean;
  allowed: boolean;
  channelOpen: boolean;
  isViewer: boolean;
  items: readonly FileTransferItem[];
  onSendFile(file: File): void;
  onPause(id: string): void;
  onResume(id: string): void;
  onCancel(id: string): void;
  onRequestPermission(): void;
  onClose(): void;
}

// The remote view captures pointer and wheel input; none of it may leave the drawer.
const stop = (event: SyntheticEvent) => event.stopPropagation();

function CompletedNote({ verified }: { verified: boolean | null | undefined }) {
  if (verified === false) {
    return (
      <span className="file-verified file-mismatch">
        <CircleAlert size={12} aria-hidden="true" />
        Checksum mismatch!
      </span>
    );
  }
  return (
    <span className="file-verified">
      <CircleCheck size={12} aria-hidden="true" />
      {verified === true ? "Verified (SHA-256)" : "Completed"}
    </span>
  );
}

function FileRow({
  item,
  onPause,
  onResume,
  onCancel,
}: {
  item: FileTransferItem;
  onPause(id: string): void;
  onResume(id: string): void;
  onCancel(id: string): void;
}) {
  const progress = transferProgress(item);
  const arrow = item.direction === "send" ? "↑" : "↓";
  return (
    <div className="file-item" data-transfer-id={item.id}>
      <div className="file-item-top">
        <span className="file-item-name" title={item.fileName}>
          {arrow} {item.fileName}
        </span>
        <span className="file-item-size">
          {formatBytes(item.transferredBytes)} / {formatBytes(item.totalBytes)}
        </span>
      </div>
      <div className="file-progress-track">
        <div className="file-progress-fill" style={{ width: `${progress}%` }} />
      </div>
      <div className="file-item-footer">
        <span className="muted">
          {item.status === "completed" ? (
            <CompletedNote verified={item.sha256Verified} />
          ) : (
            `${item.status} (${progress}%)`
          )}
        </span>
        {(item.status === "transferring" || item.status === "paused") && (
          <div className="file-item-btns">
            {item.status === "transferring" ? (
              <button
                type="button"
                className="btn-icon-sm"
                title="Pause"
                aria-label="Pause"
                onClick={() => onPause(item.id)}
              >
                <Pause size={12} aria-hidden="true" />
              </button>
            ) : (
              <button
                type="button"
                className="btn-icon-sm"
                title="Resume"
                aria-label="Resume"
                onClick={() => onResume(item.id)}
              >
                <Play size={12} aria-hidden="true" />
              </button>
            )}
            <button
              type="button"
              className="btn-icon-sm"
              title="Cancel"
              aria-label="Cancel"
              onClick={() => onCancel(item.id)}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export function FileTransferDrawer(props: FileTransferDrawerProps) {
  const pickerRef = useRef<HTMLInputElement | null>(null);
  if (!props.open) return null;

  const onPicked = () => {
    const picker = pickerRef.current;
    const file = picker?.files?.[0];
    if (!picker || !file) return;
    props.onSendFile(file);
    // Emptied, so picking the same file again starts another transfer.
    picker.value = "";
  };

  return (
    <aside
      className="side-drawer"
      aria-label="File transfer"
      onPointerDown={stop}
      onPointerMove={stop}
      onPointerUp={stop}
      onPointerCancel={stop}
      onWheel={stop}
    >
      <div className="side-drawer-header">
        <span className="drawer-title">
          <FileUp className="accent-icon" size={16} aria-hidden="true" />
          File Transfer
        </span>
        <button type="button" className="btn-link" aria-label="Close files" onClick={props.onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="clipboard-body">
        {props.allowed ? (
          <>
            <input ref={pickerRef} type="file" hidden onChange={onPicked} data-testid="file-picker" />
            <button
              type="button"
              className="btn btn-sm btn-primary"
              disabled={!props.channelOpen}
              onClick={() => pickerRef.current?.click()}
            >
              <Upload size={14} aria-hidden="true" />
              {props.channelOpen ? "Send File…" : "Opening files channel…"}
            </button>
            {props.items.length === 0 ? (
              <p className="muted chat-empty">
                Transfers run over a dedicated encrypted DataChannel with SHA-256 verification.
              </p>
            ) : (
              <div className="file-list">
                {props.items.map((item) => (
                  <FileRow
                    key={item.id}
                    item={item}
                    onPause={props.onPause}
                    onResume={props.onResume}
                    onCancel={props.onCancel}
                  />
                ))}
              </div>
            )}
          </>
        ) : (
          <div className="file-perm-gate">
            <ShieldAlert className="warn-icon" size={18} aria-hidden="true" />
            <p className="muted">File transfer is currently disabled for this session.</p>
            {props.isViewer && (
              <button type="button" className="btn btn-sm btn-primary" onClick={props.onRequestPermission}>
                Request File Transfer
              </button>
            )}
          </div>
        )}
      </div>
    </aside>
  );
}
