import type { ActiveSession, SessionPermissions } from "../shared/types";
import {
  ClipboardSync,
  clipboardFingerprint,
  pageClipboardPort,
  type ClipboardPort,
  type WindowEventsPort,
} from "./clipboardSync";

const NONE: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: false,
  allow_audio: false,
};
const CLIP: SessionPermissions = { ...NONE, allow_clipboard: true };

describe("clipboardFingerprint", () => {
  it.each([
    ["abc", "3:1a47e90b"],
    ["", "0:811c9dc5"],
    [
      "😀",
      `2:${(() => {
        let h = 2166136261;
        for (const unit of [0xd83d, 0xde00]) {
          h ^= unit;
          h = Math.imul(h, 16777619) >>> 0;
        }
        return h.toString(16);
      })()}`,
    ],
  ])("%j → %s", (text, expected) => {
    expect(clipboardFingerprint(text)).toBe(expected);
  });
});

class FakeEvents implements WindowEventsPort {
  readonly listeners = new Map<string, Set<() => void>>();
  addEventListener(type: string, listener: () => void): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)?.add(listener);
  }
  removeEventListener(type: string, listener: () => void): void {
    this.listeners.get(type)?.delete(listener);
  }
  fire(type: string): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener();
  }
  count(): number {
    return [...this.listeners.values()].reduce((n, set) => n + set.size, 0);
  }
}

function setup(permissions: SessionPermissions = CLIP) {
  let session: ActiveSession | null = { sessionId: "s", peerId: "123456789", role: "viewer", permissions };
  let clipboardText: string | null = "";
  let writable = true;
  const written: string[] = [];
  const sent: string[] = [];
  let sendOk = true;
  const events = new FakeEvents();
  const clipboard: ClipboardPort = {
    readText: async () => clipboardText,
    writeText: async (text) => {
      if (!writable) return false;
      written.push(text);
      clipboardText = text;
      return true;
    },
  };
  const sync = new ClipboardSync({
    currentSession: () => session,
    sendClipboard: (text) => {
      if (!session) return null;
      if (sendOk) sent.push(text);
      return sendOk;
    },
    notifyChanged: () => {},
    clipboard,
    windowEvents: events,
    timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h) },
  });
  sync.refresh();
  return {
    sync,
    events,
    sent,
    written,
    setClipboard: (text: string | null) => {
      clipboardText = text;
    },
    blockWrites: () => {
      writable = false;
    },
    failSends: (fail = true) => {
      sendOk = !fail;
    },
    setPermissions: (next: SessionPermissions) => {
      if (session) session = { ...session, permissions: next };
      sync.refresh();
    },
    endSession: () => {
      session = null;
      sync.reset();
    },
  };
}

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("automatic sending", () => {
  it("focusing twice with the same text sends it once", async () => {
    const t = setup();
    t.setClipboard("hello");
    t.events.fire("focus");
    await settle();
    t.events.fire("focus");
    await settle();
    expect(t.sent).toEqual(["hello"]);
    expect(t.sync.state.clipboardStatus).toBe("Sent to peer.");
  });

  it("reads the clipboard 120 ms after a copy in the page", async () => {
    const t = setup();
    t.setClipboard("copied");
    t.events.fire("copy");
    vi.advanceTimersByTime(119);
    await settle();
    expect(t.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(t.sent).toEqual(["copied"]);
  });

  it.each([
    ["an empty clipboard", ""],
    ["an unreadable clipboard", null],
  ])("sends nothing for %s", async (_name, text) => {
    const t = setup();
    t.setClipboard(text);
    t.events.fire("focus");
    await settle();
    expect(t.sent).toEqual([]);
  });

  it("listens only while the permission allows, and stops with the session", async () => {
    const t = setup(NONE);
    expect(t.events.count()).toBe(0);
    t.setPermissions(CLIP);
    expect(t.events.count()).toBe(2);
    t.events.fire("copy");
    t.setPermissions(NONE);
    expect(t.events.count()).toBe(0);
    t.setClipboard("late");
    vi.advanceTimersByTime(500);
    await settle();
    expect(t.sent).toEqual([]);
    t.setPermissions(CLIP);
    t.endSession();
    expect(t.events.count()).toBe(0);
  });

  it("a failed send changes nothing, so the next focus tries again", async () => {
    const t = setup();
    t.setClipboard("x");
    t.failSends();
    t.events.fire("focus");
    await settle();
    expect(t.sync.state.clipboardStatus).toBeNull();
    t.failSends(false);
    t.events.fire("focus");
    await settle();
    expect(t.sent).toEqual(["x"]);
  });
});

describe("manual sending", () => {
  it("Send My Clipboard twice sends twice", async () => {
    const t = setup();
    t.setClipboard("same");
    await t.sync.onReadAndSendClipboard();
    await t.sync.onReadAndSendClipboard();
    expect(t.sent).toEqual(["same", "same"]);
  });

  it("Send My Clipboard with an empty clipboard says so and sends nothing", async () => {
    const t = setup();
    t.setClipboard("");
    await t.sync.onReadAndSendClipboard();
    expect(t.sent).toEqual([]);
    expect(t.sync.state.clipboardStatus).toBe("Could not read clipboard (paste manually below).");
  });

  it("typed text keeps its surrounding spaces; empty text is not sent", () => {
    const t = setup();
    t.sync.onSendClipboardText("  padded  ");
    t.sync.onSendClipboardText("");
    expect(t.sent).toEqual(["  padded  "]);
  });

  it("cuts to 64000 code units and fingerprints the cut text", async () => {
    const t = setup();
    const long = "a".repeat(70_000);
    t.sync.onSendClipboardText(long);
    expect(t.sent[0]).toHaveLength(64_000);
    // The peer echoing the cut text back is recognised.
    await t.sync.acceptPeerClipboard({ text: long.slice(0, 64_000) });
    expect(t.written).toEqual([]);
  });

  it("nothing is sent without the permission", async () => {
    const t = setup(NONE);
    t.setClipboard("x");
    await t.sync.onReadAndSendClipboard();
    t.sync.onSendClipboardText("y");
    expect(t.sent).toEqual([]);
  });
});

describe("receiving", () => {
  it("writes a new text and shows it", async () => {
    const t = setup();
    await t.sync.acceptPeerClipboard({ text: "from peer" });
    expect(t.written).toEqual(["from peer"]);
    expect(t.sync.state).toEqual({ lastReceivedClipboard: "from peer", clipboardStatus: "Synced to your clipboard." });
  });

  it("does not send the accepted text back at the next focus", async () => {
    const t = setup();
    await t.sync.acceptPeerClipboard({ text: "from peer" });
    t.events.fire("focus");
    await settle();
    expect(t.sent).toEqual([]);
  });

  it("a text equal to the last one sent changes nothing", async () => {
    const t = setup();
    t.sync.onSendClipboardText("mine");
    await t.sync.acceptPeerClipboard({ text: "mine" });
    expect(t.written).toEqual([]);
    expect(t.sync.state).toEqual({ lastReceivedClipboard: null, clipboardStatus: "Sent to peer." });
  });

  it("a blocked write offers the copy button", async () => {
    const t = setup();
    t.blockWrites();
    await t.sync.acceptPeerClipboard({ text: "x" });
    expect(t.sync.state.clipboardStatus).toBe("Received (tap Copy to place in clipboard).");
    await t.sync.onCopyReceivedClipboard();
    expect(t.sync.state.clipboardStatus).toBe("Clipboard write blocked by browser.");
  });

  it("copy to my clipboard writes the received text", async () => {
    const t = setup();
    await t.sync.onCopyReceivedClipboard();
    expect(t.written).toEqual([]);
    await t.sync.acceptPeerClipboard({ text: "x" });
    await t.sync.onCopyReceivedClipboard();
    expect(t.written).toEqual(["x", "x"]);
    expect(t.sync.state.clipboardStatus).toBe("Copied to clipboard.");
  });

  it("is ignored without the permission", async () => {
    const t = setup(NONE);
    await t.sync.acceptPeerClipboard({ text: "x" });
    expect(t.sync.state.lastReceivedClipboard).toBeNull();
  });

  it("a new session starts clean", async () => {
    const t = setup();
    await t.sync.acceptPeerClipboard({ text: "x" });
    t.endSession();
    expect(t.sync.state).toEqual({ lastReceivedClipboard: null, clipboardStatus: null });
  });
});

describe("pageClipboardPort outside a browser", () => {
  it("reads none and writes false without a clipboard", async () => {
    expect(await pageClipboardPort.readText()).toBeNull();
    expect(await pageClipboardPort.writeText("x")).toBe(false);
  });
});
