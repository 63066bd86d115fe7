// The host's summary of what the connected viewer may do.

import type { SessionPermissions } from "../../shared/types";
import { formatDeskId } from "../../shared/deskId";
import { hostContentAudioText } from "./toolbarModel";

export interface HostCardProps {
  peerId: string;
  permissions: SessionPermissions;
  localAudioActive: boolean;
  hasLocalAudioTrack: boolean;
}

const allowedText = (allowed: boolean) => (allowed ? "Allowed" : "Blocked");

export function HostCard({ peerId, permissions, localAudioActive, hasLocalAudioTrack }: HostCardProps) {
  return (
    <section className="host-active-card card">
      <h2>Active Host Session</h2>
      <p>
        Desk <strong>{formatDeskId(peerId)}</strong> is currently connected to your screen.
      </p>
      <ul className="host-perm-summary">
        <li>Mouse &amp; Keyboard Control: {allowedText(permissions.allow_control)}</li>
        <li>Clipboard Sync: {allowedText(permissions.allow_clipboard)}</li>
        <li>File Transfer: {allowedText(permissions.allow_file_transfer)}</li>
        <li>Content Audio: {hostContentAudioText(permissions, localAudioActive, hasLocalAudioTrack)}</li>
      </ul>
      <p className="muted">
        Click <strong>Disconnect</strong> at any time to terminate screen sharing immediately.
      </p>
    </section>
  );
}
