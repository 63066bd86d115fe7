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
