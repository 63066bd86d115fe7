// @ts-check
// A network namespace of the test's own: only a loopback interface, which
// also carries the given address (e.g. 10.222.0.1), so a server can listen
// on a LAN-style address without any traffic leaving the machine. The
// namespace lives as long as its holder process and whatever was started
// in it; processes join it through nsenter.
import { execFileSync } from "node:child_process";
import { startChild, waitForOutput } from "./process.mjs";
import { which } from "./paths.mjs";

/**
 * @typedef {object} NetworkNamespace
 * @property {string} address
 * @property {(command: string, args: string[]) => [string, string[]]} wrap
 *   the command line that runs `command` inside the namespace
 * @property {() => Promise<void>} stop
 */

/**
 * Why no namespace can be made here (not root, no unshare/ip/nsenter, or the
 * kernel refuses), or null when it can.
 * @returns {string | null}
 */
export function networkNamespaceUnavailable() {
  for (const tool of ["unshare", "nsenter", "ip"]) {
    if (!which(tool)) return `${tool} is not installed`;
  }
  try {
    execFileSync("unshare", ["-n", "ip", "link", "set", "lo", "up"], { stdio: "pipe", timeout: 10_000 });
    return null;
  } catch (err) {
    return `cannot create a network namespace: ${/** @type {Error} */ (err).message.split("\n")[0]}`;
  }
}

/**
 * @param {{ address: string }} options
 * @returns {Promise<NetworkNamespace>}
 */
export async function createNetworkNamespace(options) {
  const { address } = options;
  if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(address)) throw new Error(`not an IPv4 address: ${address}`);
  const holder = startChild("netns", "unshare", [
    "-n",
    "sh",
    "-c",
    `ip link set lo up && ip addr add ${address}/32 dev lo && echo ready && exec sleep 86400`,
  ]);
  try {
    await waitForOutput(holder, /^ready$/m, 10_000);
  } catch (err) {
    await holder.stop();
    throw err;
  }
  const pid = String(holder.proc.pid);
  return {
    address,
    wrap: (command, args) => ["nsenter", ["-t", pid, "-n", "--", command, ...args]],
    stop: () => holder.stop(),
  };
}
