import { useState, type ReactNode } from "react";
import { Clipboard, FolderUp, MousePointer2, ShieldAlert, Volume2 } from "lucide-react";
import type { IncomingRequest, SessionPermissions } from "../shared/types";
import { formatDeskId } from "../shared/deskId";

interface IncomingRequestDialogProps {
  request: IncomingRequest;
  onAccept: (sessionId: string, permissions: SessionPermissions) => void;
  onReject: (sessionId: string) => void;
}

type PermissionKey = keyof SessionPermissions;

/** What the host is offered to grant before looking at anything. */
export function initialPermissions(request: IncomingRequest): SessionPermissions {
  return {
    allow_control: !request.viewOnly,
    allow_clipboard: true,
    allow_file_transfer: false,
    allow_audio: true,
  };
}

const PERMISSION_ROWS: ReadonlyArray<{ key: PermissionKey; icon: ReactNode; text: string }> = [
  { key: "allow_control", icon: <MousePointer2 size={16} />, text: "Allow mouse & keyboard control" },
  { key: "allow_clipboard", icon: <Clipboard size={16} />, text: "Allow clipboard synchronization" },
  { key: "allow_file_transfer", icon: <FolderUp size={16} />, text: "Allow file transfer" },
  { key: "allow_audio", icon: <Volume2 size={16} />, text: "Allow system audio forwarding" },
];

/** Asks the host whether, and with which permissions, a viewer may connect. */
export function IncomingRequestDialog({ request, onAccept, onReject }: IncomingRequestDialogProps) {
  const [shownSessionId, setShownSessionId] = useState(request.sessionId);
  const [permissions, setPermissions] = useState(() => initialPermissions(request));

  // A newer request replaces the shown one; its choices start over.
  if (shownSessionId !== request.sessionId) {
    setShownSessionId(request.sessionId);
    setPermissions(initialPermissions(request));
  }

  const toggle = (key: PermissionKey) => {
    setPermissions((current) => ({ ...current, [key]: !current[key] }));
  };

  const accept = () => {
    // A view-only request can never be granted control, whatever the state says.
    const granted = request.viewOnly ? { ...permissions, allow_control: false } : permissions;
    onAccept(request.sessionId, granted);
  };

  return (
    <div className="modal-backdrop" role="dialog" aria-modal="true" aria-labelledby="incoming-title">
      <div className="modal-card">
        <div className="modal-header">
          <ShieldAlert className="warn-icon" size={28} aria-hidden="true" />
          <div>
            <h3 id="incoming-title">Incoming Connection Request</h3>
            <p className="muted">
              Desk <strong>{formatDeskId(request.fromId)}</strong> wants to connect to this computer.
            </p>
          </div>
        </div>
        <div className="permissions-list">
          <span className="field-label">Grant permissions for this session:</span>
          {PERMISSION_ROWS.map(({ key, icon, text }) => {
            const locked = key === "allow_control" && request.viewOnly;
            return (
              <label key={key} className={locked ? "perm-item perm-item-locked" : "perm-item"}>
                <input
                  type="checkbox"
                  checked={locked ? false : permissions[key]}
                  disabled={locked}
                  onChange={() => toggle(key)}
                />
                {icon}
                <span>
                  {text}
                  {locked && (
                    <>
                      {" "}
                      <em className="muted">(viewer requested View-Only)</em>
                    </>
                  )}
                </span>
              </label>
            );
          })}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn btn-danger" onClick={() => onReject(request.sessionId)}>
            Reject
          </button>
          <button type="button" className="btn btn-primary" onClick={accept}>
            Accept &amp; Share Screen
          </button>
        </div>
      </div>
    </div>
  );
}
