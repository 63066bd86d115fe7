// @ts-check
// The host's test window for keyboard journeys: a small X client (built with
// the native tests) that holds the keyboard focus and prints what each
// KeyPress types, read through an input context as an application reads it.
// Also sets the X server's keyboard layout, as a host user would.
import path from "node:path";
import { execFile } from "node:child_process";
import { buildDir, exists, which } from "./paths.mjs";
import { startChild } from "./process.mjs";
import { waitUntil } from "./wait.mjs";

export const keyReaderBinary = path.join(buildDir, "native", "input", "mirrant_x_key_reader_window");

/**
 * @typedef {object} KeyReader
 * @property {() => string} typed  everything typed into the window so far
 * @property {(text: string, timeoutMs?: number) => Promise<string>} waitForTyped  waits until as much as `text` has arrived (or the time is up) and returns what did
 * @property {() => void} clear  forgets what was typed so far
 * @property {() => Promise<void>} stop
 */

/**
 * @param {string} display
 * @param {string} layout e.g. "de"
 */
export function setKeyboardLayout(display, layout) {
  const bin = which("setxkbmap");
  if (!bin) return Promise.reject(new Error("setxkbmap not found on PATH (apt-get install x11-xkb-utils)"));
  return new Promise((resolve, reject) => {
    execFile(bin, ["-display", display, layout], { timeout: 15_000 }, (err, _stdout, stderr) => {
      if (err) reject(new Error(`setxkbmap ${layout} failed: ${err.message} ${stderr}`));
      else resolve(undefined);
    });
  });
}

/**
 * @param {string} display
 * @returns {Promise<KeyReader>}
 */
export async function startKeyReader(display) {
  if (!exists(keyReaderBinary)) throw new Error(`${keyReaderBinary} is missing: build the native tests first`);
  const child = startChild("key reader", keyReaderBinary, [], { env: { ...process.env, DISPLAY: display } });
  await waitUntil(
    () => child.output(),
    (out) => /^ready$/m.test(out) || child.proc.exitCode !== null,
    { timeoutMs: 15_000, what: "the key reader window" },
  );
  if (child.proc.exitCode !== null) throw new Error(`the key reader window exited: ${child.output()}`);
  let skipped = 0;
  const all = () =>
    child
      .output()
      .split("\n")
      .filter((line) => line.startsWith('"'))
      .map((line) => /** @type {string} */ (JSON.parse(line)))
      .join("");
  const typed = () => all().slice(skipped);
  return {
    typed,
    clear() {
      skipped = all().length;
    },
    async waitForTyped(text, timeoutMs = 15_000) {
      return waitUntil(typed, (got) => got.length >= text.length, {
        timeoutMs,
        intervalMs: 50,
        what: `the key reader to read ${JSON.stringify(text)}`,
      }).catch(() => typed());
    },
    stop: () => child.stop(),
  };
}
