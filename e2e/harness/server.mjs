// @ts-check
// The real signaling server, started on a free loopback port (or a given one)
// and serving the built front end.
import net from "node:net";
import { serverBinary, webDist, exists } from "./paths.mjs";
import { startChild, waitForOutput } from "./process.mjs";

/**
 * @typedef {object} SignalServer
 * @property {number} port
 * @property {string} httpUrl  e.g. http://127.0.0.1:41234 (https:// with TLS)
 * @property {string} wsUrl    e.g. ws://127.0.0.1:41234/ws (wss:// with TLS)
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/**
 * Starts `mirrant-signal --listen <host>:<port> --static-dir web/dist` and
 * waits for its "listening on <host>:<port>" line. Port 0 lets the server
 * choose a free port; the line tells which. The host defaults to 127.0.0.1;
 * another address needs `netns`, a namespace of the test's own that carries
 * it. With `tls` the server speaks only https:// and wss://.
 * @param {{ port?: number, host?: string, netns?: import("./netns.mjs").NetworkNamespace,
 *   tls?: { certFile: string, keyFile: string }, extraArgs?: string[], env?: NodeJS.ProcessEnv }} [options]
 * @returns {Promise<SignalServer>}
 */
export async function startSignalServer(options = {}) {
  if (!exists(serverBinary)) {
    throw new Error(`signaling server not built: ${serverBinary} (set MIRRANT_BUILD_DIR and build with cmake)`);
  }
  if (!exists(`${webDist}/index.html`)) {
    throw new Error(`front end not built: ${webDist}/index.html (run npm run -w web build)`);
  }
  const port = options.port ?? 0;
  const host = options.host ?? "127.0.0.1";
  if (host !== "127.0.0.1" && !options.netns) {
    throw new Error(`the test server listens on ${host} only inside a network namespace of the test's own`);
  }
  const tlsArgs = options.tls ? ["--tls-cert", options.tls.certFile, "--tls-key", options.tls.keyFile] : [];
  const args = ["--listen", `${host}:${port}`, "--static-dir", webDist, ...tlsArgs, ...(options.extraArgs ?? [])];
  const [command, commandArgs] = options.netns ? options.netns.wrap(serverBinary, args) : [serverBinary, args];
  const child = startChild("mirrant-signal", command, commandArgs, { env: { ...process.env, ...(options.env ?? {}) } });
  let m;
  try {
    m = await waitForOutput(child, new RegExp(`listening on ${host.replaceAll(".", "\\.")}:(\\d+)`), 15_000);
  } catch (err) {
    await child.stop();
    throw err;
  }
  const boundPort = Number(m[1]);
  const secure = options.tls ? "s" : "";
  return {
    port: boundPort,
    httpUrl: `http${secure}://${host}:${boundPort}`,
    wsUrl: `ws${secure}://${host}:${boundPort}/ws`,
    child,
    stop: () => child.stop(),
  };
}

/**
 * Whether something already listens on 127.0.0.1:<port>.
 * @param {number} port
 * @returns {Promise<boolean>}
 */
export function isPortTaken(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}
