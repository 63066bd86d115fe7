// @ts-check
// Two signaling servers on one Redis behind HAProxy, and a host's and a
// viewer's page in one browser, each registered through the proxy onto the
// server the journey names: the proxy's admin socket drains the other
// server while a page comes online.
import { goOnline } from "./app.mjs";
import { launchBrowser, openDesk } from "./browser.mjs";
import { ONE_DISPLAY } from "./fakeBridge.mjs";
import { startHaproxy } from "./haproxy.mjs";
import { startRedis } from "./redis.mjs";
import { startSignalServer } from "./server.mjs";
import { runStops } from "./process.mjs";

/**
 * @typedef {object} ProxiedFleet
 * @property {import("./redis.mjs").RedisServer} redis
 * @property {import("./server.mjs").SignalServer[]} servers  the proxy's "a" and "b", in order
 * @property {import("./haproxy.mjs").Proxy} proxy
 * @property {import("playwright-core").Browser} browser
 * @property {import("./browser.mjs").Desk} host
 * @property {import("./browser.mjs").Desk} viewer
 * @property {string} hostId
 * @property {string} viewerId
 * @property {(deskId: string) => number} serverOf  the index of the server whose log shows `deskId` registering
 * @property {() => Promise<void>} stop
 */

/**
 * @param {{ redisTtlSeconds: number, hostOn: "a" | "b" }} options
 *   hostOn: the server the host's page registers on; the viewer's takes the other
 * @returns {Promise<ProxiedFleet>}
 */
export async function startProxiedFleet(options) {
  /** @type {(() => Promise<void>)[]} */
  const stops = [];
  const stop = () => runStops(stops);
  try {
    const redis = await startRedis();
    stops.push(() => redis.stop());
    const fleetArgs = ["--redis", redis.url, "--redis-ttl", String(options.redisTtlSeconds)];
    /** @type {import("./server.mjs").SignalServer[]} */
    const servers = [];
    for (let i = 0; i < 2; i++) {
      const server = await startSignalServer({ extraArgs: fleetArgs });
      stops.push(() => server.stop());
      servers.push(server);
    }
    const proxy = await startHaproxy({ servers: servers.map((s) => s.port) });
    stops.push(() => proxy.stop());
    const browser = await launchBrowser();
    stops.push(() => browser.close());
    const [hostServer, viewerServer] = options.hostOn === "a" ? [servers[0], servers[1]] : [servers[1], servers[0]];
    const [hostName, viewerName] = options.hostOn === "a" ? ["a", "b"] : ["b", "a"];
    const bridge = { displays: ONE_DISPLAY };
    const host = await openDesk(browser, `${hostServer.httpUrl}/`, { name: "host", bridge });
    const viewer = await openDesk(browser, `${viewerServer.httpUrl}/`, { name: "viewer", bridge });
    const onlineThrough = async (/** @type {import("./browser.mjs").Desk} */ desk, /** @type {string} */ avoid) => {
      await proxy.setState(avoid, "drain");
      const id = await goOnline(desk.page, proxy.wsUrl);
      await proxy.setState(avoid, "ready");
      return id;
    };
    const hostId = await onlineThrough(host, viewerName);
    const viewerId = await onlineThrough(viewer, hostName);
    return {
      redis,
      servers,
      proxy,
      browser,
      host,
      viewer,
      hostId,
      viewerId,
      serverOf: (deskId) =>
        servers.findIndex((s) => new RegExp(`open conn=\\d+ desk=${deskId} `).test(s.child.output())),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
