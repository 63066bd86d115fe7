// @ts-check
// Free loopback ports for the engines the journeys start (coturn, Redis).
import dgram from "node:dgram";
import net from "node:net";

/**
 * A loopback port that is free for TCP and, when asked, for UDP too. The port
 * is released again before it is returned, so a caller that loses the race to
 * another process should start over with a new one.
 * @param {{ udp?: boolean }} [options]
 * @returns {Promise<number>}
 */
export async function freeLoopbackPort(options = {}) {
  for (let attempt = 0; attempt < 20; attempt++) {
    const port = await new Promise((resolve, reject) => {
      const server = net.createServer();
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => {
        const address = server.address();
        server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
      });
    });
    if (!options.udp || (await udpFree(port))) return port;
  }
  throw new Error("no free loopback port found");
}

/** @param {number} port */
function udpFree(port) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket("udp4");
    socket.once("error", () => resolve(false));
    socket.bind(port, "127.0.0.1", () => socket.close(() => resolve(true)));
  });
}

/**
 * Keeps 127.0.0.1:<port> taken for as long as the caller needs, the way a
 * developer's own server in another terminal would. A port some other
 * process already holds stays taken all the same; `release` then does
 * nothing.
 * @param {number} port
 * @returns {Promise<{ release: () => Promise<void> }>}
 */
export function holdLoopbackPort(port) {
  return new Promise((resolve, reject) => {
    const server = net.createServer((socket) => socket.destroy());
    server.once("error", (/** @type {NodeJS.ErrnoException} */ err) => {
      if (err.code === "EADDRINUSE") resolve({ release: async () => undefined });
      else reject(err);
    });
    server.listen(port, "127.0.0.1", () =>
      resolve({ release: () => new Promise((done) => server.close(() => done(undefined))) }),
    );
  });
}
