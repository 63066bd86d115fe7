// @ts-check
// The real signaling server, started on a free loopback port (or a given one)
// and serving the built front end.
import net from "node:net";
import { serverBinary, webDist, exists } from "./paths.mjs";
import { startChild, waitForOutput } from "./process.mjs";

/**
 * @typedef {object} SignalServer
 * @property {number} port
 * @property {string} httpUrl  e.g. http://127.0.0.1:41234
 * @property {string} wsUrl    e.g. ws://127.0.0.1:41234/ws
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/**
 * Starts `mirrant-signal --listen 127.0.0.1:<port> --static-dir web/dist` and
 * waits for its "listening on 127.0.0.1:<port>" line. Port 0 lets the server
 * choose a free port; the line tells which.
 * @param {{ port?: number, extraArgs?: string[], env?: NodeJS.ProcessEnv }} [options]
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
  const child = startChild(
    "mirrant-signal",
    serverBinary,
    ["--listen", `127.0.0.1:${port}`, "--static-dir", webDist, ...(options.extraArgs ?? [])],
    { env: { ...process.env, ...(options.env ?? {}) } },
  );
  let m;
  try {
    m = await waitForOutput(child, /listening on 127\.0\.0\.1:(\d+)/, 15_000);
  } catch (err) {
    await child.stop();
    throw err;
  }
  const boundPort = Number(m[1]);
  return {
    port: boundPort,
    httpUrl: `http://127.0.0.1:${boundPort}`,
    wsUrl: `ws://127.0.0.1:${boundPort}/ws`,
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
