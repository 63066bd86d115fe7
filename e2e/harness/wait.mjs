// @ts-check
// Waiting for a condition with a deadline (no timed assertions: the timeout
// only bounds how long we wait for something to appear).

/**
 * Calls `read` until `accept` holds for its value; returns that value.
 * Throws with the last value seen when the timeout passes.
 * @template T
 * @param {() => Promise<T> | T} read
 * @param {(value: T) => boolean} accept
 * @param {{ timeoutMs?: number, intervalMs?: number, what?: string }} [options]
 * @returns {Promise<T>}
 */
export async function waitUntil(read, accept, options = {}) {
  const timeoutMs = options.timeoutMs ?? 15_000;
  const intervalMs = options.intervalMs ?? 50;
  const deadline = Date.now() + timeoutMs;
  /** @type {any} */
  let last;
  /** @type {any} */
  let lastError;
  for (;;) {
    try {
      last = await read();
      lastError = undefined;
      if (accept(last)) return last;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      const seen = lastError ? `error: ${lastError?.message ?? lastError}` : `last value: ${JSON.stringify(last)}`;
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${options.what ?? "condition"}; ${seen}`);
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

/** @param {number} ms */
export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}
