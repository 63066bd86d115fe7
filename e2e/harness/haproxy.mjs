// @ts-check
// Debian's haproxy in front of signaling servers, with the example
// configuration shipped in server/deploy/haproxy.cfg: only its listening
// address, stats socket and server addresses are put in for the test.
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { repoRoot, which } from "./paths.mjs";
import { freeLoopbackPort } from "./ports.mjs";
import { startChild } from "./process.mjs";
import { waitUntil } from "./wait.mjs";

export const haproxyExample = path.join(repoRoot, "server", "deploy", "haproxy.cfg");

/**
 * @typedef {object} Proxy
 * @property {number} port
 * @property {string} wsUrl   ws://127.0.0.1:<port>/ws
 * @property {string} httpUrl
 * @property {import("./process.mjs").Child} child
 * @property {(server: string) => Promise<string>} status  "UP", "DOWN", ... of a backend server
 * @property {(server: string, state: "ready" | "drain") => Promise<void>} setState  a drained server takes no new connections
 * @property {() => Promise<void>} stop
 */

/**
 * The example with the test's addresses: servers named as in the example
 * ("a", "b"), in order.
 * @param {string} example
 * @param {{ port: number, socket: string, servers: number[] }} where
 */
export function haproxyConfigFor(example, where) {
  const names = ["a", "b"];
  let text = example
    .replace(/^(\s*)bind :8787$/m, `$1bind 127.0.0.1:${where.port}`)
    .replace(/stats socket \S+/, `stats socket ${where.socket}`);
  where.servers.forEach((port, i) => {
    text = text.replace(new RegExp(`^(\\s*server ${names[i]}) \\S+`, "m"), `$1 127.0.0.1:${port}`);
  });
  for (const expected of [`bind 127.0.0.1:${where.port}`, `stats socket ${where.socket}`])
    if (!text.includes(expected)) throw new Error(`the HAProxy example changed shape: no "${expected}"`);
  return text;
}

/**
 * One command on the stats socket.
 * @param {string} socket
 * @param {string} command
 * @returns {Promise<string>}
 */
function ask(socket, command) {
  return new Promise((resolve, reject) => {
    let out = "";
    const c = net.connect(socket, () => c.write(command + "\n"));
    c.on("data", (d) => (out += d.toString()));
    c.on("end", () => resolve(out));
    c.on("error", reject);
  });
}

/**
 * @param {{ servers: number[] }} options  the signaling servers' ports, in the example's order
 * @returns {Promise<Proxy>}
 */
export async function startHaproxy(options) {
  const binary = which("haproxy");
  if (!binary) throw new Error("haproxy not found on PATH (apt-get install haproxy)");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-haproxy-"));
  const port = await freeLoopbackPort();
  const socket = path.join(dir, "stats.sock");
  const config = path.join(dir, "haproxy.cfg");
  fs.writeFileSync(
    config,
    haproxyConfigFor(fs.readFileSync(haproxyExample, "utf8"), { port, socket, servers: options.servers }),
  );
  const child = startChild("haproxy", binary, ["-db", "-f", config]);
  /** @param {string} server */
  const status = async (server) => {
    const csv = await ask(socket, "show stat");
    const row = csv.split("\n").find((line) => line.startsWith(`signal_servers,${server},`));
    if (!row) return "";
    const header = csv.split("\n")[0].replace(/^# /, "").split(",");
    return row.split(",")[header.indexOf("status")] ?? "";
  };
  try {
    await waitUntil(
      () => status(options.servers.length > 1 ? "b" : "a").catch(() => ""),
      (s) => s.startsWith("UP"),
      { timeoutMs: 15_000, what: "HAProxy up with its servers checked" },
    );
  } catch (err) {
    await child.stop();
    throw new Error(`${err instanceof Error ? err.message : err}\n${child.output()}`);
  }
  return {
    port,
    wsUrl: `ws://127.0.0.1:${port}/ws`,
    httpUrl: `http://127.0.0.1:${port}`,
    child,
    status,
    setState: async (server, state) => {
      const answer = await ask(socket, `set server signal_servers/${server} state ${state}`);
      if (answer.trim() !== "") throw new Error(`HAProxy refused the state ${state} for ${server}: ${answer}`);
    },
    stop: async () => {
      await child.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
