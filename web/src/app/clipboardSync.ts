// Plain-text clipboard sync between the two sides, when the host allowed it.
// Each side sends its clipboard when the window gains focus or after a copy
// in the page, and writes what arrives into its own clipboard; a fingerprint
// of the last text sent or accepted keeps a text from bouncing back.

import type { ActiveSession } from "../shared/types";
import type { TimerApi, TimerHandle } from "../shared/timers";

export const CLIPBOARD_TEXT_LIMIT = 64_000;
/** The copy event fires before the clipboard holds the new text. */
export const COPY_READ_DELAY_MS = 120;

export const SENT_TEXT = "Sent to peer.";
export const SYNCED_TEXT = "Synced to your clipboard.";
export const RECEIVED_NOT_WRITTEN_TEXT = "Received (tap Copy to place in clipboard).";
export const READ_FAILED_TEXT = "Could not read clipboard (paste manually below).";
export const COPIED_TEXT = "Copied to clipboard.";
export const WRITE_BLOCKED_TEXT = "Clipboard write blocked by browser.";

const FNV_OFFSET_BASIS = 2166136261;
const FNV_PRIME = 16777619;

/** FNV-1a over UTF-16 code units, prefixed by the unit count. */
export function clipboardFingerprint(text: string): string {
  let hash = FNV_OFFSET_BASIS;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return `${text.length}:${hash.toString(16)}`;
}

/** The system clipboard; reads give null and writes false on any failure. */
export interface ClipboardPort {
  readText(): Promise<string | null>;
  writeText(text: string): Promise<boolean>;
}

interface AsyncClipboard {
  readText?: () => Promise<string>;
  writeText?: (text: string) => Promise<void>;
}

function pageClipboard(): AsyncClipboard | null {
  const nav = (globalThis as { navigator?: { clipboard?: AsyncClipboard } }).navigator;
  return nav?.clipboard ?? null;
}

export const pageClipboardPort: ClipboardPort = {
  async readText() {
    const clipboard = pageClipboard();
    if (!clipboard?.readText) return null;
    try {
      return (await clipboard.readText()).slice(0, CLIPBOARD_TEXT_LIMIT);
    } catch {
      return null;
    }
  },
  async writeText(text) {
    const clipboard = pageClipboard();
    if (!clipboard?.writeText) return false;
    try {
      await clipboard.writeText(text);
      return true;
    } catch {
      return false;
    }
  },
};

/** Where focus and copy events come from (the page's window). */
export interface WindowEventsPort {
  addEventListener(type: "focus" | "copy", listener: () => void): void;
  removeEventListener(type: "focus" | "copy", listener: () => void): void;
}

export function pageWindowEvents(): WindowEventsPort | null {
  const win = (globalThis as { window?: WindowEventsPort }).window;
  return win && typeof win.addEventListener === "function" ? win : null;
}

export interface ClipboardSyncState {
  readonly lastReceivedClipboard: string | null;
  readonly clipboardStatus: string | null;
}

export const CLIPBOARD_SYNC_STATE_INITIAL: ClipboardSyncState = Object.freeze({
  lastReceivedClipboard: null,
  clipboardStatus: null,
});

export interface ClipboardSyncHooks {
  currentSession(): ActiveSession | null;
  /** The peer session's clipboard send; null without a peer session. */
  sendClipboard(text: string): boolean | null;
  notifyChanged(): void;
  clipboard: ClipboardPort;
  windowEvents: WindowEventsPort | null;
  timers: Pick<TimerApi, "setTimeout" | "clearTimeout">;
}

export class ClipboardSync {
  private current: ClipboardSyncState = CLIPBOARD_SYNC_STATE_INITIAL;
  private lastClipboardFingerprint: string | null = null;
  private listening = false;
  private readonly copyTimers = new Set<TimerHandle>();
  private generation = 0;

  constructor(private readonly hooks: ClipboardSyncHooks) {}

  get state(): ClipboardSyncState {
    return this.current;
  }

  /** Adds or removes the automatic listeners to match the session and its permission. */
  refresh(): void {
    const wanted = this.allowed();
    if (wanted === this.listening) return;
    const events = this.hooks.windowEvents;
    if (!events) return;
    if (wanted) {
      events.addEventListener("focus", this.onWindowFocus);
      events.addEventListener("copy", this.onCopy);
    } else {
      events.removeEventListener("focus", this.onWindowFocus);
      events.removeEventListener("copy", this.onCopy);
      this.cancelCopyTimers();
    }
    this.listening = wanted;
  }

  /** End of session: no fingerprint, nothing received, no status, no listeners. */
  reset(): void {
    this.generation += 1;
    this.lastClipboardFingerprint = null;
    this.current = CLIPBOARD_SYNC_STATE_INITIAL;
    this.refresh();
  }

  sendClipboardText(text: string, force: boolean): void {
    if (!this.allowed()) return;
    const cut = text.slice(0, CLIPBOARD_TEXT_LIMIT);
    if (cut.length === 0) return;
    const fingerprint = clipboardFingerprint(cut);
    if (!force && fingerprint === this.lastClipboardFingerprint) return;
    if (this.hooks.sendClipboard(cut) !== true) return;
    this.lastClipboardFingerprint = fingerprint;
    this.update({ clipboardStatus: SENT_TEXT });
  }

  async acceptPeerClipboard(message: { text: string }): Promise<void> {
    if (!this.allowed() || typeof message.text !== "string") return;
    const fingerprint = clipboardFingerprint(message.text);
    if (fingerprint === this.lastClipboardFingerprint) return;
    this.lastClipboardFingerprint = fingerprint;
    this.update({ lastReceivedClipboard: message.text });
    const generation = this.generation;
    const written = await this.hooks.clipboard.writeText(message.text);
    if (generation !== this.generation) return;
    this.update({ clipboardStatus: written ? SYNCED_TEXT : RECEIVED_NOT_WRITTEN_TEXT });
  }

  onReadAndSendClipboard = async (): Promise<void> => {
    const generation = this.generation;
    const text = await this.hooks.clipboard.readText();
    if (generation !== this.generation) return;
    if (!text) {
      this.update({ clipboardStatus: READ_FAILED_TEXT });
      return;
    }
    this.sendClipboardText(text, true);
  };

  onSendClipboardText = (text: string): void => {
    this.sendClipboardText(text, true);
  };

  onCopyReceivedClipboard = async (): Promise<void> => {
    const text = this.current.lastReceivedClipboard;
    if (text === null) return;
    const generation = this.generation;
    const written = await this.hooks.clipboard.writeText(text);
    if (generation !== this.generation) return;
    this.update({ clipboardStatus: written ? COPIED_TEXT : WRITE_BLOCKED_TEXT });
  };

  private allowed(): boolean {
    return this.hooks.currentSession()?.permissions.allow_clipboard === true;
  }

  private readonly onWindowFocus = (): void => {
    void this.sendFromClipboard();
  };

  private readonly onCopy = (): void => {
    const timer = this.hooks.timers.setTimeout(() => {
      this.copyTimers.delete(timer);
      void this.sendFromClipboard();
    }, COPY_READ_DELAY_MS);
    this.copyTimers.add(timer);
  };

  private cancelCopyTimers(): void {
    for (const timer of this.copyTimers) this.hooks.timers.clearTimeout(timer);
    this.copyTimers.clear();
  }

  private async sendFromClipboard(): Promise<void> {
    const generation = this.generation;
    const text = await this.hooks.clipboard.readText();
    if (generation !== this.generation || !text) return;
    this.sendClipboardText(text, false);
  }

  private update(patch: Partial<ClipboardSyncState>): void {
    this.current = { ...this.current, ...patch };
    this.hooks.notifyChanged();
  }
}
