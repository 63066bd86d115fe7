// @ts-check
// Child processes started by the harness: spawned with their own handle,
// their output kept for diagnostics, and stopped by that handle only.
import { spawn } from "node:child_process";

/**
 * @typedef {object} Child
 * @property {import("node:child_process").ChildProcess} proc
 * @property {string} name
 * @property {() => string} output  everything written to stdout and stderr so far
 * @property {Promise<number | null>} exited resolves with the exit code
 * @property {() => Promise<void>} stop  SIGTERM, then SIGKILL after a grace period
 */

/**
 * @param {string} name
 * @param {string} command
 * @param {string[]} args
 * @param {import("node:child_process").SpawnOptions} [options]
 * @returns {Child}
 */
export function startChild(name, command, args, options = {}) {
  const proc = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
  let out = "";
  const keep = (/** @type {Buffer} */ chunk) => {
    out += chunk.toString();
    if (out.length > 200_000) out = out.slice(-100_000);
  };
  proc.stdout?.on("data", keep);
  proc.stderr?.on("data", keep);
  /** @type {Promise<number | null>} */
  const exited = new Promise((resolve) => {
    proc.once("exit", (code) => resolve(code));
    proc.once("error", (err) => {
      out += `\n[spawn error] ${err.message}\n`;
      resolve(-1);
    });
  });
  let stopped = false;
  return {
    proc,
    name,
    output: () => out,
    exited,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      proc.kill("SIGTERM");
      const timer = setTimeout(() => {
        if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
      }, 3000);
      await exited;
      clearTimeout(timer);
    },
  };
}

/**
 * Waits until `pattern` appears in the child's output; rejects when the child
 * exits first or the timeout passes.
 * @param {Child} child
 * @param {RegExp} pattern
 * @param {number} timeoutMs
 * @returns {Promise<RegExpMatchArray>}
 */
export function waitForOutput(child, pattern, timeoutMs) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const m = child.output().match(pattern);
      if (m) {
        cleanup();
        resolve(m);
      }
    };
    const onExit = () => {
      setTimeout(() => {
        const m = child.output().match(pattern);
        cleanup();
        if (m) resolve(m);
        else reject(new Error(`${child.name} exited before printing ${pattern}; output:\n${child.output()}`));
      }, 50);
    };
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`${child.name} did not print ${pattern} within ${timeoutMs} ms; output:\n${child.output()}`));
    }, timeoutMs);
    const cleanup = () => {
      clearTimeout(timer);
      child.proc.stdout?.off("data", check);
      child.proc.stderr?.off("data", check);
      child.proc.off("exit", onExit);
    };
    child.proc.stdout?.on("data", check);
    child.proc.stderr?.on("data", check);
    child.proc.once("exit", onExit);
    check();
  });
}

/**
 * Runs a set-up's clean-up steps last-first, each even when one before it
 * failed, and empties the list, so a second call does nothing.
 * @param {(() => Promise<void> | void)[]} stops
 */
export async function runStops(stops) {
  for (const s of stops.splice(0).reverse()) {
    try {
      await s();
    } catch {
      // keep stopping the rest
    }
  }
}
