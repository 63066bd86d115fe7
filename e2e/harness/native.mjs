// @ts-check
// The real native host: the mirrant binary, which starts Chromium on the given
// X display and drives it over its private DevTools pipe.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { nativeBinary, exists } from "./paths.mjs";
import { chromiumPath } from "./browser.mjs";
import { startChild } from "./process.mjs";

/**
 * Flags for the native host's browser: capture the whole X screen without a
 * picker, and make WebRTC work on a loopback-only machine.
 */
export const NATIVE_BROWSER_FLAGS = [
  "--auto-select-desktop-capture-source=Entire screen",
  "--allow-loopback-in-peer-connection",
  "--autoplay-policy=no-user-gesture-required",
  "--disable-gpu",
];

/**
 * @typedef {object} NativeHost
 * @property {import("./process.mjs").Child} child
 * @property {string} dataDir
 * @property {() => Promise<void>} stop
 */

/**
 * @param {{ display: string, extraFlags?: string[], env?: NodeJS.ProcessEnv }} options
 * @returns {Promise<NativeHost>}
 */
export async function startNativeHost(options) {
  if (!exists(nativeBinary)) throw new Error(`native host not built: ${nativeBinary} (build with cmake)`);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-e2e-data-"));
  const flags = [...NATIVE_BROWSER_FLAGS, ...(options.extraFlags ?? [])].join(" ");
  const child = startChild("mirrant", nativeBinary, [], {
    cwd: dataDir,
    env: {
      ...process.env,
      DISPLAY: options.display,
      MIRRANT_BROWSER: chromiumPath(),
      MIRRANT_BROWSER_FLAGS: flags,
      MIRRANT_DATA_DIR: dataDir,
      ...(options.env ?? {}),
    },
  });
  return {
    child,
    dataDir,
    async stop() {
      // The browser is the native host's child; remember the whole tree so
      // nothing it started outlives the test, then stop the host itself.
      const tree = child.proc.pid ? descendants(child.proc.pid) : [];
      await child.stop();
      await new Promise((r) => setTimeout(r, 500));
      for (const pid of tree) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Process ids below `pid` (children, grandchildren, ...), from /proc.
 * @param {number} pid
 * @returns {number[]}
 */
export function descendants(pid) {
  /** @type {number[]} */
  const found = [];
  const visit = (/** @type {number} */ p) => {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = "";
      try {
        children = fs.readFileSync(`/proc/${p}/task/${task}/children`, "utf8");
      } catch {
        continue;
      }
      for (const c of children.split(/\s+/).filter(Boolean).map(Number)) {
        if (!found.includes(c)) {
          found.push(c);
          visit(c);
        }
      }
    }
  };
  visit(pid);
  return found;
}
