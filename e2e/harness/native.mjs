// @ts-check
// The real native host: the mirrant binary, which starts Chromium on the given
// X display and drives it over its private DevTools pipe.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { nativeBinary, exists } from "./paths.mjs";
import { chromiumPath } from "./browser.mjs";
import { startChild } from "./process.mjs";
import { findWindows, windowGeometry, xdotool } from "./xvfb.mjs";
import { waitUntil } from "./wait.mjs";

/**
 * Flags for the native host's browser: capture the whole X screen without a
 * picker, and make WebRTC work on a loopback-only machine.
 */
const CAPTURE_SOURCE_FLAG = "--auto-select-desktop-capture-source=";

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
 * @property {() => string} browserLog  what the app's browser wrote so far (its browser.log)
 * @property {() => Promise<void>} stop
 */

/**
 * `netns` runs the host (and so its browser) inside a network namespace of
 * the test's own. `server` is the signaling address the app starts with
 * (`--server`); without it the page uses its default, ws://127.0.0.1:8787/ws.
 * `captureSource` names the screen the browser shares without a picker
 * ("Entire screen" unless given; "Screen 2" on a desk of several monitors).
 * @param {{ display: string, server?: string, extraFlags?: string[], env?: NodeJS.ProcessEnv,
 *   netns?: import("./netns.mjs").NetworkNamespace, captureSource?: string }} options
 * @returns {Promise<NativeHost>}
 */
export async function startNativeHost(options) {
  if (!exists(nativeBinary)) throw new Error(`native host not built: ${nativeBinary} (build with cmake)`);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-e2e-data-"));
  const source = options.captureSource;
  const base = NATIVE_BROWSER_FLAGS.map((flag) =>
    source && flag.startsWith(CAPTURE_SOURCE_FLAG) ? `${CAPTURE_SOURCE_FLAG}${source}` : flag,
  );
  const flags = [...base, ...(options.extraFlags ?? [])].join(" ");
  // Tests and CI run as root, where the app starts only when told that its
  // browser will have no sandbox.
  const rootArgs = process.getuid?.() === 0 ? ["--allow-root"] : [];
  const hostArgs = [...rootArgs, ...(options.server ? ["--server", options.server] : [])];
  const [command, args] = options.netns ? options.netns.wrap(nativeBinary, hostArgs) : [nativeBinary, hostArgs];
  const child = startChild("mirrant", command, args, {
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
    browserLog() {
      try {
        return fs.readFileSync(path.join(dataDir, "browser.log"), "utf8");
      } catch {
        return "";
      }
    },
    async stop() {
      // The browser is the native host's child; remember the whole tree so
      // nothing it started outlives the test, then stop the host itself.
      await stopTree(child, 500);
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Stops `child` and, `graceMs` later, kills what it started and left behind
 * (the whole tree is read first: a child that ends hands its own to init).
 * @param {import("./process.mjs").Child} child
 * @param {number} graceMs
 */
export async function stopTree(child, graceMs) {
  const tree = child.proc.pid ? descendants(child.proc.pid) : [];
  await child.stop();
  if (graceMs > 0) await new Promise((r) => setTimeout(r, graceMs));
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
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

/**
 * @typedef {object} ScreenPoint
 * @property {number} x
 * @property {number} y
 */

/**
 * Where controls of the desktop app's page lie on the X screen, found the
 * way a person's eye would: one run of the app with the same window and
 * network as the run under test reports the centres of the elements
 * (`selectors`: CSS selectors, or "button:<label>") and, from the first
 * mouse motion the X pointer makes over it, where its page starts on the
 * screen. The run then closes its window. With `settledWhen`, the page is
 * measured only once its text contains that (a notice that moves the
 * controls, for example).
 * `server` is the app's `--server`, as for startNativeHost.
 * @param {{ display: string, selectors: string[], settledWhen?: string, server?: string,
 *   netns?: import("./netns.mjs").NetworkNamespace, extraFlags?: string[] }} options
 * @returns {Promise<{ points: ScreenPoint[], window: { x: number, y: number, width: number, height: number } }>}
 */
export async function locateOnNativePage(options) {
  const script = `(async () => {
    const selectors = ${JSON.stringify(options.selectors)};
    const find = (s) => s.startsWith('button:')
      ? [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === s.slice(7))
      : document.querySelector(s);
    const settled = ${JSON.stringify(options.settledWhen ?? "")};
    const ready = () => selectors.every(find) && document.body.innerText.includes(settled);
    for (let i = 0; i < 600 && !ready(); i++) await new Promise((r) => setTimeout(r, 50));
    const origin = await new Promise((r) => addEventListener('mousemove',
      (e) => r({ x: e.screenX - e.clientX, y: e.screenY - e.clientY }), { once: true }));
    return selectors.map((s) => {
      const el = find(s);
      if (!el) return null;
      const box = el.getBoundingClientRect();
      return { x: Math.round(origin.x + box.x + box.width / 2), y: Math.round(origin.y + box.y + box.height / 2) };
    });
  })()`;
  const host = await startNativeHost({
    display: options.display,
    server: options.server,
    netns: options.netns,
    extraFlags: options.extraFlags,
    env: { MIRRANT_TEST_SCRIPT: script },
  });
  try {
    const ids = await waitUntil(
      () => findWindows(options.display, "Mirrant"),
      (w) => w.length > 0,
      { timeoutMs: 60_000, intervalMs: 250, what: "the desktop app's window (layout run)" },
    );
    const window = await windowGeometry(options.display, ids[ids.length - 1]);
    const result = /MIRRANT_TEST_RESULT (.*)/;
    let step = 0;
    const line = await waitUntil(
      async () => {
        const found = host.child.output().match(result);
        if (found) return found[1];
        // Small moves over the middle of the window until the page saw one.
        step += 1;
        const x = window.x + Math.round(window.width / 2) + (step % 2) * 7;
        const y = window.y + Math.round(window.height / 2) + (step % 2) * 5;
        await xdotool(options.display, ["mousemove", String(x), String(y)]);
        return null;
      },
      (v) => v !== null,
      { timeoutMs: 60_000, intervalMs: 200, what: "the layout run to report where the controls are" },
    );
    const points = JSON.parse(/** @type {string} */ (line));
    if (!Array.isArray(points) || points.some((p) => p === null)) {
      throw new Error(`the layout run did not find every control: ${line}`);
    }
    return { points, window };
  } finally {
    await host.stop();
  }
}
