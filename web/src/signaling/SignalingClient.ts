// The page's one WebSocket to the signaling server: opens it, decodes incoming
// frames, sends messages as JSON, pings while open and reopens after a drop.
// It knows nothing of what the messages mean apart from the heartbeat and
// the resume that carries the Desk ID over to a new socket.
//
// A socket can die without closing (the network changed under it), so a ping
// wants an answer within PONG_DEADLINE_MS; without one the socket is given up
// and a new one opened at once. The server keeps a desk whose socket dropped
// for a while, holding what is sent to it; the new socket asks for it back
// with `resume`, and the server's answer says how many of this side's
// frames it read, so exactly the rest is sent again.
//
// Sockets that never open are counted by the browser: once they outnumber
// the opened ones many times over within a few minutes, it holds every new
// socket back for one to five seconds before it even connects (Chromium's
// per-renderer WebSocket throttle), so after a long outage tried every few
// seconds the socket made when the network is back would miss its own
// deadline, and the next one too. So an outage gets a few quick tries,
// then one every QUIET_RETRY_MS; a sign that the network is back (the
// browser's network events, the peer connection's path moving) tries at
// once.

import {
  decodeSignalingFrame,
  MALFORMED_PAYLOAD_TEXT,
  type IncomingSignalingMessage,
  type OutgoingSignalingMessage,
} from "./protocol";
import { PAGE_TIMERS, type TimerApi, type TimerHandle } from "../shared/timers";
import type { SignalingStatus } from "../shared/types";
import { failureText } from "../shared/values";

export const HEARTBEAT_INTERVAL_MS = 20_000;
/** While a session runs, a dead link must be seen within PONG_DEADLINE_MS + this. */
export const SESSION_HEARTBEAT_INTERVAL_MS = 2_000;
export const PONG_DEADLINE_MS = 3_000;
export const RECONNECT_DELAY_MS = 3_000;
/** While a session waits for the link, every moment without it counts. */
export const SESSION_RECONNECT_DELAY_MS = 500;
/**
 * A socket that has not opened within this is given up: a connection
 * attempt made while the network was gone would otherwise wait out the
 * system's own back-off (a minute and more) after the network is back.
 */
export const OPEN_DEADLINE_MS = 2_500;
/** Sockets in a row given up unopened before the tries slow down. */
export const QUICK_TRIES = 5;
/**
 * The wait between tries once they slowed down. A two-minute outage then
 * leaves about ten failed sockets, where the browser's hold on new ones is
 * still a few milliseconds.
 */
export const QUIET_RETRY_MS = 20_000;
/** A socket still connecting after this lost its first attempt; a sign the network is back replaces it. */
export const STALE_CONNECT_MS = 1_000;
/** Messages kept for sending again after a resume; older ones are dropped. */
export const MAX_UNCONFIRMED = 256;
/** The close code that tells the server this side will be back. */
export const CLOSE_RESUME_LATER = 4001;
export const OPEN_FAILED_TEXT = "Failed to open WebSocket.";
export const UNREACHABLE_PREFIX = "Could not reach signaling server at ";

const WS_CONNECTING = 0;
const WS_OPEN = 1;

/** The part of a browser WebSocket the client uses. */
export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number): void;
}

export type WebSocketFactory = (url: string) => WebSocketLike;

/** Subscribes to the platform's news of network changes; returns the unsubscribe. */
export type NetworkWatcher = (onChange: () => void) => () => void;

export interface SignalingCallbacks {
  onStatusChange(status: SignalingStatus): void;
  onMessage(message: IncomingSignalingMessage): void;
  onError?(text: string): void;
}

export interface SignalingClientDeps {
  createWebSocket?: WebSocketFactory;
  timers?: TimerApi;
  /** Wall clock in milliseconds since the epoch, for the heartbeat. */
  now?: () => number;
  watchNetwork?: NetworkWatcher;
}

/** What the controller needs of a signaling client; tests hand in fakes. */
export interface SignalingLink {
  connect(url?: string): void;
  send(message: OutgoingSignalingMessage): boolean;
  disconnect(): void;
  /** Checks the link at once (the peer connection faltered, say). */
  probe(): void;
  /** The session this side holds (null: none): a resume names it, and the heartbeat quickens. */
  setSession(sessionId: string | null): void;
}

const browserWebSocket: WebSocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike;

interface ConnectionInfo extends EventTarget {
  readonly type?: string;
}

/** `online`, `offline` and, where the platform has it, a change of `navigator.connection`. */
export const browserNetworkWatcher: NetworkWatcher = (onChange) => {
  const target: EventTarget | undefined = typeof window === "undefined" ? undefined : window;
  const connection =
    typeof navigator === "undefined"
      ? undefined
      : (navigator as Navigator & { connection?: ConnectionInfo }).connection;
  target?.addEventListener("online", onChange);
  target?.addEventListener("offline", onChange);
  connection?.addEventListener?.("change", onChange);
  return () => {
    target?.removeEventListener("online", onChange);
    target?.removeEventListener("offline", onChange);
    connection?.removeEventListener?.("change", onChange);
  };
};

function frameText(data: unknown): string {
  if (typeof data === "string") return data;
  if (data instanceof ArrayBuffer) return new TextDecoder().decode(data);
  return String(data);
}

/** The close code of a server that is going away (RFC 6455). */
const GOING_AWAY = 1001;

function closeCode(event: unknown): number | undefined {
  if (typeof event !== "object" || event === null) return undefined;
  const code = (event as { code?: unknown }).code;
  return typeof code === "number" ? code : undefined;
}

/**
 * A newer offer replaces an older one and the candidates that came with it:
 * the answer its sender waits for is to the latest.
 */
function withoutSuperseded(messages: OutgoingSignalingMessage[]): OutgoingSignalingMessage[] {
  const lastOffer = messages.map((m) => m.type).lastIndexOf("sdp_offer");
  return messages.filter((m, i) => i >= lastOffer || (m.type !== "sdp_offer" && m.type !== "ice_candidate"));
}

interface ResumeState {
  deviceId: string;
  token: string;
}

export class SignalingClient implements SignalingLink {
  private ws: WebSocketLike | null = null;
  private url: string;
  private readonly callbacks: SignalingCallbacks;
  private heartbeatTimer: TimerHandle | null = null;
  private reconnectTimer: TimerHandle | null = null;
  private pongTimer: TimerHandle | null = null;
  private manuallyClosed = false;
  private lastGoingAway = Number.NEGATIVE_INFINITY;
  private readonly createWebSocket: WebSocketFactory;
  private readonly timers: TimerApi;
  private readonly now: () => number;
  /** From the last `registered` of a server that can resume; null: a new socket starts afresh. */
  private resume: ResumeState | null = null;
  /** A `resume` went out on this socket and its answer has not come. */
  private resumePending = false;
  /** The socket's own `registered` comes before the answer to its `resume`: it is not shown. */
  private swallowRegistered = false;
  private sessionId: string | null = null;
  /** Frames sent for this desk over all its sockets, resumes not counted (the server counts the same way). */
  private sentCount = 0;
  /** Messages sent that the server may not have read, with their place in `sentCount`. */
  private unconfirmed: { seq: number; message: OutgoingSignalingMessage }[] = [];
  /** Messages given while the link was down, for after the resume. */
  private waiting: OutgoingSignalingMessage[] = [];
  /** The place of the ping whose answer is awaited: every frame up to it has been read. */
  private pingSeq: number | null = null;
  private openTimer: TimerHandle | null = null;
  /**
   * Sockets in a row given up unopened at their deadline: the network is
   * silent. One refused at once is not counted: something answered (a
   * server restarting), and the next try may well find it back.
   */
  private failedOpens = 0;
  private lastSocketAt = Number.NEGATIVE_INFINITY;

  constructor(url: string, callbacks: SignalingCallbacks, deps: SignalingClientDeps = {}) {
    this.url = url;
    this.callbacks = callbacks;
    this.createWebSocket = deps.createWebSocket ?? browserWebSocket;
    this.timers = deps.timers ?? PAGE_TIMERS;
    this.now = deps.now ?? Date.now;
    // One client lives as long as the page, so it never stops watching.
    (deps.watchNetwork ?? browserNetworkWatcher)(() => this.onNetworkChange());
  }

  connect(url?: string): void {
    if (url !== undefined && url !== this.url) {
      // Another server knows nothing of this desk.
      this.url = url;
      this.forgetResume();
      this.failedOpens = 0;
    }
    this.manuallyClosed = false;
    // A pending automatic retry would otherwise discard this newer socket.
    this.cancelReconnect();
    this.cleanupSocket();
    this.callbacks.onStatusChange("connecting");
    this.lastSocketAt = this.now();

    let ws: WebSocketLike;
    try {
      ws = this.createWebSocket(this.url);
    } catch (error) {
      // An address the platform refuses outright will not get better by
      // retrying, so nothing is armed until the user reconnects.
      this.callbacks.onStatusChange("disconnected");
      this.callbacks.onError?.(failureText(error) ?? OPEN_FAILED_TEXT);
      return;
    }
    this.ws = ws;
    this.openTimer = this.timers.setTimeout(() => {
      this.openTimer = null;
      this.failedOpens += 1;
      this.cleanupSocket();
      this.callbacks.onError?.(UNREACHABLE_PREFIX + this.url);
      this.callbacks.onStatusChange("disconnected");
      if (!this.manuallyClosed) this.scheduleReconnect();
    }, OPEN_DEADLINE_MS);
    ws.onopen = () => {
      this.failedOpens = 0;
      this.stopOpenTimer();
      this.callbacks.onStatusChange("connected");
      this.startHeartbeat();
      this.sendResume();
    };
    ws.onmessage = (event) => this.handleFrame(event.data);
    ws.onerror = () => {
      this.callbacks.onError?.(UNREACHABLE_PREFIX + this.url);
    };
    ws.onclose = (event) => {
      this.stopOpenTimer();
      this.stopHeartbeat();
      this.callbacks.onStatusChange("disconnected");
      if (this.manuallyClosed) return;
      // A server going away (a restart, or one of several behind a proxy)
      // means another can take us now. At most once per reconnection delay,
      // so a server that keeps saying so cannot start a loop.
      if (closeCode(event) === GOING_AWAY && this.now() - this.lastGoingAway >= RECONNECT_DELAY_MS) {
        this.lastGoingAway = this.now();
        this.connect();
        return;
      }
      this.scheduleReconnect();
    };
  }

  /**
   * Never queues on a link that was never registered: such a message is lost.
   * Once the server can resume this desk, a message sent while the link is
   * down waits for the resume.
   */
  send(message: OutgoingSignalingMessage): boolean {
    const ws = this.ws;
    if (ws === null || ws.readyState !== WS_OPEN || this.resumePending) {
      if (this.resume === null || this.manuallyClosed) return false;
      if (this.waiting.length < MAX_UNCONFIRMED) this.waiting.push(message);
      return true;
    }
    this.transmit(ws, message);
    return true;
  }

  private transmit(ws: WebSocketLike, message: OutgoingSignalingMessage): void {
    ws.send(JSON.stringify(message));
    this.sentCount += 1;
    if (this.resume === null || message.type === "ping") return;
    this.unconfirmed.push({ seq: this.sentCount, message });
    if (this.unconfirmed.length > MAX_UNCONFIRMED) this.unconfirmed.shift();
  }

  disconnect(): void {
    this.manuallyClosed = true;
    this.forgetResume();
    this.cancelReconnect();
    this.cleanupSocket();
    this.callbacks.onStatusChange("disconnected");
  }

  probe(): void {
    const ws = this.ws;
    if (ws === null || ws.readyState !== WS_OPEN) {
      // Down and waiting: try now rather than at the end of the wait. A
      // socket whose first attempt went while the network was away would
      // wait for the system's next one: a new one goes now.
      const stale =
        ws !== null && ws.readyState === WS_CONNECTING && this.now() - this.lastSocketAt >= STALE_CONNECT_MS;
      if (this.reconnectTimer !== null || stale) this.connect();
      return;
    }
    this.sendPing();
  }

  setSession(sessionId: string | null): void {
    const quicken = (sessionId === null) !== (this.sessionId === null);
    this.sessionId = sessionId;
    if (quicken && this.heartbeatTimer !== null) this.startHeartbeat();
  }

  private onNetworkChange(): void {
    if (!this.manuallyClosed) this.probe();
  }

  private handleFrame(data: unknown): void {
    const decoded = decodeSignalingFrame(frameText(data));
    if (decoded.kind === "malformed") {
      this.callbacks.onError?.(MALFORMED_PAYLOAD_TEXT);
      return;
    }
    if (decoded.kind !== "message") return;
    // Any frame proves the link alive for now; a pong also confirms what was sent before its ping.
    const message = decoded.message;
    if (message.type === "pong") {
      this.onPong();
      return;
    }
    if (message.type === "registered") {
      if (this.swallowRegistered) {
        this.swallowRegistered = false;
        return;
      }
      this.onRegistered(message);
    }
    this.callbacks.onMessage(message);
  }

  private onRegistered(message: { device_id: string; resume_token?: string; received?: number }): void {
    const resumed = this.resumePending && this.resume !== null && this.resume.deviceId === message.device_id;
    this.resumePending = false;
    this.stopPongWait();
    // What the server read of ours is confirmed; the rest goes again, then what waited.
    const read = message.received;
    const again = resumed && read !== undefined ? this.unconfirmed.filter((entry) => entry.seq > read) : [];
    const waiting = resumed ? this.waiting : [];
    this.sentCount = resumed && read !== undefined ? read : 0;
    this.unconfirmed = [];
    this.waiting = [];
    this.resume =
      message.resume_token === undefined ? null : { deviceId: message.device_id, token: message.resume_token };
    for (const next of withoutSuperseded([...again.map((entry) => entry.message), ...waiting])) this.send(next);
  }

  private sendResume(): void {
    if (this.resume === null) return;
    const message: OutgoingSignalingMessage = {
      type: "resume",
      device_id: this.resume.deviceId,
      resume_token: this.resume.token,
      ...(this.sessionId === null ? {} : { session_id: this.sessionId }),
    };
    this.ws?.send(JSON.stringify(message));
    this.resumePending = true;
    this.swallowRegistered = true;
    // The answer is due as a pong would be.
    this.armPongDeadline();
  }

  private forgetResume(): void {
    this.resume = null;
    this.resumePending = false;
    this.sentCount = 0;
    this.unconfirmed = [];
    this.waiting = [];
  }

  private sendPing(): void {
    const ws = this.ws;
    if (ws === null || ws.readyState !== WS_OPEN || this.pongTimer !== null) return;
    this.transmit(ws, { type: "ping", timestamp_ms: Math.floor(this.now()) });
    // A server that never said it can resume may not answer pings either.
    if (this.resume === null) return;
    this.pingSeq = this.sentCount;
    this.armPongDeadline();
  }

  private armPongDeadline(): void {
    this.stopPongWait();
    this.pongTimer = this.timers.setTimeout(() => {
      this.pongTimer = null;
      this.giveUpSocket();
    }, PONG_DEADLINE_MS);
  }

  private onPong(): void {
    const read = this.pingSeq;
    if (this.resumePending) return;
    this.stopPongWait();
    if (read !== null) this.unconfirmed = this.unconfirmed.filter((entry) => entry.seq > read);
  }

  private stopPongWait(): void {
    this.pingSeq = null;
    if (this.pongTimer === null) return;
    this.timers.clearTimeout(this.pongTimer);
    this.pongTimer = null;
  }

  private stopOpenTimer(): void {
    if (this.openTimer === null) return;
    this.timers.clearTimeout(this.openTimer);
    this.openTimer = null;
  }

  /** The socket looks open but the server no longer answers: a new one, at once. */
  private giveUpSocket(): void {
    this.cleanupSocket(CLOSE_RESUME_LATER);
    this.callbacks.onStatusChange("disconnected");
    if (!this.manuallyClosed) this.connect();
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    const interval = this.sessionId === null ? HEARTBEAT_INTERVAL_MS : SESSION_HEARTBEAT_INTERVAL_MS;
    this.heartbeatTimer = this.timers.setInterval(() => this.sendPing(), interval);
  }

  private stopHeartbeat(): void {
    this.stopPongWait();
    if (this.heartbeatTimer === null) return;
    this.timers.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = this.timers.setTimeout(
      () => {
        this.reconnectTimer = null;
        if (!this.manuallyClosed) this.connect();
      },
      this.failedOpens >= QUICK_TRIES
        ? QUIET_RETRY_MS
        : this.sessionId === null
          ? RECONNECT_DELAY_MS
          : SESSION_RECONNECT_DELAY_MS,
    );
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer === null) return;
    this.timers.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  /**
   * Handlers come off before the close, so a discarded socket can never
   * report a status, show an error or arm a reconnection.
   */
  private cleanupSocket(closeCode?: number): void {
    this.stopOpenTimer();
    this.stopHeartbeat();
    this.swallowRegistered = false;
    this.resumePending = false;
    const ws = this.ws;
    if (ws === null) return;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onerror = null;
    ws.onclose = null;
    if (ws.readyState === WS_OPEN || ws.readyState === WS_CONNECTING) {
      try {
        if (closeCode === undefined) ws.close();
        else ws.close(closeCode);
      } catch {
        // A socket that refuses to close is being forgotten anyway.
      }
    }
    this.ws = null;
  }
}
