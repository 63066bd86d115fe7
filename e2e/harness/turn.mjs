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
import { connectMs } from "./netlab.mjs";

/**
 * @typedef {object} TurnServer
 * @property {number} port   TURN over UDP and TCP on 127.0.0.1 (or the namespace's address)
 * @property {string} uri    e.g. turn:127.0.0.1:41234?transport=udp
 * @property {string} tcpUri e.g. turn:127.0.0.1:41234?transport=tcp
 * @property {string | null} tlsUri  e.g. turns:203.0.113.1:5349?transport=tcp, with a certificate
 * @property {string} secret the shared secret (give mirrant-signal the same)
 * @property {import("./process.mjs").Child} child
 * @property {() => Promise<void>} stop
 */

/**
 * By default on loopback. With `netns` (a namespace of the test's own, such
 * as the network lab's wan) it listens and relays on the namespace's
 * address at the standard ports, 3478 and, with `tls`, 5349 for TURN over
 * TLS with that certificate.
 * @param {{ secret?: string, netns?: { address: string, wrap: (command: string, args: string[]) => [string, string[]] },
 *   tls?: { certFile: string, keyFile: string } }} [options]
 * @returns {Promise<TurnServer>}
 */
export async function startTurnServer(options = {}) {
  const binary = which("turnserver");
  if (!binary) throw new Error("turnserver not found on PATH (apt-get install coturn)");
  const secret = options.secret ?? crypto.randomBytes(18).toString("base64url");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-turn-"));
  const address = options.netns?.address ?? "127.0.0.1";
  const port = options.netns ? 3478 : await freeLoopbackPort({ udp: true });
  const tlsPort = 5349;
  // Relay ports: a random window of the dynamic range, so parallel runs rarely meet.
  const minPort = 40000 + Math.floor(Math.random() * 200) * 100;
  // The shipped configuration, with this machine's loopback addresses, free
  // ports and a test secret on the command line (which wins over the file).
  const tlsArgs = options.tls
    ? [`--tls-listening-port=${tlsPort}`, `--cert=${options.tls.certFile}`, `--pkey=${options.tls.keyFile}`]
    : ["--no-tls"];
  const args = [
    "-c",
    path.join(repoRoot, "server", "deploy", "turnserver.conf"),
    `--listening-ip=${address}`,
    `--listening-port=${port}`,
    `--relay-ip=${address}`,
    `--min-port=${minPort}`,
    `--max-port=${minPort + 99}`,
    "--use-auth-secret",
    `--static-auth-secret=${secret}`,
    "--realm=mirrant.test",
    ...tlsArgs,
    "--no-dtls",
    "--relay-threads=1",
    // On loopback both pages and their relay addresses are this machine's.
    ...(options.netns ? [] : ["--allow-loopback-peers"]),
    `--pidfile=${path.join(dir, "turnserver.pid")}`,
    `--userdb=${path.join(dir, "turndb")}`,
  ];
  const [command, commandArgs] = options.netns ? options.netns.wrap(binary, args) : [binary, args];
  const child = startChild("turnserver", command, commandArgs);
  const stop = async () => {
    await child.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitForOutput(child, /Relay ports initialization done/, 15_000);
    if (!options.netns) {
      await waitUntil(
        () => isPortTaken(port),
        (up) => up,
        { timeoutMs: 10_000, what: `turnserver to listen on 127.0.0.1:${port}` },
      );
    } else {
      const netns = options.netns;
      await waitUntil(
        () => connectMs(/** @type {any} */ (netns), address, port).then(() => true),
        (up) => up,
        { timeoutMs: 10_000, what: `turnserver to listen on ${address}:${port}` },
      );
    }
  } catch (err) {
    await stop();
    throw err;
  }
  return {
    port,
    uri: `turn:${address}:${port}?transport=udp`,
    tcpUri: `turn:${address}:${port}?transport=tcp`,
    tlsUri: options.tls ? `turns:${address}:${tlsPort}?transport=tcp` : null,
    secret,
    child,
    stop,
  };
}
