// @ts-check
// Two desks in the network lab: the signaling server and coturn on the wan,
// the host's browser at site "host" and the viewer's at site "viewer", each
// behind its own NAT router and wire. The result has the shape of a
// `World`, so what a user does (app.mjs) works on it unchanged.
import fs from "node:fs";
import path from "node:path";
import { createNetLab, browserInNamespace, WAN_SERVER_ADDRESS } from "./netlab.mjs";
import { startSignalServer } from "./server.mjs";
import { startTurnServer } from "./turn.mjs";
import { makeTestCertificate } from "./tls.mjs";
import { launchBrowser, openDesk } from "./browser.mjs";
import { goOnline } from "./app.mjs";
import { ensureArtifactsDir } from "./paths.mjs";
import { ONE_DISPLAY } from "./fakeBridge.mjs";
import { createNativeWorld } from "./nativeWorld.mjs";
import { runStops } from "./process.mjs";

/** The signaling server's port on the wan (the namespace is the run's own). */
export const LAB_SIGNAL_PORT = 8080;

/**
 * @typedef {"udp" | "tcp" | "tls"} TurnTransport
 *
 * @typedef {object} LabSiteOptions
 * @property {"port-restricted" | "symmetric"} nat
 * @property {import("./netlab.mjs").Wire} [wire]
 * @property {boolean} [blockUdp]
 * @property {boolean} [routerFirewall]
 *
 * @typedef {object} LabWorldOptions
 * @property {LabSiteOptions} host
 * @property {LabSiteOptions} viewer
 * @property {boolean} [stun]  coturn's STUN address in the server's list (default true)
 * @property {TurnTransport[]} [turn]  the TURN URLs the server hands out (default ["udp"]; [] for none)
 * @property {string[]} [serverArgs]
 * @property {boolean} [goOnline]  default true
 * @property {{ width: number, height: number }} [hostViewport]  the host page's window, whose
 *   picture it shares (the application's window size unless given)
 *
 * @typedef {import("./world.mjs").World & {
 *   lab: import("./netlab.mjs").NetLab,
 *   turn: import("./turn.mjs").TurnServer,
 * }} LabWorld
 */

/**
 * @param {LabWorldOptions} options
 * @returns {Promise<LabWorld>}
 */
export async function createLabWorld(options) {
  /** @type {(() => Promise<void> | void)[]} */
  const stops = [];
  const stop = () => runStops(stops);
  try {
    const lab = await createNetLab({
      sites: [
        { name: "host", ...options.host },
        { name: "viewer", ...options.viewer },
      ],
    });
    stops.push(() => lab.stop());
    const { turn, server, browserArgs } = await startLabServers(lab, options, stops);
    const launchAt = async (/** @type {import("./netlab.mjs").LabNamespace} */ ns) => {
      const wrapper = browserInNamespace(ns);
      stops.push(() => wrapper.remove());
      const browser = await launchBrowser({ executablePath: wrapper.path, extraArgs: browserArgs });
      stops.push(() => browser.close());
      return browser;
    };
    const browser = await launchAt(lab.sites.host.lan);
    const viewerBrowser = await launchAt(lab.sites.viewer.lan);
    const url = `${server.httpUrl}/`;
    const host = await openDesk(browser, url, {
      name: "host",
      bridge: { displays: ONE_DISPLAY },
      viewport: options.hostViewport,
    });
    const viewer = await openDesk(viewerBrowser, url, { name: "viewer", bridge: { displays: ONE_DISPLAY } });
    let hostId = "";
    let viewerId = "";
    if (options.goOnline !== false) {
      [hostId, viewerId] = await Promise.all([goOnline(host.page, server.wsUrl), goOnline(viewer.page, server.wsUrl)]);
    }
    return {
      lab,
      turn,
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
          } catch {
            // the page may be gone
          }
        }
        fs.writeFileSync(
          path.join(dir, `${label}.log`),
          [
            `== lab ${lab.id} ==`,
            ...Object.values(lab.sites).map((s) => `${s.name}: ${s.nat}, lan ${s.lanAddress}, wan ${s.wanAddress}`),
            "== server ==",
            server.child.output(),
            "== coturn ==",
            turn.child.output(),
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

/**
 * coturn and the signaling server on the lab's wan, as `options` asks;
 * their stops go on `stops`. Also the flags a browser at a site needs to
 * use the front end they serve.
 * @param {import("./netlab.mjs").NetLab} lab
 * @param {{ stun?: boolean, turn?: TurnTransport[], serverArgs?: string[] }} options
 * @param {(() => Promise<void> | void)[]} stops
 */
export async function startLabServers(lab, options, stops) {
  const transports = options.turn ?? ["udp"];
  const cert = transports.includes("tls") ? makeTestCertificate({ ip: WAN_SERVER_ADDRESS }) : null;
  if (cert) stops.push(() => cert.remove());
  const turn = await startTurnServer({ netns: lab.wan, tls: cert ?? undefined });
  stops.push(() => turn.stop());
  const turnUris = transports.map((t) => (t === "udp" ? turn.uri : t === "tcp" ? turn.tcpUri : turn.tlsUri));
  const server = await startSignalServer({
    host: WAN_SERVER_ADDRESS,
    port: LAB_SIGNAL_PORT,
    netns: lab.wan,
    extraArgs: [
      "--stun-urls",
      options.stun === false ? "none" : `stun:${WAN_SERVER_ADDRESS}:${turn.port}`,
      ...(turnUris.length ? ["--turn-uris", turnUris.join(","), "--turn-secret", turn.secret] : []),
      ...(options.serverArgs ?? []),
    ],
  });
  stops.push(() => server.stop());
  const browserArgs = [
    // The pages come from a plain-http address that is not this machine's own.
    `--unsafely-treat-insecure-origin-as-secure=${server.httpUrl}`,
    ...(cert ? [`--ignore-certificate-errors-spki-list=${cert.spkiHash}`] : []),
  ];
  return { turn, server, browserArgs };
}

/**
 * The real desktop app as host at site "host" of the lab (on a private X
 * server, the app and its browser inside the site's namespace) and a
 * browser viewer at site "viewer": `createNativeWorld()` across the lab.
 * `width`/`height` size the X screen; `hostFlags` go to the app's browser.
 * @param {Omit<LabWorldOptions, "goOnline"> & { width?: number, height?: number, hostFlags?: string[] }} options
 * @returns {Promise<import("./nativeWorld.mjs").NativeWorld & { lab: import("./netlab.mjs").NetLab,
 *   turn: import("./turn.mjs").TurnServer }>}
 */
export async function createNativeLabWorld(options) {
  /** @type {(() => Promise<void> | void)[]} */
  const stops = [];
  const stop = () => runStops(stops);
  try {
    const lab = await createNetLab({
      sites: [
        { name: "host", ...options.host },
        { name: "viewer", ...options.viewer },
      ],
    });
    stops.push(() => lab.stop());
    const { turn, server, browserArgs } = await startLabServers(lab, options, stops);
    const wrapper = browserInNamespace(lab.sites.viewer.lan);
    stops.push(() => wrapper.remove());
    const world = await createNativeWorld({
      server,
      hostNetns: lab.sites.host.lan,
      launchViewerBrowser: () => launchBrowser({ executablePath: wrapper.path, extraArgs: browserArgs }),
      width: options.width,
      height: options.height,
      // The app's launcher adds these to its own one --disable-features list.
      hostFlags: ["--disable-features=WebRtcHideLocalIpsWithMdns", ...(options.hostFlags ?? [])],
    });
    stops.push(() => world.stop());
    return {
      ...world,
      lab,
      turn,
      async saveLogs(label) {
        await world.saveLogs(label);
        fs.appendFileSync(
          path.join(ensureArtifactsDir(), `${label}.log`),
          [`\n== lab ${lab.id} ==`, "== coturn ==", turn.child.output()].join("\n"),
        );
      },
      stop,
    };
  } catch (err) {
    await stop();
    throw err;
  }
}
