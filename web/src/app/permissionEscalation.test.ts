import { nativeCommandsOver } from "../native/commands";
import type {
  ControlActionMessage,
  PermissionRequestResponseMessage,
  RequestPermissionMessage,
} from "../session/controlProtocol";
import type { ContentAudioResult } from "../session/localMedia";
import type { ActiveSession, SessionPermissions } from "../shared/types";
import {
  PERMISSION_REQUEST_STATE_INITIAL,
  PermissionEscalation,
  type PermissionPeer,
  type RequestablePermission,
} from "./permissionEscalation";
import type { SessionContext } from "./sessionContext";

const NONE: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: false,
  allow_audio: false,
};
const T0 = 1_000_000;

class FakePeer implements PermissionPeer {
  readonly sent: Array<Record<string, unknown>> = [];
  readonly updates: SessionPermissions[] = [];
  readonly requests: Array<[string, string | undefined]> = [];
  channelOpen = true;
  audioResult: Promise<ContentAudioResult> = Promise.resolve({ ok: true, audioScope: "system" });
  muted = 0;
  sendPermissionRequest(permission: RequestablePermission, audioScope?: string): string | null {
    this.requests.push([permission, audioScope]);
    return this.channelOpen ? `req-1-${this.requests.length}` : null;
  }
  sendControlMessage(message: ControlActionMessage): boolean {
    // Recorded in its wire form, as the peer session sends it.
    if (this.channelOpen) this.sent.push({ type: "control", ...message });
    return this.channelOpen;
  }
  sendUpdatePermissions(permissions: SessionPermissions): boolean {
    this.updates.push(permissions);
    return this.channelOpen;
  }
  enableHostAudio(): Promise<ContentAudioResult> {
    return this.audioResult;
  }
  muteHostAudio(): void {
    this.muted += 1;
  }
}

function setup(role: "host" | "viewer", permissions: SessionPermissions = NONE) {
  let session: ActiveSession | null = { sessionId: "s", peerId: "123456789", role, permissions };
  let now = T0;
  let notice: string | null = "earlier";
  let audioActive = false;
  const events: string[] = [];
  let nativeFails = false;
  let changes = 0;
  const peer = new FakePeer();
  const context: SessionContext = {
    currentSession: () => session,
    sendControlMessage: (message) => peer.sendControlMessage(message),
    native: nativeCommandsOver(async <T>(name: string, args?: Record<string, unknown>) => {
      events.push(`native:${name}:${JSON.stringify(args)}`);
      if (nativeFails) throw new Error("failed to lock input injector state");
      return null as T | null;
    }),
    setNotice: (text) => {
      notice = text;
    },
    notifyChanged: () => {
      changes += 1;
    },
  };
  const escalation = new PermissionEscalation(context, {
    peer: () => (session ? peer : null),
    replacePermissions: (next) => {
      events.push(`replace:${JSON.stringify(next)}`);
      if (session) session = { ...session, permissions: next };
    },
    localAudioActive: () => audioActive,
    now: () => now,
  });
  const origSendUpdate = peer.sendUpdatePermissions.bind(peer);
  peer.sendUpdatePermissions = (next) => {
    events.push(`update:${JSON.stringify(next)}`);
    return origSendUpdate(next);
  };
  return {
    escalation,
    peer,
    events,
    session: () => session,
    endSession: () => {
      session = null;
      escalation.reset();
    },
    notice: () => notice,
    advance: (ms: number) => {
      now += ms;
    },
    setAudioActive: (active: boolean) => {
      audioActive = active;
    },
    failNative: () => {
      nativeFails = true;
    },
    state: () => escalation.state,
    changes: () => changes,
  };
}

const request = (
  permission: string,
  requestId = "r1",
  extra: { audio_scope?: string } = {},
): RequestPermissionMessage => ({
  action: "request_permission",
  request_id: requestId,
  permission,
  ...extra,
});

const response = (
  permission: string,
  members: Pick<PermissionRequestResponseMessage, "granted" | "reason" | "retry_after_ms">,
): PermissionRequestResponseMessage => ({
  action: "permission_request_response",
  request_id: "x",
  permission,
  ...members,
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("viewer requests", () => {
  it.each([
    ["audio", "onRequestAudio", ["audio", "system"], "audioRequestState"],
    ["control", "onRequestControl", ["control", undefined], "controlRequestState"],
  ] as const)("a %s request waits with a provisional cooldown", (_name, operation, sent, stateKey) => {
    const t = setup("viewer");
    t.escalation[operation]();
    expect(t.peer.requests).toEqual([sent]);
    expect(t.state()[stateKey]).toEqual({
      pending: true,
      cooldownUntilMs: T0 + 30_000,
      permanentlyDeclined: false,
      lastStatusText: "Waiting for host approval…",
    });
  });

  it("a request on a closed channel only tells the user", () => {
    const t = setup("viewer");
    t.peer.channelOpen = false;
    t.escalation.onRequestControl();
    expect(t.notice()).toBe("Control channel is not ready yet. Please try again in a moment.");
    expect(t.state().controlRequestState).toEqual(PERMISSION_REQUEST_STATE_INITIAL);
  });

  it.each([
    [true, "Requested file transfer permission from host."],
    [false, "Control channel is not ready yet."],
  ])("a file-transfer request with the channel open=%s says %s", (open, text) => {
    const t = setup("viewer");
    t.peer.channelOpen = open;
    t.escalation.onRequestFileTransfer();
    expect(t.notice()).toBe(text);
  });

  it("a host's request operations do nothing", () => {
    const t = setup("host");
    t.escalation.onRequestAudio();
    t.escalation.onRequestFileTransfer();
    expect(t.peer.requests).toEqual([]);
  });
});

describe("viewer answers", () => {
  function waitingViewer(permission: "audio" | "control") {
    const t = setup("viewer");
    if (permission === "audio") t.escalation.onRequestAudio();
    else t.escalation.onRequestControl();
    t.advance(5_000);
    return t;
  }

  it("publishes a repeated answer that changes nothing only once", () => {
    const t = waitingViewer("control");
    const answer = response("control", { granted: false, reason: "already_granted" });
    t.escalation.handleMessage(answer);
    const afterFirst = t.changes();
    const state = t.state();
    t.escalation.handleMessage(answer);
    t.escalation.handleMessage(answer);
    expect(t.state()).toBe(state);
    expect(t.changes()).toBe(afterFirst);
    t.escalation.handleMessage(response("control", { granted: true }));
    expect(t.changes()).toBe(afterFirst + 1);
    expect(t.state().controlRequestState.lastStatusText).toBe("Host approved remote control.");
  });

  it.each([
    [
      "a grant",
      "control",
      { granted: true },
      {
        pending: false,
        cooldownUntilMs: 0,
        permanentlyDeclined: false,
        lastStatusText: "Host approved remote control.",
      },
    ],
    [
      "already granted",
      "control",
      { granted: false, reason: "already_granted" },
      {
        pending: false,
        cooldownUntilMs: T0 + 30_000,
        permanentlyDeclined: false,
        lastStatusText: "Host already allowed remote control.",
      },
    ],
    [
      "rate limited with a wait",
      "audio",
      { granted: false, reason: "rate_limited", retry_after_ms: 9_500 },
      {
        pending: false,
        cooldownUntilMs: T0 + 30_000,
        permanentlyDeclined: false,
        lastStatusText: "Please wait 10s before requesting content audio again.",
      },
    ],
    [
      "rate limited beyond the cooldown",
      "audio",
      { granted: false, reason: "rate_limited", retry_after_ms: 45_000 },
      {
        pending: false,
        cooldownUntilMs: T0 + 50_000,
        permanentlyDeclined: false,
        lastStatusText: "Please wait 45s before requesting content audio again.",
      },
    ],
    [
      "rate limited without a wait",
      "audio",
      { granted: false, reason: "rate_limited" },
      {
        pending: false,
        cooldownUntilMs: T0 + 35_000,
        permanentlyDeclined: false,
        lastStatusText: "Please wait 30s before requesting content audio again.",
      },
    ],
    [
      "declined with a wait",
      "control",
      { granted: false, reason: "declined", retry_after_ms: 60_000 },
      {
        pending: false,
        cooldownUntilMs: T0 + 65_000,
        permanentlyDeclined: false,
        lastStatusText: "Host declined remote control request.",
      },
    ],
    [
      "declined for good",
      "control",
      { granted: false, reason: "declined" },
      {
        pending: false,
        cooldownUntilMs: T0 + 30_000,
        permanentlyDeclined: true,
        lastStatusText: "Host declined remote control request.",
      },
    ],
    [
      "unsupported",
      "audio",
      { granted: false, reason: "unsupported" },
      {
        pending: false,
        cooldownUntilMs: T0 + 30_000,
        permanentlyDeclined: false,
        lastStatusText: "Host could not enable content audio.",
      },
    ],
  ] as const)("%s", (_name, permission, members, expected) => {
    const t = waitingViewer(permission);
    t.escalation.handleMessage(response(permission, members));
    expect(t.state()[permission === "audio" ? "audioRequestState" : "controlRequestState"]).toEqual(expected);
  });

  it("answers for other permissions are ignored", () => {
    const t = waitingViewer("control");
    const before = t.state();
    t.escalation.handleMessage(response("file_transfer", { granted: true }));
    t.escalation.handleMessage(response("clipboard", { granted: false, reason: "unsupported" }));
    expect(t.state()).toBe(before);
  });

  it.each([
    [{ ...NONE, allow_control: true }, "controlRequestState", "Remote control enabled by host."],
    [{ ...NONE, allow_audio: true }, "audioRequestState", "Content audio enabled by host."],
  ] as const)("update_permissions replaces the session and ends the wait", (next, key, text) => {
    const t = waitingViewer(key === "audioRequestState" ? "audio" : "control");
    t.escalation.handleMessage({ action: "update_permissions", ...next });
    expect(t.session()?.permissions).toEqual(next);
    expect(t.state()[key]).toEqual({
      pending: false,
      cooldownUntilMs: T0 + 30_000,
      permanentlyDeclined: false,
      lastStatusText: text,
    });
  });

  it("a withdrawal says so", () => {
    const t = setup("viewer", { ...NONE, allow_control: true, allow_audio: true });
    t.escalation.handleMessage({ action: "update_permissions", ...NONE });
    expect(t.state().controlRequestState.lastStatusText).toBe("Host revoked remote control.");
    expect(t.state().audioRequestState.lastStatusText).toBe("Host muted content audio.");
  });
});

describe("host answering requests", () => {
  it("a request for something unknown is answered unsupported with the name received", () => {
    const t = setup("host");
    t.escalation.handleMessage(request("clipboard"));
    expect(t.peer.sent).toEqual([
      {
        type: "control",
        action: "permission_request_response",
        request_id: "r1",
        permission: "clipboard",
        granted: false,
        reason: "unsupported",
      },
    ]);
  });

  it.each([
    ["control", { ...NONE, allow_control: true }, false],
    ["file_transfer", { ...NONE, allow_file_transfer: true }, false],
    ["audio", { ...NONE, allow_audio: true }, true],
  ])("%s already in effect is answered already_granted", (permission, permissions, audioActive) => {
    const t = setup("host", permissions);
    t.setAudioActive(audioActive);
    t.escalation.handleMessage(request(permission));
    expect(t.peer.sent[0]).toMatchObject({ granted: false, reason: "already_granted", permission });
  });

  it("audio granted but paused opens a prompt with the default scope", () => {
    const t = setup("host", { ...NONE, allow_audio: true });
    t.escalation.handleMessage(request("audio"));
    expect(t.peer.sent).toEqual([]);
    expect(t.state().pendingAudioRequest).toEqual({ requestId: "r1", audioScope: "system" });
  });

  it("a second request while a prompt is open is ignored", () => {
    const t = setup("host");
    t.escalation.handleMessage(request("control", "r1"));
    t.advance(40_000);
    t.escalation.handleMessage(request("control", "r2"));
    expect(t.state().pendingControlRequestId).toBe("r1");
    expect(t.peer.sent).toEqual([]);
  });

  it("requests are spaced 30 s apart", async () => {
    const t = setup("host");
    t.escalation.handleMessage(request("audio", "r1"));
    await t.escalation.onHostAllowAudio();
    await t.escalation.onHostStopAudio();
    t.advance(20_000);
    t.peer.sent.length = 0;
    t.escalation.handleMessage(request("audio", "r2"));
    expect(t.peer.sent).toEqual([
      expect.objectContaining({ request_id: "r2", reason: "rate_limited", retry_after_ms: 10_000 }),
    ]);
  });

  it.each([
    [15_000, { reason: "rate_limited", retry_after_ms: 45_000 }],
    [70_000, null],
  ])("a request %d ms after a decline", (delay, refusal) => {
    const t = setup("host");
    t.escalation.handleMessage(request("control", "r1"));
    t.escalation.onHostDeclineControl();
    t.advance(delay);
    t.peer.sent.length = 0;
    t.escalation.handleMessage(request("control", "r2"));
    if (refusal) {
      expect(t.peer.sent).toEqual([expect.objectContaining({ request_id: "r2", ...refusal })]);
    } else {
      expect(t.peer.sent).toEqual([]);
      expect(t.state().pendingControlRequestId).toBe("r2");
    }
  });

  it("after three declines the fourth control request is declined for good", () => {
    const t = setup("host");
    for (let i = 1; i <= 3; i += 1) {
      t.escalation.handleMessage(request("control", `r${i}`));
      t.escalation.onHostDeclineControl();
      t.advance(61_000);
    }
    t.peer.sent.length = 0;
    t.escalation.handleMessage(request("control", "r4"));
    expect(t.peer.sent).toEqual([
      {
        type: "control",
        action: "permission_request_response",
        request_id: "r4",
        permission: "control",
        granted: false,
        reason: "declined",
      },
    ]);
  });

  it("three file-transfer declines do not lock requests out", async () => {
    const t = setup("host");
    for (let i = 1; i <= 3; i += 1) {
      t.escalation.handleMessage(request("file_transfer", `r${i}`));
      await t.escalation.onHostDeclineFileTransfer();
      t.advance(31_000);
    }
    t.escalation.handleMessage(request("file_transfer", "r4"));
    expect(t.state().pendingFileRequestId).toBe("r4");
  });
});

describe("host permission changes", () => {
  it("allowing control reaches the native gate before the session, the answer and the viewer", async () => {
    const t = setup("host");
    t.escalation.handleMessage(request("control", "r1"));
    await t.escalation.onHostAllowControl();
    const granted = { ...NONE, allow_control: true };
    expect(t.events).toEqual([
      `native:set_session_permissions:${JSON.stringify({ permissions: granted })}`,
      `replace:${JSON.stringify(granted)}`,
      `update:${JSON.stringify(granted)}`,
    ]);
    expect(t.peer.sent).toEqual([
      {
        type: "control",
        action: "permission_request_response",
        request_id: "r1",
        permission: "control",
        granted: true,
      },
    ]);
    expect(t.state().pendingControlRequestId).toBeNull();
  });

  it("a failing native call stops the change and keeps the prompt", async () => {
    const t = setup("host");
    t.escalation.handleMessage(request("control", "r1"));
    t.failNative();
    await t.escalation.onHostAllowControl();
    expect(t.session()?.permissions).toEqual(NONE);
    expect(t.peer.sent).toEqual([]);
    expect(t.peer.updates).toEqual([]);
    expect(t.state().pendingControlRequestId).toBe("r1");
  });

  it("a change whose session ended during the native call touches nothing", async () => {
    const t = setup("host");
    const change = t.escalation.onHostAllowControl();
    t.endSession();
    await change;
    expect(t.peer.updates).toEqual([]);
  });

  it("revoking control applies a set without it", async () => {
    const t = setup("host", { ...NONE, allow_control: true });
    await t.escalation.onHostRevokeControl();
    expect(t.peer.updates).toEqual([NONE]);
  });

  it("declining file transfer applies a set without it and answers the prompt", async () => {
    const t = setup("host");
    t.escalation.handleMessage(request("file_transfer", "r1"));
    await t.escalation.onHostDeclineFileTransfer();
    expect(t.peer.updates).toEqual([NONE]);
    expect(t.peer.sent).toEqual([
      expect.objectContaining({ request_id: "r1", granted: false, reason: "declined", retry_after_ms: 60_000 }),
    ]);
  });

  it("allowing audio from the prompt grants it with the scope and clears the notice", async () => {
    const t = setup("host");
    t.escalation.handleMessage(request("audio", "r1", { audio_scope: "system" }));
    await t.escalation.onHostAllowAudio();
    expect(t.session()?.permissions.allow_audio).toBe(true);
    expect(t.peer.sent).toEqual([
      {
        type: "control",
        action: "permission_request_response",
        request_id: "r1",
        permission: "audio",
        granted: true,
        audio_scope: "system",
      },
    ]);
    expect(t.state()).toMatchObject({ pendingAudioRequest: null, audioRequestBusy: false });
    expect(t.notice()).toBeNull();
  });

  it.each([
    [
      "no_audio_track",
      "No audio track was captured. Check 'Share system audio' (or 'Share tab audio') in the picker and try again.",
      { reason: "unsupported" },
    ],
    ["unsupported", "Screen audio capture is unavailable on this browser.", { reason: "unsupported" }],
    ["declined", "earlier", { reason: "declined", retry_after_ms: 60_000 }],
  ] as const)("an audio grant failing with %s", async (reason, notice, answer) => {
    const t = setup("host");
    t.escalation.handleMessage(request("audio", "r1"));
    t.peer.audioResult = Promise.resolve({ ok: false, reason });
    await t.escalation.onHostAllowAudio();
    expect(t.notice()).toBe(notice);
    expect(t.peer.sent).toEqual([expect.objectContaining({ request_id: "r1", granted: false, ...answer })]);
    expect(t.session()?.permissions.allow_audio).toBe(false);
    expect(t.state()).toMatchObject({ pendingAudioRequest: null, audioRequestBusy: false });
    // A dismissed picker is not a decline in the host's history.
    t.advance(31_000);
    t.escalation.handleMessage(request("audio", "r2"));
    expect(t.state().pendingAudioRequest?.requestId).toBe("r2");
  });

  it("while the picker is up the grant is busy; a prompt opened meanwhile closes without an answer", async () => {
    const t = setup("host");
    let finish!: (result: ContentAudioResult) => void;
    t.peer.audioResult = new Promise((resolve) => {
      finish = resolve;
    });
    const grant = t.escalation.onHostAllowAudio();
    expect(t.state().audioRequestBusy).toBe(true);
    t.escalation.handleMessage(request("audio", "r1"));
    expect(t.state().pendingAudioRequest?.requestId).toBe("r1");
    finish({ ok: true, audioScope: "system" });
    await grant;
    expect(t.peer.sent).toEqual([]);
    expect(t.peer.updates).toEqual([{ ...NONE, allow_audio: true }]);
    expect(t.state()).toMatchObject({ pendingAudioRequest: null, audioRequestBusy: false });
  });

  it("declining audio answers with the wait and counts the decline", () => {
    const t = setup("host");
    t.escalation.handleMessage(request("audio", "r1"));
    t.escalation.onHostDeclineAudio();
    expect(t.peer.sent).toEqual([expect.objectContaining({ reason: "declined", retry_after_ms: 60_000 })]);
    expect(t.state().pendingAudioRequest).toBeNull();
  });

  it("stopping audio mutes it and withdraws the permission", async () => {
    const t = setup("host", { ...NONE, allow_audio: true });
    await t.escalation.onHostStopAudio();
    expect(t.peer.muted).toBe(1);
    expect(t.peer.updates).toEqual([NONE]);
  });

  it("captured audio ending by itself tells the viewer at once", () => {
    const t = setup("host", { ...NONE, allow_audio: true, allow_control: true });
    t.escalation.onLocalAudioEnded();
    const next = { ...NONE, allow_control: true };
    expect(t.session()?.permissions).toEqual(next);
    expect(t.peer.updates).toEqual([next]);
  });

  it("host operations do nothing for a viewer", async () => {
    const t = setup("viewer");
    await t.escalation.onHostAllowControl();
    t.escalation.onLocalAudioEnded();
    expect(t.events).toEqual([]);
  });

  it("reset closes prompts and forgets the history", () => {
    const t = setup("host");
    for (let i = 1; i <= 3; i += 1) {
      t.escalation.handleMessage(request("control", `r${i}`));
      t.escalation.onHostDeclineControl();
      t.advance(61_000);
    }
    t.escalation.handleMessage(request("audio", "a1"));
    t.escalation.reset();
    expect(t.state().pendingAudioRequest).toBeNull();
    t.escalation.handleMessage(request("control", "r9"));
    expect(t.state().pendingControlRequestId).toBe("r9");
  });
});

describe("dispatch", () => {
  it("ignores permission actions meant for the other role", () => {
    const t = setup("viewer");
    t.escalation.handleMessage(request("control"));
    expect(t.state().pendingControlRequestId).toBeNull();
    const host = setup("host");
    host.escalation.handleMessage({ action: "update_permissions", ...NONE, allow_control: true });
    expect(host.session()?.permissions).toEqual(NONE);
  });

  it("waits for nothing after the session ended", async () => {
    const t = setup("host");
    t.endSession();
    t.escalation.handleMessage(request("control"));
    await settle();
    expect(t.peer.sent).toEqual([]);
  });
});
