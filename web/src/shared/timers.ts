// The page's timers behind one interface, so every owner of a timer can be
// driven by a fake clock in tests.

export type TimerHandle = ReturnType<typeof setTimeout>;

export interface TimerApi {
  setTimeout(callback: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  setInterval(callback: () => void, ms: number): TimerHandle;
  clearInterval(handle: TimerHandle): void;
}

/** The one-shot half, for owners that never repeat. */
export type TimeoutApi = Pick<TimerApi, "setTimeout" | "clearTimeout">;

export const PAGE_TIMERS: TimerApi = Object.freeze({
  setTimeout: (callback: () => void, ms: number) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle: TimerHandle) => globalThis.clearTimeout(handle),
  setInterval: (callback: () => void, ms: number) => globalThis.setInterval(callback, ms),
  clearInterval: (handle: TimerHandle) => globalThis.clearInterval(handle),
});

export interface UnclampedTimeouts {
  setTimeout(callback: () => void, ms: number): object;
  clearTimeout(handle: object): void;
}

interface PendingTimeout {
  callback: () => void;
  ms: number;
  cancelled: boolean;
  timer: TimerHandle | null;
}

/**
 * One-shot timeouts that keep their milliseconds. A browser stretches a
 * timeout set from within a chain of five or more timer callbacks to at
 * least 4 ms, and a loop that sleeps a millisecond at a time is such a chain
 * (measured in a worker: 4.2 ms a wake). Each of these is set from a message
 * task of its own, where that chain starts again (1.2 ms a wake).
 */
export function unclampedTimeouts(): UnclampedTimeouts {
  const { port1, port2 } = new MessageChannel();
  const waiting: PendingTimeout[] = [];
  port1.onmessage = () => {
    const next = waiting.shift();
    if (next && !next.cancelled) next.timer = globalThis.setTimeout(next.callback, next.ms);
  };
  return {
    setTimeout(callback, ms) {
      const pending: PendingTimeout = { callback, ms, cancelled: false, timer: null };
      waiting.push(pending);
      port2.postMessage(null);
      return pending;
    },
    clearTimeout(handle) {
      const pending = handle as PendingTimeout;
      pending.cancelled = true;
      if (pending.timer !== null) globalThis.clearTimeout(pending.timer);
    },
  };
}
