// @ts-check
// The setup of the native-host journey: a private X server, the real
// signaling server on a free loopback port, a browser viewer in headless
// Chromium, and the real native host on the X server, started with
// `--server` pointing at that server.
import fs from "node:fs";
import path from "node:path";
import { startSignalServer } from "./server.mjs";
import { launchBrowser, openDesk } from "./browser.mjs";
import { goOnline, requestSession } from "./app.mjs";
import { ensureArtifactsDir } from "./paths.mjs";
import { startXvfb, findWindows, xdotool, windowGeometry, screenshotX, setMonitors } from "./xvfb.mjs";
import { startNativeHost } from "./native.mjs";
import { waitUntil, sleep } from "./wait.mjs";
import { runStops } from "./process.mjs";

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
 * @property {(hostId: string, options?: { allowFileTransfer?: boolean }) => Promise<void>} requestAndAcceptOnNativeWindow
 * @property {(label: string) => Promise<void>} saveLogs
 * @property {() => Promise<void>} stop
 */

const DESK_IN_LOG = /open conn=\d+ desk=(\d{9})/g;

/** One of the two monitors `TWO_MONITORS_SHARING_THE_SECOND` sets side by side. */
export const MONITOR = { width: 1920, height: 1080 };

/**
 * `createNativeWorld` options for an X screen split into two monitors side
 * by side, the left one primary, with the host sharing the right one: the
 * case where a monitor's place on the screen matters.
 */
export const TWO_MONITORS_SHARING_THE_SECOND = {
  width: MONITOR.width * 2,
  height: MONITOR.height,
  monitors: [
    { name: "LEFT", x: 0, y: 0, ...MONITOR, primary: true },
    { name: "RIGHT", x: MONITOR.width, y: 0, ...MONITOR },
  ],
  captureSource: "Screen 2",
};

/**
 * @param {{ width?: number, height?: number, nativeEnv?: NodeJS.ProcessEnv, hostFlags?: string[],
 *   monitors?: import("./xvfb.mjs").MonitorLayout[], captureSource?: string,
 *   server?: import("./server.mjs").SignalServer, launchViewerBrowser?: () => Promise<import("playwright-core").Browser>,
 *   hostNetns?: import("./netns.mjs").NetworkNamespace }} options
 *   hostFlags: extra flags for the native host's browser; monitors: the X screen split into these;
 *   captureSource: the screen the host's browser shares without a picker; server: a signaling
 *   server started elsewhere (the caller stops it); launchViewerBrowser: the viewer's browser
 *   (headless Chromium here unless given); hostNetns: the namespace the native host runs in
 * @returns {Promise<NativeWorld>}
 */
export async function createNativeWorld(options) {
  /** @type {(() => Promise<void>)[]} */
  const stops = [];
  const stop = () => runStops(stops);
  try {
    const xserver = await startXvfb({ width: options.width ?? 1920, height: options.height ?? 1080 });
    stops.push(() => xserver.stop());
    if (options.monitors) await setMonitors(xserver.display, options.monitors);
    const given = options.server;
    const server = given ?? (await startSignalServer());
    if (!given) stops.push(() => server.stop());
    const browser = options.launchViewerBrowser ? await options.launchViewerBrowser() : await launchBrowser();
    stops.push(() => browser.close());
    const viewer = await openDesk(browser, `${server.httpUrl}/`, { name: "viewer", bridge: false });
    const viewerId = await goOnline(viewer.page, server.wsUrl);

    // Desks seen so far belong to the viewer (its first, automatic link and
    // the one after "Reconnect"); the next new desk is the native host's.
    const known = new Set([...server.child.output().matchAll(DESK_IN_LOG)].map((m) => m[1]));
    known.add(viewerId);

    const native = await startNativeHost({
      display: xserver.display,
      server: server.wsUrl,
      env: options.nativeEnv,
      extraFlags: options.hostFlags,
      captureSource: options.captureSource,
      netns: options.hostNetns,
    });
    stops.push(() => native.stop());

    const hostDeskId = async () => {
      // A person reads the Desk ID off the host's screen; the test reads the
      // server's lines for the desk that came online with the native host and
      // stayed online (a page that reloads gets a new Desk ID each time).
      const stable = async () => {
        const log = server.child.output();
        const open = new Map();
        for (const m of log.matchAll(/^(\S+) (open|close) conn=\d+ desk=(\d{9})/gm)) {
          if (known.has(m[3])) continue;
          if (m[2] === "open") open.set(m[3], Date.parse(m[1]));
          else open.delete(m[3]);
        }
        const newest = [...open.entries()].sort((a, b) => b[1] - a[1])[0];
        return newest && Date.now() - newest[1] > 3000 ? newest[0] : null;
      };
      const id = await waitUntil(stable, (v) => v !== null, {
        timeoutMs: 90_000,
        intervalMs: 250,
        what: "the native host to come online at the signaling server and stay",
      });
      return /** @type {string} */ (id);
    };

    const nativeWindow = async () => {
      const ids = await waitUntil(
        () => findWindows(xserver.display, "Mirrant"),
        (w) => w.length > 0,
        {
          timeoutMs: 60_000,
          intervalMs: 250,
          what: "the native host's window on the X server",
        },
      );
      return ids[ids.length - 1];
    };

    const requestAndAcceptOnNativeWindow = async (
      /** @type {string} */ hostId,
      /** @type {{ allowFileTransfer?: boolean }} */ choices = {},
    ) => {
      const win = await nativeWindow();
      await requestSession(viewer.page, hostId);
      // The dialog lies over the whole page. A click on its backdrop (which
      // does nothing) gives the page the keyboard focus and starts the Tab
      // order at the dialog: the four permission boxes, "Reject", then
      // "Accept & Share Screen"; Return presses it. Space on the third box
      // ticks "Allow file transfer", which starts unticked.
      await sleep(1500);
      const g = await windowGeometry(xserver.display, win);
      await xdotool(xserver.display, [
        "mousemove",
        String(g.x + g.width - 40),
        String(g.y + g.height - 30),
        "click",
        "1",
      ]);
      await sleep(200);
      for (let i = 0; i < 6; i++) {
        await xdotool(xserver.display, ["key", "Tab"]);
        await sleep(100);
        if (i === 2 && choices.allowFileTransfer) {
          await xdotool(xserver.display, ["key", "space"]);
          await sleep(100);
        }
      }
      await xdotool(xserver.display, ["key", "Return"]);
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
      async saveLogs(label) {
        const dir = ensureArtifactsDir();
        await screenshotX(xserver.display, path.join(dir, `${label}-xscreen-last.png`), options.captureSource).catch(
          () => undefined,
        );
        await viewer.page
          .screenshot({ path: path.join(dir, `${label}-viewer-last.png`), timeout: 5000 })
          .catch(() => undefined);
        fs.writeFileSync(
          path.join(dir, `${label}.log`),
          [
            "== Xvfb ==",
            xserver.output(),
            "== server ==",
            server.child.output(),
            "== native host ==",
            native.child.output(),
            "== native host's browser (browser.log) ==",
            native
              .browserLog()
              .split("\n")
              .filter((l) => !l.includes("dbus/"))
              .join("\n"),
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
