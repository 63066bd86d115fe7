import {
  CLOSE_RESUME_LATER,
  HEARTBEAT_INTERVAL_MS,
  OPEN_DEADLINE_MS,
  PONG_DEADLINE_MS,
  QUICK_TRIES,
  QUIET_RETRY_MS,
  RECONNECT_DELAY_MS,
  SESSION_HEARTBEAT_INTERVAL_MS,
  SESSION_RECONNECT_DELAY_MS,
  SignalingClient,
  STALE_CONNECT_MS,
  type WebSocketLike,
} from "./SignalingClient";
import type { SignalingStatus } from "../shared/types";
import type { IncomingSignalingMessage } from "./protocol";

class FakeSocket implements WebSocketLike {
  readyState = 0;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  readonly sent: string[] = [];
  closeCalls = 0;
  readonly closeCodes: (number | undefined)[] = [];

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(data);
  }
  close(code?: number): void {
    this.closeCalls += 1;
    this.closeCodes.push(code);
    this.readyState = 3;
  }
  // Server-side events, as the browser would deliver them.
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  receive(data: unknown): void {
    this.onmessage?.({ data });
  }
  fail(): void {
    this.onerror?.({});
  }
  drop(code?: number): void {
    this.readyState = 3;
    this.onclose?.(code === undefined ? {} : { code });
  }
}

const URL_A = "ws://127.0.0.1:8787/ws";
const URL_B = "ws://10.0.0.5:8787/ws";

function setup(options: { createFails?: unknown } = {}) {
  const sockets: FakeSocket[] = [];
  const network: { change: (() => void) | null } = { change: null };
  const statuses: SignalingStatus[] = [];
  const messages: IncomingSignalingMessage[] = [];
  const errors: string[] = [];
  const client = new SignalingClient(
    URL_A,
    {
      onStatusChange: (status) => statuses.push(status),
      onMessage: (message) => messages.push(message),
      onError: (text) => errors.push(text),
    },
    {
      createWebSocket: (url) => {
        if (options.createFails !== undefined) throw options.createFails;
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      watchNetwork: (onChange) => {
        network.change = onChange;
        return () => {};
      },
    },
  );
  const last = () => sockets[sockets.length - 1];
  return { client, sockets, statuses, messages, errors, last, network };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-02T03:04:05.678Z"));
});
afterEach(() => {
  vi.useRealTimers();
});

describe("SignalingClient lifecycle", () => {
  it("opens nothing until connect, then reports connecting and connected", () => {
    const t = setup();
    expect(t.sockets).toHaveLength(0);
    t.client.connect();
    expect(t.last().url).toBe(URL_A);
    expect(t.statuses).toEqual(["connecting"]);
    t.last().open();
    expect(t.statuses).toEqual(["connecting", "connected"]);
  });

  it("hands decoded messages on and reports a frame that is not JSON", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.last().receive('{"type":"registered","device_id":"123456789"}');
    t.last().receive("not json");
    t.last().receive('{"type":"no_such_type"}');
    t.last().receive(new TextEncoder().encode('{"type":"peer_disconnected"}').buffer);
    expect(t.messages).toEqual([
      { type: "registered", device_id: "123456789" },
      { type: "peer_disconnected", reason: undefined },
    ]);
    expect(t.errors).toEqual(["Received malformed signaling payload."]);
    expect(t.statuses.at(-1)).toBe("connected");
  });

  it("reports a socket error with the address, and the close that follows reconnects", () => {
    const t = setup();
    t.client.connect();
    t.last().fail();
    t.last().drop();
    expect(t.errors).toEqual(["Could not reach signaling server at " + URL_A]);
    expect(t.statuses).toEqual(["connecting", "disconnected"]);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS - 1);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.sockets).toHaveLength(2);
    expect(t.last().url).toBe(URL_A);
    expect(t.statuses).toEqual(["connecting", "disconnected", "connecting"]);
  });

  it("reconnects at once when the server goes away (1001), once per reconnection delay", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.last().drop(1001);
    expect(t.sockets).toHaveLength(2);
    expect(t.statuses).toEqual(["connecting", "connected", "disconnected", "connecting"]);
    // Going away again straight after: the usual delay.
    t.last().open();
    t.last().drop(1001);
    expect(t.sockets).toHaveLength(2);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    expect(t.sockets).toHaveLength(3);
    // Other codes wait as before; a later going-away is at once again.
    t.last().open();
    t.last().drop(1006);
    expect(t.sockets).toHaveLength(3);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    expect(t.sockets).toHaveLength(4);
    t.last().open();
    t.last().drop(1001);
    expect(t.sockets).toHaveLength(5);
    expect(t.last().url).toBe(URL_A);
  });

  it("keeps retrying an unreachable server every 3 seconds", () => {
    const t = setup();
    t.client.connect();
    for (let attempt = 0; attempt < 3; attempt += 1) {
      t.last().fail();
      t.last().drop();
      vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    }
    expect(t.sockets).toHaveLength(4);
    expect(t.errors).toHaveLength(3);
  });

  it("disconnect while a reconnection is pending cancels it", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.last().drop();
    t.client.disconnect();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 5);
    expect(t.sockets).toHaveLength(1);
    expect(t.statuses).toEqual(["connecting", "connected", "disconnected", "disconnected"]);
  });

  it("disconnect closes the open socket silently and arms nothing", () => {
    const t = setup();
    t.client.connect();
    const socket = t.last();
    socket.open();
    t.client.disconnect();
    expect(socket.closeCalls).toBe(1);
    expect(socket.onclose).toBeNull();
    expect(t.statuses).toEqual(["connecting", "connected", "disconnected"]);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 2);
    expect(t.sockets).toHaveLength(1);
  });

  it("connect with a new address while connected discards the old socket without a report", () => {
    const t = setup();
    t.client.connect();
    const old = t.last();
    old.open();
    t.client.connect(URL_B);
    expect(old.closeCalls).toBe(1);
    expect([old.onopen, old.onmessage, old.onerror, old.onclose]).toEqual([null, null, null, null]);
    expect(t.last().url).toBe(URL_B);
    expect(t.statuses).toEqual(["connecting", "connected", "connecting"]);
    t.last().open();
    // Late events of the discarded socket reach nobody.
    old.drop();
    old.receive("garbage");
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 2);
    expect(t.sockets).toHaveLength(2);
    expect(t.errors).toEqual([]);
  });

  it("a reconnection uses the address last given to connect", () => {
    const t = setup();
    t.client.connect(URL_B);
    t.last().drop();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    expect(t.last().url).toBe(URL_B);
  });

  it("a manual connect while a retry is pending replaces the retry", () => {
    const t = setup();
    t.client.connect();
    t.last().drop();
    t.client.connect();
    const manual = t.last();
    manual.open();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 2);
    expect(t.sockets).toHaveLength(2);
    expect(manual.closeCalls).toBe(0);
  });

  it("does not close a socket that has already closed", () => {
    const t = setup();
    t.client.connect();
    const socket = t.last();
    socket.drop();
    t.client.disconnect();
    expect(socket.closeCalls).toBe(0);
  });

  it.each([
    ["an Error with a message", new SyntaxError("The URL 'nope' is invalid."), "The URL 'nope' is invalid."],
    ["an Error without a message", new Error(""), "Failed to open WebSocket."],
    ["a non-Error value", 42, "Failed to open WebSocket."],
  ])("creation failing with %s reports disconnected, the text, and arms nothing", (_name, thrown, text) => {
    const t = setup({ createFails: thrown });
    t.client.connect("nope");
    expect(t.statuses).toEqual(["connecting", "disconnected"]);
    expect(t.errors).toEqual([text]);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS * 5);
    expect(t.statuses).toHaveLength(2);
  });
});

describe("SignalingClient send", () => {
  it("returns false before the socket opened and true once open, as one JSON frame", () => {
    const t = setup();
    expect(t.client.send({ type: "connect_request", target_id: "123456789", view_only: false })).toBe(false);
    t.client.connect();
    expect(t.client.send({ type: "connect_request", target_id: "123456789", view_only: false })).toBe(false);
    t.last().open();
    expect(t.client.send({ type: "connect_request", target_id: "123456789", view_only: true })).toBe(true);
    expect(t.last().sent.map((frame) => JSON.parse(frame))).toEqual([
      { type: "connect_request", target_id: "123456789", view_only: true },
    ]);
  });

  it("returns false after the socket closed", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.last().drop();
    expect(t.client.send({ type: "ping", timestamp_ms: 1 })).toBe(false);
  });
});

describe("SignalingClient heartbeat", () => {
  it("sends the first ping 20 seconds after open and the next 20 seconds later, with wall-clock time", () => {
    const t = setup();
    t.client.connect();
    const socket = t.last();
    vi.advanceTimersByTime(OPEN_DEADLINE_MS - 500);
    socket.open();
    const openedAt = Date.now();
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS - 1);
    expect(socket.sent).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    const pings = socket.sent.map((frame) => JSON.parse(frame) as { type: string; timestamp_ms: number });
    expect(pings.map((p) => p.type)).toEqual(["ping", "ping"]);
    expect(pings[0].timestamp_ms).toBe(openedAt + HEARTBEAT_INTERVAL_MS);
    expect(pings[1].timestamp_ms - pings[0].timestamp_ms).toBe(HEARTBEAT_INTERVAL_MS);
    expect(Number.isInteger(pings[0].timestamp_ms)).toBe(true);
  });

  it("stops pinging when the socket closes", () => {
    const t = setup();
    t.client.connect();
    const socket = t.last();
    socket.open();
    socket.drop();
    t.client.disconnect();
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS * 3);
    expect(socket.sent).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a socket that opens again runs a single heartbeat", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.client.connect();
    const second = t.last();
    second.open();
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    expect(second.sent).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(1);
  });
});

const DESK = "123456789";
const TOKEN = "0123456789abcdef0123456789abcdef";
const registered = (id: string, token?: string) =>
  JSON.stringify({ type: "registered", device_id: id, ...(token ? { resume_token: token } : {}) });
const sentTypes = (socket: FakeSocket) => socket.sent.map((frame) => (JSON.parse(frame) as { type: string }).type);
const sentFrames = (socket: FakeSocket) => socket.sent.map((frame) => JSON.parse(frame) as Record<string, unknown>);
const disconnectMessage = (sid: string) => ({
  type: "disconnect" as const,
  session_id: sid,
  reason: "User disconnected",
});

/** Connected to a server that offered to resume the desk. */
function registeredSetup() {
  const t = setup();
  t.client.connect();
  t.last().open();
  t.last().receive(registered(DESK, TOKEN));
  return t;
}

describe("SignalingClient over a link that dies without closing", () => {
  it.each([
    ["outside a session", null, RECONNECT_DELAY_MS],
    ["during a session", "s-1", SESSION_RECONNECT_DELAY_MS],
  ])("gives up a socket that does not open in time %s and tries again", (_name, session, delay) => {
    const t = setup();
    t.client.setSession(session);
    t.client.connect();
    vi.advanceTimersByTime(OPEN_DEADLINE_MS - 1);
    expect(t.sockets[0].closeCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(t.sockets[0].closeCalls).toBe(1);
    expect(t.statuses).toEqual(["connecting", "disconnected"]);
    expect(t.errors).toEqual(["Could not reach signaling server at " + URL_A]);
    vi.advanceTimersByTime(delay - 1);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(t.sockets).toHaveLength(2);
    t.last().open();
    vi.advanceTimersByTime(OPEN_DEADLINE_MS * 3);
    expect(t.sockets).toHaveLength(2);
  });

  it("gives up a socket whose ping goes unanswered, opens a new one at once and resumes the desk there", () => {
    const t = registeredSetup();
    t.client.setSession("s-1");
    const dead = t.last();
    vi.advanceTimersByTime(SESSION_HEARTBEAT_INTERVAL_MS);
    expect(sentTypes(dead)).toEqual(["ping"]);
    vi.advanceTimersByTime(PONG_DEADLINE_MS - 1);
    expect(t.sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(dead.closeCodes).toEqual([CLOSE_RESUME_LATER]);
    expect(t.sockets).toHaveLength(2);
    expect(t.statuses.slice(-2)).toEqual(["disconnected", "connecting"]);

    t.last().open();
    expect(sentFrames(t.last())).toEqual([{ type: "resume", device_id: DESK, resume_token: TOKEN, session_id: "s-1" }]);
    // The new socket's own Desk ID is never shown; the answer to the resume is.
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(registered(DESK, TOKEN));
    expect(
      t.messages.filter((m) => m.type === "registered").map((m) => m.type === "registered" && m.device_id),
    ).toEqual([DESK, DESK]);
  });

  it("keeps a socket whose server answers every ping in time", () => {
    const t = registeredSetup();
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    for (let i = 0; i < 5; i += 1) {
      // Each answer comes just before its deadline.
      vi.advanceTimersByTime(PONG_DEADLINE_MS - 1);
      t.last().receive('{"type":"pong","timestamp_ms":1}');
      vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS - PONG_DEADLINE_MS + 1);
    }
    expect(sentTypes(t.last())).toEqual(["ping", "ping", "ping", "ping", "ping", "ping"]);
    expect(t.sockets).toHaveLength(1);
    expect(t.messages.map((m) => m.type)).toEqual(["registered"]);
  });

  it("does not hold a server that never offered to resume to the answer deadline", () => {
    const t = setup();
    t.client.connect();
    t.last().open();
    t.last().receive(registered(DESK));
    vi.advanceTimersByTime((HEARTBEAT_INTERVAL_MS + PONG_DEADLINE_MS) * 3);
    expect(t.sockets).toHaveLength(1);
    expect(t.client.send(disconnectMessage("s-1"))).toBe(true);
    t.last().drop();
    expect(t.client.send(disconnectMessage("s-1"))).toBe(false);
  });

  it.each([
    ["the network changes", (t: ReturnType<typeof setup>) => t.network.change?.()],
    ["the caller probes", (t: ReturnType<typeof setup>) => t.client.probe()],
  ])("pings at once when %s, and a second trigger waits for the same answer", (_name, trigger) => {
    const t = registeredSetup();
    trigger(t);
    trigger(t);
    expect(sentTypes(t.last())).toEqual(["ping"]);
    vi.advanceTimersByTime(PONG_DEADLINE_MS);
    expect(t.sockets).toHaveLength(2);
  });

  it("a probe while waiting to reconnect tries at once", () => {
    const t = registeredSetup();
    t.last().drop();
    expect(t.sockets).toHaveLength(1);
    t.client.probe();
    expect(t.sockets).toHaveLength(2);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    expect(t.sockets).toHaveLength(2);
  });

  it("pings every 2 seconds while a session runs and every 20 seconds outside one", () => {
    const t = registeredSetup();
    const socket = t.last();
    const answer = () => socket.receive('{"type":"pong"}');
    t.client.setSession("s-1");
    for (let i = 0; i < 3; i += 1) {
      vi.advanceTimersByTime(SESSION_HEARTBEAT_INTERVAL_MS);
      answer();
    }
    expect(sentTypes(socket)).toEqual(["ping", "ping", "ping"]);
    t.client.setSession(null);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS - 1);
    expect(socket.sent).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(socket.sent).toHaveLength(4);
  });
});

describe("SignalingClient resume", () => {
  it.each([
    ["read up to the ping", 2, ["maybe lost", "disconnect", "while resuming"]],
    ["read everything", 3, ["disconnect", "while resuming"]],
  ])("after a resume sends again what the server says it never %s, then what waited", (_name, received, expected) => {
    const t = registeredSetup();
    const first = t.last();
    t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "confirmed" });
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    first.receive('{"type":"pong"}');
    t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "maybe lost" });
    first.drop();
    expect(t.client.send(disconnectMessage("s-1"))).toBe(true);
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    const second = t.last();
    second.open();
    expect(t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "while resuming" })).toBe(true);
    expect(sentTypes(second)).toEqual(["resume"]);
    second.receive(registered("555555555", "f".repeat(32)));
    second.receive(JSON.stringify({ type: "registered", device_id: DESK, resume_token: TOKEN, received }));
    const resent = sentFrames(second)
      .slice(1)
      .map((m) => (m.type === "disconnect" ? "disconnect" : m.sdp));
    expect(resent).toEqual(expected);
  });

  it("sends only the latest offer again, with the candidates after it and everything else", () => {
    const t = registeredSetup();
    t.last().drop();
    const offer = (sdp: string) => ({ type: "sdp_offer" as const, session_id: "s-1", sdp });
    const candidate = (c: string) => ({
      type: "ice_candidate" as const,
      session_id: "s-1",
      candidate: c,
      sdp_mid: "0",
      sdp_mline_index: 0,
    });
    for (const m of [offer("1"), candidate("a"), disconnectMessage("s-0"), offer("2"), candidate("b")]) {
      t.client.send(m);
    }
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(JSON.stringify({ type: "registered", device_id: DESK, resume_token: TOKEN, received: 0 }));
    expect(sentFrames(t.last()).slice(1)).toEqual([disconnectMessage("s-0"), offer("2"), candidate("b")]);
  });

  it("a resume answered with no count sends again only what waited", () => {
    const t = registeredSetup();
    t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "maybe lost" });
    t.last().drop();
    t.client.send(disconnectMessage("s-1"));
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(registered(DESK, TOKEN));
    expect(sentTypes(t.last())).toEqual(["resume", "disconnect"]);
  });

  it("counts what it sends after a resume from the server's count, for the next one", () => {
    const t = registeredSetup();
    t.last().drop();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(JSON.stringify({ type: "registered", device_id: DESK, resume_token: TOKEN, received: 7 }));
    t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "8th" });
    t.client.send({ type: "sdp_answer", session_id: "s-1", sdp: "9th" });
    t.last().drop();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(JSON.stringify({ type: "registered", device_id: DESK, resume_token: TOKEN, received: 8 }));
    expect(sentFrames(t.last()).slice(1)).toEqual([{ type: "sdp_answer", session_id: "s-1", sdp: "9th" }]);
  });

  it("a resume left unanswered is given up like a ping, and what waited is kept for the next", () => {
    const t = registeredSetup();
    t.last().drop();
    t.client.send(disconnectMessage("s-1"));
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    vi.advanceTimersByTime(PONG_DEADLINE_MS);
    expect(t.sockets).toHaveLength(3);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(JSON.stringify({ type: "registered", device_id: DESK, resume_token: TOKEN, received: 0 }));
    expect(sentTypes(t.last())).toEqual(["resume", "disconnect"]);
  });

  it("a refused resume drops what waited and shows the new Desk ID", () => {
    const t = registeredSetup();
    t.last().drop();
    t.client.send(disconnectMessage("s-1"));
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    t.last().receive(registered("555555555", "f".repeat(32)));
    t.last().receive(registered("555555555", "f".repeat(32)));
    expect(sentTypes(t.last())).toEqual(["resume"]);
    expect(t.messages.at(-1)).toEqual({ type: "registered", device_id: "555555555", resume_token: "f".repeat(32) });
    // The next loss resumes the new desk.
    t.last().drop();
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    t.last().open();
    expect(sentFrames(t.last())).toEqual([{ type: "resume", device_id: "555555555", resume_token: "f".repeat(32) }]);
  });

  it.each([
    ["connect to another address", (t: ReturnType<typeof setup>) => t.client.connect(URL_B)],
    ["disconnect, then connect", (t: ReturnType<typeof setup>) => (t.client.disconnect(), t.client.connect())],
  ])("starts afresh after %s", (_name, action) => {
    const t = registeredSetup();
    action(t);
    t.last().open();
    expect(t.last().sent).toEqual([]);
    expect(t.client.send(disconnectMessage("s-1"))).toBe(true);
    t.last().drop();
    expect(t.client.send(disconnectMessage("s-1"))).toBe(false);
  });
});

describe("SignalingClient while the network stays away", () => {
  /** In a session, its socket's ping unanswered, and the socket made at once never opened. */
  function outageSetup() {
    const t = registeredSetup();
    t.client.setSession("s-1");
    vi.advanceTimersByTime(SESSION_HEARTBEAT_INTERVAL_MS + PONG_DEADLINE_MS);
    expect(t.sockets).toHaveLength(2);
    vi.advanceTimersByTime(OPEN_DEADLINE_MS);
    return t;
  }
  const tryEvery = SESSION_RECONNECT_DELAY_MS + OPEN_DEADLINE_MS;

  it("tries quickly a few times, then slowly, so a two-minute outage leaves few failed sockets", () => {
    const t = outageSetup();
    // The socket made at the give-up was the first quick try.
    vi.advanceTimersByTime(tryEvery * (QUICK_TRIES - 1));
    expect(t.sockets).toHaveLength(1 + QUICK_TRIES);
    vi.advanceTimersByTime(QUIET_RETRY_MS - 1);
    expect(t.sockets).toHaveLength(1 + QUICK_TRIES);
    vi.advanceTimersByTime(1);
    expect(t.sockets).toHaveLength(2 + QUICK_TRIES);
    vi.advanceTimersByTime(120_000 - tryEvery * QUICK_TRIES - QUIET_RETRY_MS);
    expect(t.sockets.length).toBeLessThanOrEqual(1 + QUICK_TRIES + Math.ceil(120_000 / QUIET_RETRY_MS));
    // Once one opens, the next outage starts with quick tries again.
    t.client.probe();
    t.last().open();
    t.last().drop();
    vi.advanceTimersByTime(SESSION_RECONNECT_DELAY_MS);
    expect(t.last().readyState).toBe(0);
    const before = t.sockets.length;
    vi.advanceTimersByTime(tryEvery);
    expect(t.sockets).toHaveLength(before + 1);
  });

  it.each([
    ["the network changes", (t: ReturnType<typeof outageSetup>) => t.network.change?.()],
    ["the caller probes (the media path moved)", (t: ReturnType<typeof outageSetup>) => t.client.probe()],
  ])("tries at once in the slow phase when %s, and the socket then made resumes the desk", (_name, trigger) => {
    const t = outageSetup();
    vi.advanceTimersByTime(tryEvery * QUICK_TRIES);
    const before = t.sockets.length;
    trigger(t);
    expect(t.sockets).toHaveLength(before + 1);
    t.last().open();
    expect(sentFrames(t.last())).toEqual([{ type: "resume", device_id: DESK, resume_token: TOKEN, session_id: "s-1" }]);
  });

  it("a sign of the network replaces a socket whose first attempt is lost, not a fresh one", () => {
    const t = outageSetup();
    vi.advanceTimersByTime(SESSION_RECONNECT_DELAY_MS);
    expect(t.sockets).toHaveLength(3);
    t.client.probe();
    expect(t.sockets).toHaveLength(3);
    vi.advanceTimersByTime(STALE_CONNECT_MS);
    t.client.probe();
    expect(t.sockets).toHaveLength(4);
    expect(t.sockets[2].closeCalls).toBe(1);
  });

  it("sockets refused outright keep the tries quick: a server restarting answers", () => {
    const t = setup();
    t.client.setSession("s-1");
    t.client.connect();
    for (let i = 1; i <= QUICK_TRIES * 2; i += 1) {
      expect(t.sockets).toHaveLength(i);
      t.last().drop();
      vi.advanceTimersByTime(SESSION_RECONNECT_DELAY_MS);
    }
    expect(t.sockets).toHaveLength(QUICK_TRIES * 2 + 1);
  });
});
