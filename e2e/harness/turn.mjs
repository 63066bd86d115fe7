// @ts-check
// Debian's coturn (`turnserver`), started on free loopback ports with the
// TURN REST scheme (`use-auth-secret`): it accepts exactly the time-limited
// credentials that mirrant-signal issues from the same secret.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { repoRoot, which } from "./paths.mjs";
import { freeLoopbackPort } from "./ports.mjs";
import { isPortTaken } from "./server.mjs";
import { startChild, waitForOutput } from "./process.mjs";
import { waitUntil } from "./wait.mjs";

/**
 * @typedef {object} TurnServer
 * @property {number} port   TURN over UDP and TCP on 127.0.0.1
 * @property {string} uri    e.g. turn:127.0.0.1:41234?transport=udp
 * @property {string} secret the shared secret (give mirrant-signal the same)
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/**
 * @param {{ secret?: string }} [options]
 * @returns {Promise<TurnServer>}
 */
export async function startTurnServer(options = {}) {
  const binary = which("turnserver");
  if (!binary) throw new Error("turnserver not found on PATH (apt-get install coturn)");
  const secret = options.secret ?? crypto.randomBytes(18).toString("base64url");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-turn-"));
  const port = await freeLoopbackPort({ udp: true });
  // Relay ports: a random window of the dynamic range, so parallel runs rarely meet.
  const minPort = 40000 + Math.floor(Math.random() * 200) * 100;
  // The shipped configuration, with this machine's loopback addresses, free
  // ports and a test secret on the command line (which wins over the file).
  const child = startChild("turnserver", binary, [
    "-c",
    path.join(repoRoot, "server", "deploy", "turnserver.conf"),
    "--listening-ip=127.0.0.1",
    `--listening-port=${port}`,
    "--relay-ip=127.0.0.1",
    `--min-port=${minPort}`,
    `--max-port=${minPort + 99}`,
    "--use-auth-secret",
    `--static-auth-secret=${secret}`,
    "--realm=mirrant.test",
    "--no-tls",
    "--no-dtls",
    "--relay-threads=1",
    // Both pages and their relay addresses are on this machine's loopback.
    "--allow-loopback-peers",
    `--pidfile=${path.join(dir, "turnserver.pid")}`,
    `--userdb=${path.join(dir, "turndb")}`,
  ]);
  const stop = async () => {
    await child.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitForOutput(child, /Relay ports initialization done/, 15_000);
    await waitUntil(
      () => isPortTaken(port),
      (up) => up,
      { timeoutMs: 10_000, what: `turnserver to listen on 127.0.0.1:${port}` },
    );
  } catch (err) {
    await stop();
    throw err;
  }
  return { port, uri: `turn:127.0.0.1:${port}?transport=udp`, secret, child, stop };
}
