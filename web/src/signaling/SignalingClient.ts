// The page's one WebSocket to the signaling server: opens it, decodes incoming
// frames, sends messages as JSON, pings while open and reopens after a drop.
// It knows nothing of what the messages mean apart from the heartbeat.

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
export const RECONNECT_DELAY_MS = 3_000;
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
  close(): void;
}

export type WebSocketFactory = (url: string) => WebSocketLike;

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
}

/** What the controller needs of a signaling client; tests hand in fakes. */
export interface SignalingLink {
  connect(url?: string): void;
  send(message: OutgoingSignalingMessage): boolean;
  disconnect(): void;
}

const browserWebSocket: WebSocketFactory = (url) => new WebSocket(url) as unknown as WebSocketLike;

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

export class SignalingClient implements SignalingLink {
  private ws: WebSocketLike | null = null;
  private url: string;
  private readonly callbacks: SignalingCallbacks;
  private heartbeatTimer: TimerHandle | null = null;
  private reconnectTimer: TimerHandle | null = null;
  private manuallyClosed = false;
  private lastGoingAway = Number.NEGATIVE_INFINITY;
  private readonly createWebSocket: WebSocketFactory;
  private readonly timers: TimerApi;
  private readonly now: () => number;

  constructor(url: string, callbacks: SignalingCallbacks, deps: SignalingClientDeps = {}) {
    this.url = url;
    this.callbacks = callbacks;
    this.createWebSocket = deps.createWebSocket ?? browserWebSocket;
    this.timers = deps.timers ?? PAGE_TIMERS;
    this.now = deps.now ?? Date.now;
  }

  connect(url?: string): void {
    if (url !== undefined) this.url = url;
    this.manuallyClosed = false;
    // A pending automatic retry would otherwise discard this newer socket.
    this.cancelReconnect();
    this.cleanupSocket();
    this.callbacks.onStatusChange("connecting");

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
    ws.onopen = () => {
      this.callbacks.onStatusChange("connected");
      this.startHeartbeat();
    };
    ws.onmessage = (event) => this.handleFrame(event.data);
    ws.onerror = () => {
      this.callbacks.onError?.(UNREACHABLE_PREFIX + this.url);
    };
    ws.onclose = (event) => {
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

  /** Never queues: a message sent while the link is not open is lost. */
  send(message: OutgoingSignalingMessage): boolean {
    const ws = this.ws;
    if (ws === null || ws.readyState !== WS_OPEN) return false;
    ws.send(JSON.stringify(message));
    return true;
  }

  disconnect(): void {
    this.manuallyClosed = true;
    this.cancelReconnect();
    this.cleanupSocket();
    this.callbacks.onStatusChange("disconnected");
  }

  private handleFrame(data: unknown): void {
    const decoded = decodeSignalingFrame(frameText(data));
    if (decoded.kind === "malformed") {
      this.callbacks.onError?.(MALFORMED_PAYLOAD_TEXT);
    } else if (decoded.kind === "message") {
      this.callbacks.onMessage(decoded.message);
    }
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    this.heartbeatTimer = this.timers.setInterval(() => {
      this.send({ type: "ping", timestamp_ms: Math.floor(this.now()) });
    }, HEARTBEAT_INTERVAL_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer === null) return;
    this.timers.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = null;
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = this.timers.setTimeout(() => {
      this.reconnectTimer = null;
      if (!this.manuallyClosed) this.connect();
    }, RECONNECT_DELAY_MS);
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
  private cleanupSocket(): void {
    this.stopHeartbeat();
    const ws = this.ws;
    if (ws === null) return;
    ws.onopen = null;
    ws.onmessage = null;
    ws.onerror = null;
    ws.onclose = null;
    if (ws.readyState === WS_OPEN || ws.readyState === WS_CONNECTING) {
      try {
        ws.close();
      } catch {
        // A socket that refuses to close is being forgotten anyway.
      }
    }
    this.ws = null;
  }
}
