// @ts-check
// Debian's redis-server on a free loopback port, without persistence, for
// journeys through a fleet of signaling servers.
import { which } from "./paths.mjs";
import { freeLoopbackPort } from "./ports.mjs";
import { startChild, waitForOutput } from "./process.mjs";

/**
 * @typedef {object} RedisServer
 * @property {number} port
 * @property {string} url   redis://127.0.0.1:<port>
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/** @returns {Promise<RedisServer>} */
export async function startRedis() {
  const binary = which("redis-server");
  if (!binary) throw new Error("redis-server not found on PATH (apt-get install redis-server)");
  const port = await freeLoopbackPort();
  const child = startChild("redis-server", binary, [
    "--port",
    String(port),
    "--bind",
    "127.0.0.1",
    "--save",
    "",
    "--appendonly",
    "no",
    "--logfile",
    "",
  ]);
  try {
    await waitForOutput(child, /Ready to accept connections/, 15_000);
  } catch (err) {
    await child.stop();
    throw err;
  }
  return { port, url: `redis://127.0.0.1:${port}`, child, stop: () => child.stop() };
}
