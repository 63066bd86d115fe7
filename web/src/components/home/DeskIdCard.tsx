import { useEffect, useRef, useState } from "react";
import { Check, Copy, Monitor, RefreshCw, ShieldCheck } from "lucide-react";
import type { SignalingStatus } from "../../shared/types";
import { formatDeskId } from "../../shared/deskId";

/** How long "Copied" stays after a successful copy. */
export const COPIED_FEEDBACK_MS = 1800;

const STATUS_TEXT: Record<SignalingStatus, string> = {
  connected: "Online",
  connecting: "Connecting...",
  disconnected: "Offline",
};

interface DeskIdCardProps {
  deviceId: string | null;
  status: SignalingStatus;
  serverUrl: string;
  runtimeName: string;
  onServerUrlChange: (url: string) => void;
  onReconnect: () => void;
}

async function writeClipboardText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The "This Desk" card: own Desk ID, link status and the signaling address. */
export function DeskIdCard({
  deviceId,
  status,
  serverUrl,
  runtimeName,
  onServerUrlChange,
  onReconnect,
}: DeskIdCardProps) {
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    };
  }, []);

  const copy = async () => {
    if (deviceId === null) return;
    // The grouped form is what people read aloud and paste into chats.
    const ok = await writeClipboardText(formatDeskId(deviceId));
    if (!ok || !mounted.current) return;
    setCopied(true);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => {
      copiedTimer.current = null;
      setCopied(false);
    }, COPIED_FEEDBACK_MS);
  };

  return (
    <section className="card">
      <div className="card-header">
        <div className="card-title-group">
          <Monitor className="accent-icon" size={22} aria-hidden="true" />
          <h2>This Desk</h2>
          <p className="muted">Share this 9-digit ID to let someone request access</p>
        </div>
        <span className={`status-pill status-${status}`}>
          <span className="status-dot" aria-hidden="true" />
          {STATUS_TEXT[status]}
        </span>
      </div>

      <div className="desk-id-box">
        <span className="desk-id-value">{deviceId === null ? "--- --- ---" : formatDeskId(deviceId)}</span>
        <button
          type="button"
          className="btn btn-secondary"
          title="Copy Desk ID"
          disabled={deviceId === null}
          onClick={() => void copy()}
        >
          {copied ? <Check size={16} aria-hidden="true" /> : <Copy size={16} aria-hidden="true" />}
          {copied ? "Copied" : "Copy ID"}
        </button>
      </div>

      <div className="server-row">
        <label className="field-label" htmlFor="signaling-url">
          Signaling Server
        </label>
        <div className="input-row">
          <input
            id="signaling-url"
            className="text-input"
            placeholder="ws://127.0.0.1:8787/ws"
            spellCheck={false}
            autoComplete="off"
            value={serverUrl}
            onChange={(event) => onServerUrlChange(event.target.value)}
          />
          <button
            type="button"
            className="btn btn-secondary"
            title="Reconnect to signaling server"
            onClick={onReconnect}
          >
            <RefreshCw size={16} aria-hidden="true" />
            Reconnect
          </button>
        </div>
      </div>

      <div className="security-note">
        <ShieldCheck size={15} aria-hidden="true" />
        <span>
          Incoming sessions always require your explicit approval. Runtime: <strong>{runtimeName}</strong>
        </span>
      </div>
    </section>
  );
}
