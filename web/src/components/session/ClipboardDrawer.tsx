// The manual side of clipboard sync: send the clipboard now, send typed text,
// and see and copy the last text the peer sent.

import { useState } from "react";
import { Clipboard, Copy, Send } from "lucide-react";
import { SideDrawer } from "./SideDrawer";

export interface ClipboardDrawerProps {
  open: boolean;
  /** The session's current allow_clipboard. */
  allowed: boolean;
  lastReceived: string | null;
  statusText: string | null;
  onSendManual(text: string): void;
  onReadAndSend(): void;
  onCopyReceived(): void;
  onClose(): void;
}

export function ClipboardDrawer(props: ClipboardDrawerProps) {
  const [draft, setDraft] = useState("");
  if (!props.open) return null;

  const sendTyped = () => {
    props.onSendManual(draft);
    setDraft("");
  };

  return (
    <SideDrawer
      label="Clipboard sync"
      icon={<Clipboard className="accent-icon" size={16} aria-hidden="true" />}
      title="Clipboard Sync"
      closeLabel="Close clipboard panel"
      onClose={props.onClose}
    >
      {!props.allowed ? (
        <p className="muted chat-empty">Clipboard sync is disabled for this session by host permissions.</p>
      ) : (
        <div className="clipboard-body">
          <button type="button" className="btn btn-sm btn-secondary" onClick={props.onReadAndSend}>
            <Send size={14} aria-hidden="true" />
            Send My Clipboard
          </button>
          <div className="clipboard-field">
            <label className="field-label" htmlFor="clip-manual-send">
              Or paste text to send:
            </label>
            <textarea
              id="clip-manual-send"
              className="text-input clip-textarea"
              rows={2}
              placeholder="Paste text here..."
              value={draft}
              onChange={(event) => setDraft(event.target.value)}
            />
            <button type="button" className="btn btn-sm btn-primary" disabled={!draft.trim()} onClick={sendTyped}>
              Send Text
            </button>
          </div>
          <div className="clipboard-field">
            <span className="field-label">Last received from peer:</span>
            {props.lastReceived !== null ? (
              <>
                <pre className="clip-preview">{props.lastReceived}</pre>
                <button type="button" className="btn btn-sm btn-secondary" onClick={props.onCopyReceived}>
                  <Copy size={14} aria-hidden="true" />
                  Copy to My Clipboard
                </button>
              </>
            ) : (
              <p className="muted clip-note">Nothing received yet.</p>
            )}
          </div>
          {props.statusText && <p className="muted clip-note">{props.statusText}</p>}
        </div>
      )}
    </SideDrawer>
  );
}
