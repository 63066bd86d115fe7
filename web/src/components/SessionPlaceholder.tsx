import type { ActiveSession } from "../shared/types";
import { formatDeskId } from "./home/deskId";

interface SessionPlaceholderProps {
  session: ActiveSession;
  onDisconnect: () => void;
}

/** A bare session screen: who is connected, and the way out. */
export function SessionPlaceholder({ session, onDisconnect }: SessionPlaceholderProps) {
  const isHost = session.role === "host";
  return (
    <div className="session-shell">
      <div className="session-bar">
        <div className="session-bar-left">
          <span className={`role-badge ${isHost ? "role-host" : "role-viewer"}`}>
            {isHost ? "Sharing Your Screen" : "Viewing Remote Desk"}
          </span>
          <span className="session-peer">Peer: {formatDeskId(session.peerId)}</span>
        </div>
        <div className="session-bar-actions">
          <button type="button" className="btn btn-danger" onClick={onDisconnect}>
            Disconnect
          </button>
        </div>
      </div>
    </div>
  );
}
