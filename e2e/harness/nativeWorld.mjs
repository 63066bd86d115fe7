// @ts-check
// The setup of the native-host journey: a private X server, the real
// signaling server on the port the native page talks to, a browser viewer in
// headless Chromium, and the real native host on the X server.
import fs from "node:fs";
import path from "node:path";
import { startSignalServer } from "./server.mjs";
import { launchBrowser, openDesk } from "./browser.mjs";
import { goOnline, requestSession } from "./app.mjs";
import { ensureArtifactsDir } from "./paths.mjs";
import { startXvfb, findWindows, xdotool } from "./xvfb.mjs";
import { startNativeHost } from "./native.mjs";
import { waitUntil, sleep } from "./wait.mjs";

/**
 * @typedef {object} NativeWorld
 * @property {import("./xvfb.mjs").XServer} xserver
 * @property {import("./server.mjs").SignalServer} server
 * @property {import("playwright-core").Browser} browser
 * @property {import("./browser.mjs").Desk} viewer
 * @property {string} viewerId
 * @property {import("./native.mjs").NativeHost} native
 * @property {() => Promise<string>} hostDeskId
 * @property {() => Promise<string>} nativeWindow
 * @property {(hostId: string) => Promise<void>} requestAndAcceptOnNativeWindow
 * @property {(label: string) => void} saveLogs
 * @property {() => Promise<void>} stop
 */

const DESK_IN_LOG = /open conn=\d+ desk=(\d{9})/g;

/**
 * @param {{ port: number, width?: number, height?: number }} options
 * @returns {Promise<NativeWorld>}
 */
export async function createNativeWorld(options) {
  /** @type {(() => Promise<void>)[]} */
  const stops = [];
  const stop = async () => {
    for (const s of stops.reverse()) {
      try {
        await s();
      } catch {
        // keep stopping the rest
      }
    }
    stops.length = 0;
  };
  try {
    const xserver = await startXvfb({ width: options.width ?? 1920, height: options.height ?? 1080 });
    stops.push(() => xserver.stop());
    const server = await startSignalServer({ port: options.port });
    stops.push(() => server.stop());
    const browser = await launchBrowser();
    stops.push(() => browser.close());
    const viewer = await openDesk(browser, `${server.httpUrl}/`, { name: "viewer", bridge: false });
    const viewerId = await goOnline(viewer.page, server.wsUrl);

    // Desks seen so far belong to the viewer (its first, automatic link and
    // the one after "Reconnect"); the next new desk is the native host's.
    const known = new Set([...server.child.output().matchAll(DESK_IN_LOG)].map((m) => m[1]));
    known.add(viewerId);

    const native = await startNativeHost({ display: xserver.display });
    stops.push(() => native.stop());

    const hostDeskId = async () => {
      // A person reads the Desk ID off the host's screen; the test reads the
      // server's line for the desk that came online with the native host.
      const found = await waitUntil(
        () => [...server.child.output().matchAll(DESK_IN_LOG)].map((m) => m[1]).filter((d) => !known.has(d)),
        (ids) => ids.length > 0,
        { timeoutMs: 60_000, intervalMs: 200, what: "the native host to come online at the signaling server" },
      );
      return found[found.length - 1];
    };

    const nativeWindow = async () => {
      const ids = await waitUntil(() => findWindows(xserver.display, "Mirrant"), (w) => w.length > 0, {
        timeoutMs: 60_000,
        intervalMs: 250,
        what: "the native host's window on the X server",
      });
      return ids[ids.length - 1];
    };

    const requestAndAcceptOnNativeWindow = async (/** @type {string} */ hostId) => {
      const win = await nativeWindow();
      await requestSession(viewer.page, hostId);
      // The dialog opens over the host's home screen. Nothing in the page has
      // the focus, so Shift+Tab reaches the last control of the page, the
      // dialog's "Accept & Share Screen"; Return presses it.
      await sleep(1500);
      await xdotool(xserver.display, ["windowfocus", "--sync", win]).catch(() => undefined);
      await xdotool(xserver.display, ["key", "--clearmodifiers", "shift+Tab"]);
      await sleep(200);
      await xdotool(xserver.display, ["key", "--clearmodifiers", "Return"]);
    };

    return {
      xserver,
      server,
      browser,
      viewer,
      viewerId,
      native,
      hostDeskId,
      nativeWindow,
      requestAndAcceptOnNativeWindow,
      saveLogs(label) {
        const dir = ensureArtifactsDir();
        fs.writeFileSync(
          path.join(dir, `${label}.log`),
          [
            "== Xvfb ==",
            xserver.output(),
            "== server ==",
            server.child.output(),
            "== native host ==",
            native.child.output(),
            "== viewer console ==",
            ...viewer.console,
          ].join("\n"),
        );
      },
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
