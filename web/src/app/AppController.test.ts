import type { StorageLike } from "./addressBook";
import { ADDRESS_BOOK_KEY } from "./addressBook";
import type { FetchLike, IceServerEntry } from "../signaling/addresses";
import type { ControlActionMessage } from "../session/controlProtocol";
import type { IncomingSignalingMessage, OutgoingSignalingMessage } from "../signaling/protocol";
import type { SignalingCallbacks, SignalingLink } from "../signaling/SignalingClient";
import { INITIAL_STATS, type SessionPermissions } from "../shared/types";
import { AppController, type AppControllerDeps } from "./AppController";
import type { PeerSessionLike, PeerSessionOptions } from "./peerSessionFactory";
import type { FilesWorkerLike } from "./filesWorkerClient";
import type { FromFilesWorker } from "./filesWorkerProtocol";

const SERVER = "ws://127.0.0.1:8787/ws";
const ALL: SessionPermissions = {
  allow_control: true,
  allow_clipboard: true,
  allow_file_transfer: true,
  allow_audio: true,
};
const VIEW: SessionPermissions = {
  allow_control: false,
  allow_clipboard: false,
  allow_file_transfer: false,
  allow_audio: false,
};

class FakeSignaling implements SignalingLink {
  readonly sent: OutgoingSignalingMessage[] = [];
  readonly connects: Array<string | undefined> = [];
  disconnects = 0;
  open = true;
  constructor(
    readonly url: string,
    readonly callbacks: SignalingCallbacks,
  ) {}
  connect(url?: string): void {
    this.connects.push(url);
  }
  send(message: OutgoingSignalingMessage): boolean {
    if (!this.open) return false;
    this.sent.push(message);
    return true;
  }
  disconnect(): void {
    this.disconnects += 1;
  }
  probes = 0;
  probe(): void {
    this.probes += 1;
  }
  readonly sessions: Array<string | null> = [];
  setSession(sessionId: string | null): void {
    this.sessions.push(sessionId);
  }
  deliver(message: IncomingSignalingMessage): void {
    this.callbacks.onMessage(message);
  }
}

interface Deferred {
  promise: Promise<void>;
  resolve(): void;
  reject(error: unknown): void;
}

function deferred(): Deferred {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class FakePeer implements PeerSessionLike {
  readonly start = deferred();
  readonly calls: Array<[string, ...unknown[]]> = [];
  controlOpen = true;
  constructor(readonly options: PeerSessionOptions) {}
  prepareAsHost(gateOpened: Promise<void>): Promise<void> {
    this.calls.push(["prepareAsHost"]);
    return gateOpened.then(() => this.start.promise);
  }
  startAsViewer(): Promise<void> {
    this.calls.push(["startAsViewer"]);
    return this.start.promise;
  }
  async handleOffer(sdp: string): Promise<void> {
    this.calls.push(["handleOffer", sdp]);
  }
  async handleAnswer(sdp: string): Promise<void> {
    this.calls.push(["handleAnswer", sdp]);
  }
  async addIceCandidate(candidate: string, mid: string | null, index: number | null): Promise<void> {
    this.calls.push(["addIceCandidate", candidate, mid, index]);
  }
  sendInputEvent(event: unknown): void {
    this.calls.push(["sendInputEvent", event]);
  }
  sendControlMessage(message: ControlActionMessage): boolean {
    this.calls.push(["sendControlMessage", message]);
    return this.controlOpen;
  }
  sendUpdatePermissions(permissions: SessionPermissions): boolean {
    this.calls.push(["sendUpdatePermissions", permissions]);
    return this.controlOpen;
  }
  setQualityPreset(preset: string): void {
    this.calls.push(["setQualityPreset", preset]);
  }
  async switchHostDisplay(): Promise<boolean> {
    return true;
  }
  getLocalScreenStream(): MediaStream | null {
    return null;
  }
  onSignalingRestored(): void {
    this.calls.push(["onSignalingRestored"]);
  }
  close(): void {
    this.calls.push(["close"]);
  }
  get callbacks() {
    return this.options.callbacks;
  }
  callNames(): string[] {
    return this.calls.map(([name]) => name);
  }
}

class MapStorage implements StorageLike {
  readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

function setup(overrides: Partial<AppControllerDeps> = {}) {
  const signalings: FakeSignaling[] = [];
  const peers: FakePeer[] = [];
  const fetchUrls: string[] = [];
  const native: Array<[string, unknown]> = [];
  let fetchAnswer: () => Promise<{ ok: boolean; json(): Promise<unknown> }> = async () => ({
    ok: false,
    json: async () => ({}),
  });
  const storage = new MapStorage();
  const controller = new AppController({
    createSignaling: (url, callbacks) => {
      const link = new FakeSignaling(url, callbacks);
      signalings.push(link);
      return link;
    },
    createPeerSession: (options) => {
      const peer = new FakePeer(options);
      peers.push(peer);
      return peer;
    },
    initialServerUrl: SERVER,
    runtime: "browser",
    storage,
    fetch: ((url: string) => {
      fetchUrls.push(url);
      return fetchAnswer();
    }) as FetchLike,
    invokeNative: async <T>(name: string, args?: Record<string, unknown>) => {
      native.push([name, args]);
      return null as T | null;
    },
    now: () => 1_700_000_000_000,
    ...overrides,
  });
  const signaling = signalings[0];
  const snap = () => controller.getSnapshot();
  const peer = () => peers[peers.length - 1];
  const answerFetch = (answer: typeof fetchAnswer) => {
    fetchAnswer = answer;
  };
  return { controller, signaling, peers, peer, snap, storage, fetchUrls, native, answerFetch };
}

const established = (
  role: "host" | "viewer",
  overrides: Partial<{ session_id: string; peer_id: string; permissions: SessionPermissions }> = {},
) =>
  ({
    type: "session_established",
    session_id: overrides.session_id ?? "s-1",
    peer_id: overrides.peer_id ?? "987654321",
    role,
    permissions: overrides.permissions ?? ALL,
  }) as const;

/** Lets pending promise callbacks run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("AppController start and link status", () => {
  it("creates one signaling client with the initial address and connects it", () => {
    const t = setup();
    expect(t.signaling.url).toBe(SERVER);
    expect(t.signaling.connects).toEqual([undefined]);
    expect(t.snap()).toMatchObject({
      serverUrl: SERVER,
      status: "disconnected",
      deviceId: null,
      connectingTo: null,
      incomingRequest: null,
      notice: null,
      addressBook: [],
      currentSession: null,
      stats: INITIAL_STATS,
      screen: { main: "home", incomingDialog: false },
      connectDisabled: true,
    });
  });

  it("loads the address book from storage", () => {
    const storage = new MapStorage();
    storage.setItem(
      ADDRESS_BOOK_KEY,
      JSON.stringify([{ id: "111222333", alias: "Lab", favorite: true, lastConnectedAtMs: 1, connectionCount: 1 }]),
    );
    const t = setup({ storage });
    expect(t.snap().addressBook.map((e) => e.alias)).toEqual(["Lab"]);
  });

  it("follows the status and forgets the Desk ID on disconnected only", () => {
    const t = setup();
    t.signaling.callbacks.onStatusChange("connected");
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    expect(t.snap()).toMatchObject({ status: "connected", deviceId: "123456789", connectDisabled: false });
    t.signaling.callbacks.onStatusChange("connecting");
    expect(t.snap().deviceId).toBe("123456789");
    t.signaling.callbacks.onStatusChange("disconnected");
    expect(t.snap()).toMatchObject({ status: "disconnected", deviceId: null, connectDisabled: true });
  });

  it("shows signaling client errors as the notice", () => {
    const t = setup();
    t.signaling.callbacks.onError?.("Received malformed signaling payload.");
    expect(t.snap().notice).toBe("Received malformed signaling payload.");
  });

  it("a link drop during a session keeps the session and the request states", () => {
    const t = setup();
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    t.signaling.deliver(established("viewer"));
    t.signaling.deliver({ type: "incoming_connection", session_id: "s-9", from_id: "555666777", view_only: false });
    t.signaling.callbacks.onStatusChange("disconnected");
    expect(t.snap()).toMatchObject({ deviceId: null, screen: { main: "session", incomingDialog: true } });
    expect(t.peer().callNames()).not.toContain("close");
  });

  it("server address edits change only the address; Reconnect clears the notice and uses it", () => {
    const t = setup();
    t.signaling.callbacks.onError?.("boom");
    t.controller.onServerUrlChange("ws://10.0.0.5:8787/ws");
    expect(t.signaling.connects).toEqual([undefined]);
    expect(t.snap()).toMatchObject({ serverUrl: "ws://10.0.0.5:8787/ws", notice: "boom" });
    t.controller.onReconnect();
    expect(t.signaling.connects).toEqual([undefined, "ws://10.0.0.5:8787/ws"]);
    expect(t.snap().notice).toBeNull();
  });
});

describe("AppController snapshot", () => {
  it("returns the same object until something changes, and tells subscribers", () => {
    const t = setup();
    const listener = vi.fn();
    const unsubscribe = t.controller.subscribe(listener);
    const first = t.snap();
    expect(t.snap()).toBe(first);
    t.controller.onServerUrlChange("ws://x/ws");
    expect(listener).toHaveBeenCalled();
    const second = t.snap();
    expect(second).not.toBe(first);
    expect(first.serverUrl).toBe(SERVER);
    expect(Object.isFrozen(second)).toBe(true);
    unsubscribe();
    listener.mockClear();
    t.controller.onServerUrlChange("ws://y/ws");
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("AppController signaling messages", () => {
  it("registered sets the Desk ID, clears the notice and fetches ICE servers each time", async () => {
    const t = setup();
    t.signaling.callbacks.onError?.("old");
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    expect(t.snap()).toMatchObject({ deviceId: "123456789", notice: null });
    t.controller.onServerUrlChange("wss://desk.example/ws/");
    t.signaling.deliver({ type: "registered", device_id: "222333444" });
    expect(t.snap().deviceId).toBe("222333444");
    expect(t.fetchUrls).toEqual([
      "http://127.0.0.1:8787/api/turn/credentials?device_id=123456789",
      "https://desk.example/api/turn/credentials?device_id=222333444",
    ]);
  });

  it("fetched ICE servers reach later sessions; a failed fetch keeps the earlier list", async () => {
    const t = setup();
    const turn: IceServerEntry[] = [{ urls: "turn:h:3478", username: "u", credential: "c" }];
    t.signaling.deliver(established("viewer", { session_id: "s-0" }));
    expect(t.peer().options.iceServers).toBeUndefined();
    t.controller.onDisconnect();

    t.answerFetch(async () => ({ ok: true, json: async () => ({ ice_servers: turn }) }));
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    await settle();
    t.answerFetch(async () => {
      throw new TypeError("Failed to fetch");
    });
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    await settle();
    t.signaling.deliver(established("viewer"));
    expect(t.peer().options.iceServers).toEqual(turn);
  });

  it("a second incoming_connection replaces the first, also over a session", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.signaling.deliver({ type: "incoming_connection", session_id: "a", from_id: "111111111", view_only: true });
    t.signaling.deliver({ type: "incoming_connection", session_id: "b", from_id: "222222222", view_only: false });
    expect(t.snap().incomingRequest).toEqual({ sessionId: "b", fromId: "222222222", viewOnly: false });
    expect(t.snap().screen).toEqual({ main: "session", incomingDialog: true });
    expect(t.signaling.sent.filter((m) => m.type === "connect_response")).toEqual([]);
  });

  it.each([
    [{ message: "Host busy", reason: "Declined by host" }, "Connection rejected: Host busy"],
    [{ reason: "Declined by host" }, "Connection rejected: Declined by host"],
    [{}, "Connection rejected: no reason given"],
  ])("session_rejected %j shows %s and ends the wait", (members, notice) => {
    const t = setup();
    t.controller.onConnect("123456789", false);
    t.signaling.deliver({ type: "session_rejected", ...members });
    expect(t.snap()).toMatchObject({ connectingTo: null, notice });
  });

  it.each([
    [{ reason: "User disconnected" }, "Session ended: User disconnected"],
    [{ reason: "" }, "Peer disconnected."],
    [{}, "Peer disconnected."],
  ])("peer_disconnected %j shows %s, clears requests and tears down", (members, notice) => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.controller.onConnect("123456789", false);
    t.signaling.deliver({ type: "incoming_connection", session_id: "x", from_id: "111111111", view_only: false });
    t.signaling.deliver({ type: "peer_disconnected", ...members });
    expect(t.snap()).toMatchObject({ notice, connectingTo: null, incomingRequest: null, currentSession: null });
    expect(t.snap().screen.main).toBe("home");
    expect(t.peer().callNames()).toContain("close");
  });

  it.each([
    [{ code: 404, message: "Desk not found" }, "Signaling error (404): Desk not found"],
    [{ code: "busy", message: "Try later" }, "Signaling error (busy): Try later"],
    [{}, "Signaling error (unknown): Unknown error."],
  ])("error %j shows %s and clears the wait", (members, notice) => {
    const t = setup();
    t.controller.onConnect("123456789", false);
    t.signaling.deliver({ type: "error", ...members });
    expect(t.snap()).toMatchObject({ connectingTo: null, notice });
  });

  it.each([
    ["that the session is unknown shows nothing", "", "unknown_session", null],
    ["of another kind is shown", "", "busy", "Signaling error (busy): gone"],
    ["after a later request is shown", "connect", "unknown_session", "Signaling error (unknown_session): gone"],
    // The link sends the `disconnect` again once it has resumed, so its answer may come after a drop.
    ["after the link dropped and came back shows nothing", "drop", "unknown_session", null],
  ] as const)("the answer to a disconnect %s", (_what, after, code, notice) => {
    // A restarted server answers the `disconnect` of a session it never knew.
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.controller.onDisconnect();
    if (after === "connect") t.controller.onConnect("123456789", false);
    if (after === "drop") {
      t.signaling.callbacks.onStatusChange("disconnected");
      t.signaling.callbacks.onStatusChange("connected");
    }
    t.signaling.deliver({ type: "error", code, message: "gone" });
    expect(t.snap().notice).toBe(notice);
  });

  it("error during a session leaves the session running", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.signaling.deliver({ type: "error", code: 429, message: "Slow down" });
    expect(t.snap().currentSession?.sessionId).toBe("s-1");
    expect(t.snap().notice).toBe("Signaling error (429): Slow down");
    expect(t.peer().callNames()).not.toContain("close");
  });

  it("relays SDP and candidates to the current peer session, and ignores them without one", () => {
    const t = setup();
    t.signaling.deliver({ type: "sdp_offer", sdp: "early" });
    t.signaling.deliver({ type: "ice_candidate", candidate: "c0", sdp_mid: null, sdp_mline_index: null });
    t.signaling.deliver(established("host"));
    t.signaling.deliver({ type: "sdp_offer", sdp: "offer" });
    t.signaling.deliver({ type: "sdp_answer", sdp: "answer" });
    t.signaling.deliver({ type: "ice_candidate", candidate: "c1", sdp_mid: "0", sdp_mline_index: 0 });
    t.signaling.deliver({ type: "ice_candidate", candidate: "", sdp_mid: null, sdp_mline_index: null });
    expect(t.peers).toHaveLength(1);
    expect(t.peer().calls.slice(1)).toEqual([
      ["handleOffer", "offer"],
      ["handleAnswer", "answer"],
      ["addIceCandidate", "c1", "0", 0],
      ["addIceCandidate", "", null, null],
    ]);
  });
});

describe("AppController requests", () => {
  it("onConnect clears the notice, waits for the desk and sends connect_request with bare digits", () => {
    const t = setup();
    t.signaling.callbacks.onError?.("old");
    t.controller.onConnect("123 456 789", true);
    expect(t.snap()).toMatchObject({ connectingTo: "123456789", notice: null });
    expect(t.signaling.sent).toEqual([{ type: "connect_request", target_id: "123456789", view_only: true }]);
  });

  it("a request sent while the link is down still waits", () => {
    const t = setup();
    t.signaling.open = false;
    t.controller.onConnect("123456789", false);
    expect(t.snap().connectingTo).toBe("123456789");
  });

  describe("a request still waiting when the desk registers again", () => {
    const request = (viewOnly: boolean) => ({ type: "connect_request", target_id: "123456789", view_only: viewOnly });
    it.each([
      { name: "under a new Desk ID is made again from it", viewOnly: false, again: "222222222", sentAgain: true },
      { name: "keeps its view-only choice when made again", viewOnly: true, again: "222222222", sentAgain: true },
      {
        name: "under the same Desk ID (a resume) is not made twice",
        viewOnly: false,
        again: "111111111",
        sentAgain: false,
      },
    ])("$name", ({ viewOnly, again, sentAgain }) => {
      const t = setup();
      t.signaling.deliver({ type: "registered", device_id: "111111111" });
      t.controller.onConnect("123456789", viewOnly);
      t.signaling.callbacks.onStatusChange("disconnected");
      t.signaling.deliver({ type: "registered", device_id: again });
      expect(t.signaling.sent).toEqual(sentAgain ? [request(viewOnly), request(viewOnly)] : [request(viewOnly)]);
      expect(t.snap().connectingTo).toBe("123456789");
    });

    it("is made once the link registers when it went out while the link was down", () => {
      const t = setup();
      t.signaling.open = false;
      t.controller.onConnect("123456789", false);
      t.signaling.open = true;
      t.signaling.deliver({ type: "registered", device_id: "111111111" });
      expect(t.signaling.sent).toEqual([request(false)]);
    });

    it("that meets the first one still waiting goes on waiting for its answer", () => {
      const t = setup();
      // The first went out on the new link just ahead of its `registered`.
      t.controller.onConnect("123456789", false);
      t.signaling.deliver({ type: "registered", device_id: "111111111" });
      t.signaling.deliver({
        type: "error",
        code: "request_pending",
        message: "A connection request is already waiting for an answer.",
      });
      expect(t.snap()).toMatchObject({ connectingTo: "123456789", notice: null });
      t.signaling.deliver(established("viewer"));
      expect(t.snap().connectingTo).toBeNull();
      expect(t.snap().currentSession).not.toBeNull();
    });

    it("is not made again once answered", () => {
      const t = setup();
      t.signaling.deliver({ type: "registered", device_id: "111111111" });
      t.controller.onConnect("123456789", false);
      t.signaling.deliver({
        type: "session_rejected",
        message: "The signaling server is restarting; try again.",
        reason: "server_restarting",
      });
      expect(t.snap()).toMatchObject({
        connectingTo: null,
        notice: "Connection rejected: The signaling server is restarting; try again.",
      });
      t.signaling.callbacks.onStatusChange("disconnected");
      t.signaling.deliver({ type: "registered", device_id: "222222222" });
      expect(t.signaling.sent).toEqual([request(false)]);
      expect(t.snap().connectingTo).toBeNull();
    });
  });

  it("sends no second request while one waits", () => {
    const t = setup();
    t.controller.onConnect("123456789", false);
    t.controller.onConnect("111222333", false);
    expect(t.signaling.sent).toHaveLength(1);
    expect(t.snap().connectingTo).toBe("123456789");
  });

  it("onAccept clears the dialog and sends the chosen permissions", () => {
    const t = setup();
    t.signaling.deliver({ type: "incoming_connection", session_id: "s-7", from_id: "111222333", view_only: false });
    const chosen = { allow_control: true, allow_clipboard: false, allow_file_transfer: true, allow_audio: false };
    t.controller.onAccept("s-7", chosen);
    expect(t.snap().incomingRequest).toBeNull();
    expect(t.snap().currentSession).toBeNull();
    expect(t.signaling.sent).toEqual([
      { type: "connect_response", session_id: "s-7", accepted: true, permissions: chosen },
    ]);
  });

  it("onReject clears the dialog and declines with no permissions", () => {
    const t = setup();
    t.signaling.deliver({ type: "incoming_connection", session_id: "s-7", from_id: "111222333", view_only: false });
    t.controller.onReject("s-7");
    expect(t.snap().incomingRequest).toBeNull();
    expect(t.signaling.sent).toEqual([
      { type: "connect_response", session_id: "s-7", accepted: false, permissions: VIEW, reason: "Declined by host" },
    ]);
  });
});

describe("AppController session establishment", () => {
  it.each([
    ["host", "prepareAsHost"],
    ["viewer", "startAsViewer"],
  ] as const)("as %s: clears the waits, records the desk and calls %s", (role, start) => {
    const t = setup();
    t.controller.onConnect("987654321", false);
    t.signaling.deliver({ type: "incoming_connection", session_id: "other", from_id: "111111111", view_only: false });
    t.signaling.callbacks.onError?.("old");
    t.signaling.deliver(established(role, { permissions: VIEW }));
    expect(t.snap()).toMatchObject({
      connectingTo: null,
      incomingRequest: null,
      notice: null,
      currentSession: { sessionId: "s-1", peerId: "987654321", role, permissions: VIEW },
      screen: { main: "session", incomingDialog: false },
    });
    expect(t.peer().options).toMatchObject({ sessionId: "s-1", role });
    // The session reads the permissions the controller holds, not a copy.
    expect(t.peer().options.permissions()).toEqual(VIEW);
    expect(t.peer().callNames()).toEqual([start]);
    expect(t.snap().addressBook).toEqual([
      {
        id: "987654321",
        alias: "Desk 987 654 321",
        favorite: false,
        lastConnectedAtMs: 1_700_000_000_000,
        connectionCount: 1,
      },
    ]);
    expect(JSON.parse(t.storage.getItem(ADDRESS_BOOK_KEY) ?? "[]")).toEqual(t.snap().addressBook);
  });

  it.each([
    ["an Error with text", new Error("Permission denied"), "Session media error: Permission denied"],
    ["a string", "picker closed", "Session media error: picker closed"],
    ["no text", new Error(""), "Failed to initialize WebRTC session."],
    ["nothing", undefined, "Failed to initialize WebRTC session."],
  ])("a media start failing with %s disconnects and tears down", async (_name, error, notice) => {
    const t = setup();
    t.signaling.deliver(established("host"));
    t.peer().start.reject(error);
    await settle();
    expect(t.snap()).toMatchObject({ notice, currentSession: null, screen: { main: "home" } });
    expect(t.signaling.sent).toEqual([
      { type: "disconnect", session_id: "s-1", reason: "Media initialization failed" },
    ]);
    expect(t.peer().callNames()).toEqual(["prepareAsHost", "close"]);
  });

  it("a peer session that cannot be created fails the same way", () => {
    const t = setup({
      createPeerSession: () => {
        throw new Error("RTCPeerConnection is not defined");
      },
    });
    t.signaling.deliver(established("viewer"));
    expect(t.snap()).toMatchObject({
      notice: "Session media error: RTCPeerConnection is not defined",
      currentSession: null,
    });
    expect(t.signaling.sent).toEqual([
      { type: "disconnect", session_id: "s-1", reason: "Media initialization failed" },
    ]);
  });

  it("a session ended while its start waits: a later failure still disconnects and resets", async () => {
    const t = setup();
    t.signaling.deliver(established("host"));
    const first = t.peer();
    t.signaling.deliver({ type: "peer_disconnected", reason: "User disconnected" });
    first.start.reject(new Error("Permission denied"));
    await settle();
    expect(t.snap().currentSession).toBeNull();
    expect(t.signaling.sent).toEqual([
      { type: "disconnect", session_id: "s-1", reason: "Media initialization failed" },
    ]);
    expect(t.snap().notice).toBe("Session media error: Permission denied");
  });

  it("a late failure of an earlier session leaves a newer session alone", async () => {
    const t = setup();
    t.signaling.deliver(established("host", { session_id: "s-1" }));
    const first = t.peer();
    t.signaling.deliver({ type: "peer_disconnected" });
    t.signaling.deliver(established("host", { session_id: "s-2" }));
    first.start.reject(new Error("late"));
    await settle();
    expect(t.snap().currentSession?.sessionId).toBe("s-2");
    expect(t.snap().notice).toBeNull();
    expect(t.peer().callNames()).not.toContain("close");
  });

  it("a second session_established closes the earlier peer session first", () => {
    const t = setup();
    t.signaling.deliver(established("viewer", { session_id: "s-1" }));
    const first = t.peer();
    t.signaling.deliver(established("viewer", { session_id: "s-2", peer_id: "111222333" }));
    expect(first.callNames()).toContain("close");
    expect(t.peers).toHaveLength(2);
    expect(t.snap().currentSession?.sessionId).toBe("s-2");
  });
});

describe("AppController peer session callbacks", () => {
  const stream = { id: "remote" } as unknown as MediaStream;
  const voice = { id: "voice" } as unknown as MediaStream;

  it("sets the session values the callbacks report", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    const cb = t.peer().callbacks;
    cb.onRemoteStream(stream);
    cb.onRemoteAudioChange?.(true);
    cb.onLocalAudioChange?.(true, false);
    cb.onRemoteVoiceStream?.(voice);
    cb.onRemoteWebcamStream?.(voice);
    cb.onLocalWebcamStream?.(voice);
    cb.onFileChannelState?.(true);
    cb.onStats({ fps: 30, rttMs: 12, connectionState: "connected" });
    cb.onError?.("No audio track was captured.");
    expect(t.snap()).toMatchObject({
      remoteStream: stream,
      hasRemoteAudio: true,
      hasLocalAudioTrack: true,
      localAudioActive: false,
      remoteVoiceStream: voice,
      remoteWebcamStream: voice,
      localWebcamStream: voice,
      filesChannelOpen: true,
      stats: { fps: 30, rttMs: 12, connectionState: "connected" },
      notice: "No audio track was captured.",
    });
  });

  it("sendSignaling goes out unchanged", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.sendSignaling({ type: "sdp_offer", session_id: "s-1", sdp: "v=0" });
    expect(t.signaling.sent).toEqual([{ type: "sdp_offer", session_id: "s-1", sdp: "v=0" }]);
  });

  it("callbacks of an ended session change nothing", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    const cb = t.peer().callbacks;
    t.controller.onDisconnect();
    const before = t.snap();
    cb.onRemoteStream(stream);
    cb.onStats({ fps: 1, rttMs: 1, connectionState: "failed" });
    cb.onError?.("late");
    cb.sendSignaling({ type: "sdp_answer", session_id: "s-1", sdp: "late" });
    expect(t.snap()).toBe(before);
    expect(t.signaling.sent.map((m) => m.type)).toEqual(["disconnect"]);
  });

  it("the host lists and announces its displays when the control channel opens", async () => {
    const displays = [{ index: 0, name: "A", width: 1920, height: 1080, left: 0, top: 0, is_primary: true }];
    const t = setup({
      invokeNative: async <T>(name: string) => (name === "list_displays" ? (displays as T) : null),
    });
    t.signaling.deliver(established("host"));
    t.peer().callbacks.onDataChannelState?.(false);
    t.peer().callbacks.onDataChannelState?.(true);
    await settle();
    expect(t.snap()).toMatchObject({ displays, activeDisplayIndex: 0 });
    expect(t.peer().calls.filter(([n]) => n === "sendControlMessage")).toEqual([
      ["sendControlMessage", { action: "display_list", displays, active_index: 0 }],
    ]);
  });

  it.each([
    ["host", 1],
    ["viewer", 0],
  ] as const)("the %s leaves the session when the peer closes the control channel", (role, clears) => {
    // With no `peer_disconnected` at all, as after a server restart.
    const t = setup();
    t.signaling.deliver(established(role));
    const peer = t.peer();
    peer.callbacks.onDataChannelState?.(true);
    peer.callbacks.onDataChannelState?.(false);
    expect(t.snap()).toMatchObject({ currentSession: null, notice: "Peer disconnected." });
    expect(t.snap().screen.main).toBe("home");
    expect(peer.callNames()).toContain("close");
    expect(t.native.filter(([name]) => name === "clear_session_permissions")).toHaveLength(clears);
    expect(t.signaling.sent.map((m) => m.type)).not.toContain("disconnect");
  });

  it("a control channel that never opened, or an ended session's, ends nothing", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.onDataChannelState?.(false);
    expect(t.snap().currentSession).not.toBeNull();

    const old = t.peer();
    old.callbacks.onDataChannelState?.(true);
    t.signaling.deliver(established("viewer", { session_id: "s-2" }));
    old.callbacks.onDataChannelState?.(false);
    expect(t.snap().currentSession?.sessionId).toBe("s-2");
    expect(t.snap().notice).toBeNull();
  });

  it.each(["host", "viewer"] as const)(
    "the %s sends chat typed before its control channel opened once it opens",
    (role) => {
      const t = setup();
      t.signaling.deliver(established(role));
      const peer = t.peer();
      peer.controlOpen = false;
      expect(t.controller.onSendChat("early")).toBe(true);
      expect(t.snap().chatMessages.map((m) => m.delivery)).toEqual(["sending"]);
      // The refused attempt is forgotten; what counts is what goes out on the open channel.
      peer.calls.length = 0;
      peer.controlOpen = true;
      peer.callbacks.onDataChannelState?.(true);
      expect(peer.calls.filter(([n]) => n === "sendControlMessage")).toContainEqual([
        "sendControlMessage",
        { action: "chat", sender: role === "host" ? "Host" : "Viewer", text: "early", timestamp_ms: 1_700_000_000_000 },
      ]);
      expect(t.snap().chatMessages.map((m) => m.delivery)).toEqual([undefined]);
    },
  );

  it("a viewer's control channel opening announces nothing", async () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.onDataChannelState?.(true);
    await settle();
    expect(t.native).toEqual([]);
  });

  it("routes control messages to the session features", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.onControlMessage?.({ action: "set_quality_preset", preset: "best" });
    t.peer().callbacks.onControlMessage?.({ action: "recording_status", active: true });
    expect(t.snap()).toMatchObject({ qualityPreset: "best", peerRecording: true });
  });

  it("onInputEvent reaches the peer session", () => {
    const t = setup();
    t.controller.onInputEvent({ kind: "mouse_move", x: 0.5, y: 0.5 });
    t.signaling.deliver(established("viewer"));
    t.controller.onInputEvent({ kind: "mouse_move", x: 0.25, y: 0.75 });
    expect(t.peer().calls.filter(([n]) => n === "sendInputEvent")).toEqual([
      ["sendInputEvent", { kind: "mouse_move", x: 0.25, y: 0.75 }],
    ]);
  });
});

describe("AppController across a broken path", () => {
  it("tells the link which session runs, so it can resume it, and that none does after the end", () => {
    const t = setup();
    t.signaling.deliver(established("host", { session_id: "s-7" }));
    t.controller.onDisconnect();
    expect(t.signaling.sessions).toEqual(["s-7", null]);
  });

  it("a media path going down checks the link at once", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.onPathDown?.();
    expect(t.signaling.probes).toBe(1);
    expect(t.snap().currentSession).not.toBeNull();
  });

  it.each(["host", "viewer"] as const)("a %s whose path is lost ends the session and tells the peer why", (role) => {
    const t = setup();
    t.signaling.deliver(established(role));
    const peer = t.peer();
    peer.callbacks.onPathLost?.();
    expect(t.signaling.sent).toEqual([
      { type: "disconnect", session_id: "s-1", reason: "Connection to the peer was lost" },
    ]);
    expect(t.snap()).toMatchObject({ notice: "Connection to the peer was lost", currentSession: null });
    expect(t.snap().screen.main).toBe("home");
    expect(peer.callNames()).toContain("close");
  });

  it("the same Desk ID registered again is a resume the session hears of; another is not", () => {
    const t = setup();
    t.signaling.deliver({ type: "registered", device_id: "111111111" });
    t.signaling.deliver(established("host"));
    t.signaling.callbacks.onStatusChange("disconnected");
    t.signaling.deliver({ type: "registered", device_id: "111111111" });
    expect(
      t
        .peer()
        .callNames()
        .filter((name) => name === "onSignalingRestored"),
    ).toHaveLength(1);
    t.signaling.deliver({ type: "registered", device_id: "222222222" });
    expect(
      t
        .peer()
        .callNames()
        .filter((name) => name === "onSignalingRestored"),
    ).toHaveLength(1);
    expect(t.snap().deviceId).toBe("222222222");
  });
});

describe("AppController permission changes", () => {
  it("a host's prompt shows in the snapshot and ends with the session", () => {
    const t = setup();
    t.signaling.deliver(established("host", { permissions: VIEW }));
    t.peer().callbacks.onControlMessage?.({
      action: "request_permission",
      request_id: "req-1-1",
      permission: "control",
    });
    expect(t.snap().pendingControlRequestId).toBe("req-1-1");
    t.controller.onDisconnect();
    expect(t.snap().pendingControlRequestId).toBeNull();
  });

  it("allowing control replaces the session record and tells the viewer", async () => {
    const t = setup();
    t.signaling.deliver(established("host", { permissions: VIEW }));
    const before = t.snap().currentSession;
    await t.controller.onHostAllowControl();
    expect(t.native).toContainEqual(["set_session_permissions", { permissions: { ...VIEW, allow_control: true } }]);
    expect(t.snap().currentSession).not.toBe(before);
    expect(t.snap().currentSession?.permissions.allow_control).toBe(true);
    expect(t.peer().calls).toContainEqual(["sendUpdatePermissions", { ...VIEW, allow_control: true }]);
  });

  it("a viewer takes the host's update_permissions", () => {
    const t = setup();
    t.signaling.deliver(established("viewer", { permissions: VIEW }));
    t.peer().callbacks.onControlMessage?.({ action: "update_permissions", ...VIEW, allow_control: true });
    expect(t.snap().currentSession?.permissions).toEqual({ ...VIEW, allow_control: true });
    expect(t.snap().controlRequestState.lastStatusText).toBe("Remote control enabled by host.");
  });

  it("the host's captured audio ending withdraws audio", () => {
    const t = setup();
    t.signaling.deliver(established("host", { permissions: ALL }));
    t.peer().callbacks.onLocalAudioEnded?.();
    expect(t.snap().currentSession?.permissions.allow_audio).toBe(false);
    expect(t.peer().calls).toContainEqual(["sendUpdatePermissions", { ...ALL, allow_audio: false }]);
  });
});

describe("AppController clipboard", () => {
  it("accepts the peer's clipboard only while allowed, and forgets it at teardown", async () => {
    const written: string[] = [];
    const t = setup({
      clipboard: { readText: async () => null, writeText: async (text) => (written.push(text), true) },
    });
    t.signaling.deliver(established("viewer", { permissions: { ...VIEW, allow_clipboard: true } }));
    t.peer().callbacks.onClipboardMessage?.({ mime_type: "text/plain", text: "copied" });
    await settle();
    expect(written).toEqual(["copied"]);
    expect(t.snap()).toMatchObject({ lastReceivedClipboard: "copied", clipboardStatus: "Synced to your clipboard." });
    t.controller.onDisconnect();
    expect(t.snap()).toMatchObject({ lastReceivedClipboard: null, clipboardStatus: null });
  });
});

describe("AppController file transfer", () => {
  it("routes files frames to the engine and empties the list at teardown", () => {
    const t = setup();
    t.signaling.deliver(established("viewer", { permissions: { ...VIEW, allow_file_transfer: true } }));
    t.peer().callbacks.onFileChannelMessage?.(
      JSON.stringify({ type: "file_start", transfer_id: "ft-1", file_name: "a.txt", total_bytes: 3, sha256: null }),
    );
    expect(t.snap().fileTransfers).toMatchObject([{ id: "ft-1", direction: "receive", status: "transferring" }]);
    t.controller.onDisconnect();
    expect(t.snap().fileTransfers).toEqual([]);
  });
});

describe("AppController files worker", () => {
  /** A worker that records what the page posts and lets the test answer as the worker would. */
  function fakeFilesWorker(options: { transferable?: boolean } = {}) {
    const posted: Array<{ type: string }> = [];
    const worker = {
      terminated: false,
      onmessage: null as FilesWorkerLike["onmessage"],
      postMessage(message: { type: string }, transfer?: Transferable[]) {
        if (transfer?.length && options.transferable === false) throw new DOMException("no", "DataCloneError");
        posted.push(message);
      },
      terminate() {
        this.terminated = true;
      },
      answer(message: FromFilesWorker) {
        this.onmessage?.({ data: message } as MessageEvent<FromFilesWorker>);
      },
    };
    return { worker, posted };
  }
  const channel = { label: "files" } as unknown as RTCDataChannel;
  const item = { id: "ft-1", direction: "receive", fileName: "a.txt", totalBytes: 3, transferredBytes: 0 } as const;

  it("hands the files channel to a worker, shows its items, relays its probes and ends it at teardown", () => {
    const { worker, posted } = fakeFilesWorker();
    const t = setup({ createFilesWorker: () => worker });
    t.signaling.deliver(established("viewer", { permissions: { ...VIEW, allow_file_transfer: true } }));
    const cb = t.peer().callbacks;
    const sendProbe = vi.fn(() => true);
    const pacing = cb.adoptFilesChannel?.(channel, sendProbe);
    expect(pacing).not.toBeNull();
    expect(posted[0]).toMatchObject({ type: "start", channel, allowed: true });
    worker.answer({ type: "channel_state", open: true });
    worker.answer({ type: "state", fileTransfers: [{ ...item, status: "transferring", sha256Expected: null }] });
    worker.answer({ type: "probe", probeId: 7 });
    pacing?.onEcho(7);
    expect(t.snap()).toMatchObject({ filesChannelOpen: true, fileTransfers: [{ id: "ft-1", status: "transferring" }] });
    expect(sendProbe).toHaveBeenCalledWith(7);
    expect(posted.at(-1)).toEqual({ type: "echo", probeId: 7 });
    t.controller.onCancelFile("ft-1");
    expect(posted.at(-1)).toEqual({ type: "cancel", transferId: "ft-1" });
    t.controller.onDisconnect();
    expect(worker.terminated).toBe(true);
    expect(t.snap().fileTransfers).toEqual([]);
  });

  it("keeps the channel in the page when it cannot move to the worker", () => {
    const { worker } = fakeFilesWorker({ transferable: false });
    const t = setup({ createFilesWorker: () => worker });
    t.signaling.deliver(established("viewer", { permissions: { ...VIEW, allow_file_transfer: true } }));
    const cb = t.peer().callbacks;
    expect(cb.adoptFilesChannel?.(channel, () => true)).toBeNull();
    expect(worker.terminated).toBe(true);
    cb.onFileChannelMessage?.(
      JSON.stringify({ type: "file_start", transfer_id: "ft-1", file_name: "a.txt", total_bytes: 3, sha256: null }),
    );
    expect(t.snap().fileTransfers).toMatchObject([{ id: "ft-1", direction: "receive" }]);
  });
});

describe("AppController teardown", () => {
  it("onDisconnect sends disconnect and resets everything but the notice and the link", () => {
    const t = setup();
    t.signaling.callbacks.onStatusChange("connected");
    t.signaling.deliver({ type: "registered", device_id: "123456789" });
    t.signaling.deliver(established("viewer"));
    const cb = t.peer().callbacks;
    cb.onRemoteStream({ id: "r" } as unknown as MediaStream);
    cb.onRemoteAudioChange?.(true);
    cb.onLocalAudioChange?.(true, true);
    cb.onFileChannelState?.(true);
    cb.onRemoteVoiceStream?.({ id: "v" } as unknown as MediaStream);
    cb.onStats({ fps: 30, rttMs: 5, connectionState: "connected" });
    cb.onControlMessage?.({ action: "set_quality_preset", preset: "low_bandwidth" });
    cb.onControlMessage?.({ action: "chat", sender: "Host", text: "hi", timestamp_ms: 1 });
    cb.onControlMessage?.({
      action: "display_list",
      displays: [{ index: 0, name: "A", width: 1, height: 1, left: 0, top: 0, is_primary: true }],
      active_index: 0,
    });
    cb.onError?.("keep me");
    t.controller.onDisconnect();
    expect(t.signaling.sent.at(-1)).toEqual({ type: "disconnect", session_id: "s-1", reason: "User disconnected" });
    expect(t.peer().callNames()).toContain("close");
    expect(t.snap()).toMatchObject({
      notice: "keep me",
      status: "connected",
      deviceId: "123456789",
      serverUrl: SERVER,
      currentSession: null,
      remoteStream: null,
      hasRemoteAudio: false,
      hasLocalAudioTrack: false,
      localAudioActive: false,
      filesChannelOpen: false,
      remoteVoiceStream: null,
      remoteWebcamStream: null,
      localWebcamStream: null,
      stats: INITIAL_STATS,
      qualityPreset: "auto",
      chatMessages: [],
      annotationStrokes: [],
      displays: [],
      activeDisplayIndex: 0,
      isRecording: false,
      recordingStartedAtMs: null,
      peerRecording: false,
      screen: { main: "home", incomingDialog: false },
    });
    expect(t.snap().addressBook).toHaveLength(1);
  });

  it("onDisconnect without a session sends nothing", () => {
    const t = setup();
    t.controller.onDisconnect();
    expect(t.signaling.sent).toEqual([]);
    expect(t.snap().currentSession).toBeNull();
  });

  it("teardown leaves a pending request and the dialog to their callers", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.signaling.deliver({ type: "incoming_connection", session_id: "x", from_id: "111111111", view_only: false });
    t.controller.onDisconnect();
    expect(t.snap().incomingRequest).not.toBeNull();
  });

  it("dispose disconnects the link and closes the session", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.controller.dispose();
    expect(t.signaling.disconnects).toBe(1);
    expect(t.peer().callNames()).toContain("close");
    t.signaling.deliver(established("viewer", { session_id: "s-2" }));
    expect(t.peers).toHaveLength(1);
  });
});

describe("AppController address book operations", () => {
  it("saves, un-stars and removes desks, storing each change", () => {
    const t = setup();
    t.controller.onToggleFavorite("111222333", "  Office ", true);
    expect(t.snap().addressBook).toMatchObject([
      { id: "111222333", alias: "Office", favorite: true, connectionCount: 0 },
    ]);
    t.controller.onToggleFavorite("111222333", "Office", false);
    expect(t.snap().addressBook[0].favorite).toBe(false);
    expect(JSON.parse(t.storage.getItem(ADDRESS_BOOK_KEY) ?? "[]")[0].favorite).toBe(false);
    t.controller.onRemoveSavedDesk("111222333");
    expect(t.snap().addressBook).toEqual([]);
    expect(t.storage.getItem(ADDRESS_BOOK_KEY)).toBe("[]");
  });

  it("a second session with the same desk counts it twice", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.controller.onDisconnect();
    t.signaling.deliver(established("host", { session_id: "s-2" }));
    expect(t.snap().addressBook).toMatchObject([{ id: "987654321", connectionCount: 2 }]);
  });

  it("dismissing the notice clears it", () => {
    const t = setup();
    t.signaling.callbacks.onError?.("x");
    t.controller.onDismissNotice();
    expect(t.snap().notice).toBeNull();
  });
});

describe("AppController native gate", () => {
  const KEY = { kind: "key", code: "KeyA", pressed: true } as const;
  const injected = (t: ReturnType<typeof setup>) => t.native.filter(([name]) => name === "inject_input");

  it("opens the gate with the session's permissions before the host's capture starts", async () => {
    const t = setup();
    t.signaling.deliver(established("host", { permissions: VIEW }));
    expect(t.native).toEqual([["set_session_permissions", { permissions: VIEW }]]);
    expect(t.peer().callNames()).toEqual(["prepareAsHost"]);
  });

  it("ends the host's session when the native side refuses the permissions", async () => {
    const t = setup({
      invokeNative: async (name: string) => {
        if (name === "set_session_permissions") throw new Error("failed to lock input injector state");
        return null;
      },
    });
    t.signaling.deliver(established("host"));
    await settle();
    expect(t.snap().currentSession).toBeNull();
    expect(t.snap().notice).toBe("Session media error: failed to lock input injector state");
  });

  it("injects the viewer's input on the host only while control is allowed", async () => {
    const t = setup();
    t.signaling.deliver(established("host", { permissions: { ...VIEW, allow_control: true } }));
    t.peer().callbacks.onHostInput?.(KEY);
    expect(injected(t)).toEqual([["inject_input", { event: KEY }]]);
    await t.controller.onHostRevokeControl();
    t.peer().callbacks.onHostInput?.(KEY);
    expect(injected(t)).toHaveLength(1);
  });

  it("never injects on a viewer or for an ended session", () => {
    const viewer = setup();
    viewer.signaling.deliver(established("viewer"));
    viewer.peer().callbacks.onHostInput?.(KEY);
    expect(injected(viewer)).toEqual([]);

    const host = setup();
    host.signaling.deliver(established("host"));
    const ended = host.peer();
    host.controller.onDisconnect();
    ended.callbacks.onHostInput?.(KEY);
    expect(injected(host)).toEqual([]);
  });

  it.each([
    ["host", 1],
    ["viewer", 0],
  ] as const)("closes the gate once when the %s's session ends, after the peer session", (role, clears) => {
    const t = setup();
    t.signaling.deliver(established(role));
    const peer = t.peer();
    t.controller.onDisconnect();
    t.controller.onDisconnect();
    expect(t.native.filter(([name]) => name === "clear_session_permissions")).toEqual(
      Array.from({ length: clears }, () => ["clear_session_permissions", {}]),
    );
    expect(peer.callNames()).toContain("close");
  });
});

describe("AppController refused input", () => {
  const MOVE = { kind: "mouse_move", x: 0.5, y: 0.5 } as const;
  const OS_REFUSAL = "OS input API error: the X server rejected the XTest request";
  const ANSWERS = {
    injected: null,
    refused: OS_REFUSAL,
    unavailable: "input injection is unavailable on this OS: no X display",
    "unmapped key": "unknown or unmapped key code: F13",
    "gate closed": "remote control permission is not granted for this session",
  } as const;
  type Answer = keyof typeof ANSWERS;
  const refusalsSentOf = (peer: FakePeer) =>
    peer.calls.filter(
      ([name, message]) =>
        name === "sendControlMessage" && (message as ControlActionMessage).action === "input_refused",
    );

  /** A host whose native side answers each injection as told, in turn. */
  function refusingHost() {
    const answers: Answer[] = [];
    const t = setup({
      invokeNative: async <T>(name: string) => {
        const text = name === "inject_input" ? ANSWERS[answers.shift() ?? "injected"] : null;
        if (text !== null) throw new Error(text);
        return null as T | null;
      },
    });
    t.signaling.deliver(established("host"));
    const refusalsSent = () => refusalsSentOf(t.peer());
    return { ...t, answers, refusalsSent };
  }

  /** Each event in turn; the user dismisses every notice it brings. */
  async function injectEach(t: ReturnType<typeof refusingHost>, answers: Answer[]) {
    const notices: string[] = [];
    for (const answer of answers) {
      t.answers.push(answer);
      t.peer().callbacks.onHostInput?.(MOVE);
      await settle();
      const notice = t.snap().notice;
      if (notice !== null) notices.push(notice);
      t.controller.onDismissNotice();
    }
    return notices;
  }

  it.each<[string, Answer[], number]>([
    ["a refusal", ["refused"], 1],
    ["a refusal again", ["refused", "refused", "refused"], 1],
    ["a refusal after input went through", ["refused", "injected", "refused"], 2],
    ["a system without input", ["unavailable", "unavailable"], 1],
    ["input that goes through", ["injected", "injected"], 0],
    ["keys this host cannot type", ["unmapped key", "unmapped key"], 0],
    ["an unmapped key between refusals", ["refused", "unmapped key", "refused"], 1],
    ["a gate closed by a revocation", ["gate closed"], 0],
  ])("%s: the host is told and the viewer sent input_refused %i time(s)", async (_label, answers, times) => {
    const t = refusingHost();
    const notices = await injectEach(t, answers);
    expect(notices).toHaveLength(times);
    expect(t.refusalsSent()).toHaveLength(times);
    if (times > 0) expect(notices[0]).toBe(`Your system refused remote input: ${ANSWERS[answers[0]]}`);
  });

  it("a new session tells again; a refusal answered after its session ended tells nobody", async () => {
    const t = refusingHost();
    expect(await injectEach(t, ["refused"])).toHaveLength(1);
    t.controller.onDisconnect();
    t.signaling.deliver(established("host", { session_id: "s-2" }));
    expect(await injectEach(t, ["refused"])).toHaveLength(1);

    t.answers.push("refused");
    t.peer().callbacks.onHostInput?.(MOVE);
    const ended = t.peer();
    t.controller.onDisconnect();
    await settle();
    expect(t.snap().notice).toBeNull();
    expect(refusalsSentOf(ended)).toHaveLength(1);
  });

  it("the viewer shows the host's report", () => {
    const t = setup();
    t.signaling.deliver(established("viewer"));
    t.peer().callbacks.onControlMessage?.({ action: "input_refused" });
    expect(t.snap().notice).toBe("The host's system refused remote input");
  });
});

describe("AppController pointer placement on the host", () => {
  it("places the viewer's pointer on the shared display of two", async () => {
    const displays = [
      { index: 0, name: "A", width: 1920, height: 1080, left: 0, top: 0, is_primary: true },
      { index: 1, name: "B", width: 1920, height: 1080, left: 1920, top: 0, is_primary: false },
    ];
    const native: Array<[string, unknown]> = [];
    const t = setup({
      invokeNative: async <T>(name: string, args?: Record<string, unknown>) => {
        native.push([name, args]);
        return (name === "list_displays" ? displays : null) as T | null;
      },
    });
    t.signaling.deliver(established("host"));
    t.peer().callbacks.onDataChannelState?.(true);
    await settle();
    // The viewer asks for the second display; the host shares it.
    t.peer().callbacks.onControlMessage?.({ action: "switch_monitor", monitor_index: 1 });
    t.peer().callbacks.onHostInput?.({ kind: "mouse_move", x: 0.5, y: 0.25 });
    expect(native.filter(([name]) => name === "inject_input")).toEqual([
      ["inject_input", { event: { kind: "mouse_move", x: 0.75, y: 0.25 } }],
    ]);
  });
});
