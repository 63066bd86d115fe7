// @ts-check
// A whole loopback setup for a journey: the real signaling server on a free
// port, one headless Chromium (or one per desk), a host desk and a viewer
// desk in separate contexts, both pointed at the server through the
// "Signaling Server" field.
import fs from "node:fs";
import path from "node:path";
import { startSignalServer } from "./server.mjs";
import { launchBrowser, openDesk } from "./browser.mjs";
import { goOnline } from "./app.mjs";
import { ensureArtifactsDir } from "./paths.mjs";
import { ONE_DISPLAY } from "./fakeBridge.mjs";
import { runStops } from "./process.mjs";

/**
 * @typedef {object} World
 * @property {import("./server.mjs").SignalServer} server
 * @property {import("playwright-core").Browser} browser the host's (and the viewer's, unless each desk has its own)
 * @property {import("playwright-core").Browser} viewerBrowser
 * @property {import("./browser.mjs").Desk} host
 * @property {import("./browser.mjs").Desk} viewer
 * @property {string} hostId
 * @property {string} viewerId
 * @property {(label: string) => Promise<void>} saveLogs
 * @property {() => Promise<void>} stop
 */

/**
 * @param {{
 *   hostBridge?: import("./fakeBridge.mjs").FakeBridgeConfig | false,
 *   viewerBridge?: import("./fakeBridge.mjs").FakeBridgeConfig | false,
 *   goOnline?: boolean,
 *   serverArgs?: string[],
 *   extraPermissions?: string[],
 *   forceRelay?: boolean,
 *   browserArgs?: string[],
 *   browserPerDesk?: boolean,
 * }} [options]
 * @returns {Promise<World>}
 */
export async function createWorld(options = {}) {
  /** @type {(() => Promise<void>)[]} */
  const stops = [];
  const stop = () => runStops(stops);
  try {
    const server = await startSignalServer({ extraArgs: options.serverArgs });
    stops.push(() => server.stop());
    const browser = await launchBrowser({ extraArgs: options.browserArgs });
    stops.push(() => browser.close());
    // Two machines' worth of browser: each desk's packets go through its own network service, as in use.
    const viewerBrowser = options.browserPerDesk ? await launchBrowser({ extraArgs: options.browserArgs }) : browser;
    if (viewerBrowser !== browser) stops.push(() => viewerBrowser.close());
    const url = `${server.httpUrl}/`;
    const host = await openDesk(browser, url, {
      name: "host",
      bridge: options.hostBridge === undefined ? { displays: ONE_DISPLAY } : options.hostBridge,
      extraPermissions: options.extraPermissions,
      forceRelay: options.forceRelay,
    });
    const viewer = await openDesk(viewerBrowser, url, {
      name: "viewer",
      bridge: options.viewerBridge === undefined ? { displays: ONE_DISPLAY } : options.viewerBridge,
      extraPermissions: options.extraPermissions,
      forceRelay: options.forceRelay,
    });
    let hostId = "";
    let viewerId = "";
    if (options.goOnline !== false) {
      [hostId, viewerId] = await Promise.all([goOnline(host.page, server.wsUrl), goOnline(viewer.page, server.wsUrl)]);
    }
    return {
      server,
      browser,
      viewerBrowser,
      host,
      viewer,
      hostId,
      viewerId,
      async saveLogs(label) {
        const dir = ensureArtifactsDir();
        for (const desk of [host, viewer]) {
          try {
            await desk.page.screenshot({ path: path.join(dir, `${label}-${desk.name}-last.png`), timeout: 5000 });
            const notice = await desk.page.locator(".notice-bar").allInnerTexts();
            if (notice.length) desk.console.push(`[${desk.name}:notice at end] ${notice.join(" | ")}`);
          } catch {
            // the page may be gone
          }
        }
        fs.writeFileSync(
          path.join(dir, `${label}.log`),
          [
            "== server ==",
            server.child.output(),
            "== host console ==",
            ...host.console,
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
