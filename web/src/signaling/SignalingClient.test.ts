import { HEARTBEAT_INTERVAL_MS, RECONNECT_DELAY_MS, SignalingClient, type WebSocketLike } from "./SignalingClient";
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

  constructor(readonly url: string) {}

  send(data: string): void {
    this.sent.push(data);
  }
  close(): void {
    this.closeCalls += 1;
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
    },
  );
  const last = () => sockets[sockets.length - 1];
  return { client, sockets, statuses, messages, errors, last };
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
    vi.advanceTimersByTime(5_000);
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
