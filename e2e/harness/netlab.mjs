// @ts-check
// A network lab in namespaces of its own: the internet ("wan"), and sites
// that each sit behind a NAT router and reach the wan through an impaired
// wire. Needs root; nothing of it touches the machine's own network.
//
//   lan ns ── lan0 ═ veth ═ lan0 ── router ns ── wan0 ═ veth ═ w-SITE ─┐
//   (192.168.N.2)          (192.168.N.1)   (wan address)                │ wan ns
//                                               bridge j-SITE: w-SITE + tap ta-SITE
//                                               ta-SITE ⇄ vde_switch ⇄ wirefilter ⇄ tap tb-SITE
//                                               bridge inet: tb-SITE…, 203.0.113.1, 198.51.100.1
//
// API (kept stable; journeys and benchmarks build on it):
//   netLabUnavailable()          why no lab can be made here, or null
//   createNetLab({ sites })      sites: [{ name, nat: "port-restricted" | "symmetric",
//                                wire?: Wire, blockUdp?: boolean, routerFirewall?: boolean }];
//                                returns a NetLab
//   NetLab.id                    unique per run; every namespace is named mlab-<id>-…
//   NetLab.wan                   LabNamespace of the internet: WAN_SERVER_ADDRESS (servers)
//   NetLab.sites[name]           { lan, router: LabNamespace, lanAddress, wanAddress, nat }
//   NetLab.setWire(name, wire)   delay/loss/bandwidth of that site's wire, both ways, at once
//   NetLab.blockUdp(name, on)    the site's router drops (or again forwards) UDP leaving the LAN
//   NetLab.cutUplink(name, on)   the site's router drops everything to and from the wan, or not
//   NetLab.renumber(name)        gives the site's router a new wan address (a new public
//                                address, as after a hand-over); returns it
//   NetLab.stop()                kills the lab's daemons by pid, deletes its namespaces
//   LabNamespace                 { name, address, wrap(cmd, args), run(cmd, args), stop() };
//                                wrap/address fit where a NetworkNamespace is taken
//   browserInNamespace(ns)       an executable path for Playwright: Chromium inside ns
//   forwardFromNamespace(ns, port)  127.0.0.1:port here reaches 127.0.0.1:port inside ns
//                                (e.g. a DevTools port of a browser at a site); returns a stopper
//
// Port-restricted NAT is nft's plain masquerade (one mapping per inside
// address and port, only answers come back); symmetric is masquerade random
// (a new outside port for every destination). Like a home router, a router
// takes nothing unasked from the wan for itself.
import { execFile, execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { which } from "./paths.mjs";
import { chromiumPath } from "./browser.mjs";
import { waitUntil } from "./wait.mjs";
import { startChild, waitForOutput } from "./process.mjs";

/** Where the lab's servers (signaling, coturn) listen, on the wan. */
export const WAN_SERVER_ADDRESS = "203.0.113.1";
const WAN_NETS = [
  { gateway: "203.0.113.1", prefix: "203.0.113" },
  { gateway: "198.51.100.1", prefix: "198.51.100" },
];
const TOOLS = ["ip", "nft", "nsenter", "vde_switch", "wirefilter"];

/**
 * @typedef {object} Wire
 * @property {number} [delayMs]        one way, each direction (25 → 50 ms round trip)
 * @property {number} [lossPercent]    each direction
 * @property {number} [bandwidthBytesPerSecond] each direction; 0 or absent: unlimited
 */

/**
 * @typedef {object} LabNamespace
 * @property {string} name     the `ip netns` name
 * @property {string} address  its main IPv4 address
 * @property {(command: string, args: string[]) => [string, string[]]} wrap
 *   the command line that runs `command` inside the namespace
 * @property {(command: string, args: string[]) => string} run  runs to the end; its stdout
 * @property {() => Promise<void>} stop  nothing: the lab deletes its namespaces
 */

/**
 * @typedef {object} Site
 * @property {string} name
 * @property {"port-restricted" | "symmetric"} nat
 * @property {LabNamespace} lan
 * @property {LabNamespace} router
 * @property {string} lanAddress
 * @property {string} wanAddress  the router's public address (changes with renumber)
 */

/**
 * @typedef {object} NetLab
 * @property {string} id
 * @property {LabNamespace} wan
 * @property {Record<string, Site>} sites
 * @property {(site: string, wire: Wire) => Promise<void>} setWire
 * @property {(site: string, on: boolean) => void} blockUdp
 * @property {(site: string, on: boolean) => void} cutUplink
 * @property {(site: string) => string} renumber
 * @property {() => Promise<void>} stop
 */

/**
 * Why the lab cannot be made here, or null when it can.
 * @returns {string | null}
 */
export function netLabUnavailable() {
  if (typeof process.getuid === "function" && process.getuid() !== 0) {
    return "the network lab needs root (namespaces, nft, tap devices); run the journey as root";
  }
  for (const tool of TOOLS) {
    if (!which(tool)) return `${tool} is not installed (bash scripts/setup.sh installs nftables and vde2)`;
  }
  return null;
}

/** @param {string} command @param {string[]} args */
function sh(command, args) {
  try {
    return execFileSync(command, args, { stdio: ["ignore", "pipe", "pipe"], timeout: 15_000 }).toString();
  } catch (err) {
    const e = /** @type {any} */ (err);
    throw new Error(`${command} ${args.join(" ")} failed: ${String(e.stderr ?? e.message).trim()}`);
  }
}

/** @param {string} name @param {string} address @returns {LabNamespace} */
function labNamespace(name, address) {
  const ns = {
    name,
    address,
    /** @type {(command: string, args: string[]) => [string, string[]]} */
    wrap: (command, args) => ["nsenter", [`--net=/run/netns/${name}`, "--", command, ...args]],
    /** @param {string} command @param {string[]} args */
    run: (command, args) => sh("nsenter", [`--net=/run/netns/${name}`, "--", command, ...args]),
    stop: async () => {},
  };
  return ns;
}

/**
 * @param {string} pidFile
 * @returns {number | null}
 */
function readPid(pidFile) {
  try {
    const pid = Number(fs.readFileSync(pidFile, "utf8").trim());
    return Number.isInteger(pid) && pid > 0 ? pid : null;
  } catch {
    return null;
  }
}

/** @param {number} pid */
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/**
 * One command to a wirefilter's management socket.
 * @param {string} socketPath
 * @param {string[]} commands
 */
function wirefilterCommand(socketPath, commands) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(socketPath);
    let out = "";
    const timer = setTimeout(() => {
      socket.destroy();
      resolve(out);
    }, 300);
    socket.on("data", (d) => (out += d.toString()));
    socket.on("error", (err) => {
      clearTimeout(timer);
      reject(err);
    });
    socket.on("connect", () => socket.write(commands.map((c) => `${c}\n`).join("")));
  });
}

/** wirefilter's arguments for a wire. @param {Wire} wire */
function wireArgs(wire) {
  const args = [];
  if (wire.delayMs) args.push("-d", String(wire.delayMs));
  if (wire.lossPercent) args.push("-l", String(wire.lossPercent));
  if (wire.bandwidthBytesPerSecond) args.push("-b", String(wire.bandwidthBytesPerSecond));
  return args;
}

/** The router's nft rules: NAT, its own firewall, and the two switches the tests pull. */
function routerRules(/** @type {"port-restricted" | "symmetric"} */ nat, firewall = true) {
  return `
table ip lab {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan0" masquerade${nat === "symmetric" ? " random" : ""}
  }
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "wan0" ct state established,related accept
    ${firewall ? 'iifname "wan0" drop' : ""}
  }
  chain forward {
    type filter hook forward priority filter; policy accept;
    iifname "wan0" ct state established,related accept
    iifname "wan0" drop
  }
  chain cut {
    type filter hook forward priority filter - 10; policy accept;
  }
  chain block_udp {
    type filter hook forward priority filter - 5; policy accept;
  }
}
`;
}

// The rule that drops all UDP leaving a site's LAN, in its router's block_udp chain.
const BLOCK_UDP_RULE = ["add", "rule", "ip", "lab", "block_udp", "iifname", "lan0", "meta", "l4proto", "udp", "drop"];

/**
 * A site's `routerFirewall: false` leaves out the router's own firewall
 * (kept for the record: see e2e/README.md, "Why a lab router has a firewall").
 * @param {{ sites: { name: string, nat: "port-restricted" | "symmetric", wire?: Wire, blockUdp?: boolean,
 *   routerFirewall?: boolean }[] }} options
 * @returns {Promise<NetLab>}
 */
export async function createNetLab(options) {
  const unavailable = netLabUnavailable();
  if (unavailable) throw new Error(unavailable);
  if (options.sites.length < 1 || options.sites.length > WAN_NETS.length * 50)
    throw new Error("a lab has 1 to 100 sites");
  for (const site of options.sites) {
    if (!/^[a-z][a-z0-9]{0,8}$/.test(site.name))
      throw new Error(`site name must be 1–9 lower-case letters/digits: ${site.name}`);
  }
  const id = crypto.randomBytes(3).toString("hex");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `mirrant-netlab-${id}-`));
  /** @type {string[]} */
  const namespaces = [];
  /** @type {string[]} */
  const pidFiles = [];
  // Should the process end without stop() (an uncaught error, process.exit),
  // the daemons and namespaces go with it all the same.
  const stopNow = () => {
    for (const file of pidFiles) {
      const pid = readPid(file);
      if (pid && alive(pid)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
    for (const name of namespaces) {
      try {
        execFileSync("ip", ["netns", "del", name], { stdio: "ignore" });
      } catch {
        // keep deleting the rest
      }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  process.once("exit", stopNow);
  const stop = async () => {
    process.off("exit", stopNow);
    for (const file of pidFiles) {
      const pid = readPid(file);
      if (pid && alive(pid)) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // already gone
        }
      }
    }
    for (const file of pidFiles) {
      const pid = readPid(file);
      if (pid)
        await waitUntil(
          () => alive(pid),
          (a) => !a,
          { timeoutMs: 3000, what: `pid ${pid} to end` },
        ).catch(() => {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // already gone
          }
        });
    }
    pidFiles.length = 0;
    for (const name of namespaces.reverse()) {
      try {
        sh("ip", ["netns", "del", name]);
      } catch {
        // keep deleting the rest
      }
    }
    namespaces.length = 0;
    fs.rmSync(dir, { recursive: true, force: true });
  };
  const addNamespace = (/** @type {string} */ suffix, /** @type {string} */ address) => {
    const name = `mlab-${id}-${suffix}`;
    sh("ip", ["netns", "add", name]);
    namespaces.push(name);
    const ns = labNamespace(name, address);
    // IPv4 only: an IPv6 link-local address that turns valid after its
    // duplicate check is a network change a browser would react to mid-run.
    ns.run("sysctl", ["-qw", "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"]);
    ns.run("ip", ["link", "set", "lo", "up"]);
    return ns;
  };
  try {
    const wan = addNamespace("wan", WAN_SERVER_ADDRESS);
    wan.run("ip", ["link", "add", "inet", "type", "bridge"]);
    for (const w of WAN_NETS) wan.run("ip", ["addr", "add", `${w.gateway}/24`, "dev", "inet"]);
    wan.run("ip", ["link", "set", "inet", "up"]);
    wan.run("sysctl", ["-qw", "net.ipv4.ip_forward=1"]);

    /** @type {Record<string, Site>} */
    const sites = {};
    /** @type {Record<string, string>} */
    const wireSockets = {};
    const renumbered = /** @type {Record<string, number>} */ ({});
    for (const [index, wanted] of options.sites.entries()) {
      const wanNet = WAN_NETS[index % WAN_NETS.length];
      const hostPart = 10 + Math.floor(index / WAN_NETS.length);
      const wanAddress = `${wanNet.prefix}.${hostPart}`;
      const lanAddress = `192.168.${index + 1}.2`;
      const router = addNamespace(`${wanted.name}-r`, wanAddress);
      const lan = addNamespace(wanted.name, lanAddress);

      // LAN: one machine behind the router.
      sh("ip", ["-n", lan.name, "link", "add", "lan0", "type", "veth", "peer", "name", "lan0", "netns", router.name]);
      lan.run("ip", ["addr", "add", `${lanAddress}/24`, "dev", "lan0"]);
      lan.run("ip", ["link", "set", "lan0", "up"]);
      lan.run("ip", ["route", "add", "default", "via", `192.168.${index + 1}.1`]);
      router.run("ip", ["addr", "add", `192.168.${index + 1}.1/24`, "dev", "lan0"]);
      router.run("ip", ["link", "set", "lan0", "up"]);

      // Uplink: router wan0 ⇄ w-SITE in bridge j-SITE with tap ta-SITE; the
      // wire joins ta-SITE to tb-SITE on the wan's bridge.
      const w = `w-${wanted.name}`;
      const j = `j-${wanted.name}`;
      const ta = `ta-${wanted.name}`;
      const tb = `tb-${wanted.name}`;
      sh("ip", ["-n", router.name, "link", "add", "wan0", "type", "veth", "peer", "name", w, "netns", wan.name]);
      // A new address added before the old one goes takes its place (renumber).
      router.run("sysctl", ["-qw", "net.ipv4.conf.wan0.promote_secondaries=1"]);
      router.run("ip", ["addr", "add", `${wanAddress}/24`, "dev", "wan0"]);
      router.run("ip", ["link", "set", "wan0", "up"]);
      router.run("ip", ["route", "add", "default", "via", wanNet.gateway]);
      router.run("sysctl", ["-qw", "net.ipv4.ip_forward=1"]);
      wan.run("ip", ["link", "add", j, "type", "bridge"]);
      for (const tap of [ta, tb]) wan.run("ip", ["tuntap", "add", "dev", tap, "mode", "tap"]);
      wan.run("ip", ["link", "set", w, "master", j]);
      wan.run("ip", ["link", "set", ta, "master", j]);
      wan.run("ip", ["link", "set", tb, "master", "inet"]);
      for (const link of [w, j, ta, tb]) wan.run("ip", ["link", "set", link, "up"]);

      const rulesFile = path.join(dir, `${wanted.name}.nft`);
      fs.writeFileSync(rulesFile, routerRules(wanted.nat, wanted.routerFirewall !== false));
      router.run("nft", ["-f", rulesFile]);

      const switchDir = path.join(dir, `${wanted.name}.vde`);
      const switchPid = path.join(dir, `${wanted.name}.switch.pid`);
      const wirePid = path.join(dir, `${wanted.name}.wire.pid`);
      const mgmt = path.join(dir, `${wanted.name}.wire.mgmt`);
      pidFiles.push(switchPid, wirePid);
      wan.run("vde_switch", ["--daemon", "--hub", "--tap", ta, "--sock", switchDir, "--pidfile", switchPid]);
      await waitUntil(
        () => fs.existsSync(path.join(switchDir, "ctl")),
        (up) => up,
        {
          timeoutMs: 5000,
          what: `vde_switch of ${wanted.name} to open ${switchDir}`,
        },
      );
      wan.run("wirefilter", [
        "--daemon",
        "--pidfile",
        wirePid,
        "-M",
        mgmt,
        "-v",
        `${switchDir}:tap://${tb}`,
        ...wireArgs(wanted.wire ?? {}),
      ]);
      await waitUntil(
        () => fs.existsSync(mgmt) && readPid(wirePid) !== null,
        (up) => up,
        {
          timeoutMs: 5000,
          what: `wirefilter of ${wanted.name} to start`,
        },
      );
      wireSockets[wanted.name] = mgmt;
      sites[wanted.name] = { name: wanted.name, nat: wanted.nat, lan, router, lanAddress, wanAddress };
      if (wanted.blockUdp) router.run("nft", BLOCK_UDP_RULE);
    }

    const siteOf = (/** @type {string} */ name) => {
      const site = sites[name];
      if (!site) throw new Error(`no site ${name} in this lab`);
      return site;
    };
    const lab = {
      id,
      wan,
      sites,
      /** @param {string} name @param {Wire} wire */
      async setWire(name, wire) {
        siteOf(name);
        await wirefilterCommand(wireSockets[name], [
          `delay ${wire.delayMs ?? 0}`,
          `loss ${wire.lossPercent ?? 0}`,
          `bandwidth ${wire.bandwidthBytesPerSecond ?? 0}`,
        ]);
      },
      /** @param {string} name @param {boolean} on */
      blockUdp(name, on) {
        const { router } = siteOf(name);
        router.run("nft", ["flush", "chain", "ip", "lab", "block_udp"]);
        if (on) router.run("nft", BLOCK_UDP_RULE);
      },
      /** @param {string} name @param {boolean} on */
      cutUplink(name, on) {
        const { router } = siteOf(name);
        router.run("nft", ["flush", "chain", "ip", "lab", "cut"]);
        if (on) {
          router.run("nft", ["add", "rule", "ip", "lab", "cut", "iifname", "wan0", "drop"]);
          router.run("nft", ["add", "rule", "ip", "lab", "cut", "oifname", "wan0", "drop"]);
        }
      },
      /** @param {string} name */
      renumber(name) {
        const site = siteOf(name);
        const index = options.sites.findIndex((s) => s.name === name);
        const wanNet = WAN_NETS[index % WAN_NETS.length];
        renumbered[name] = (renumbered[name] ?? 0) + 1;
        const next = `${wanNet.prefix}.${100 + Math.floor(index / WAN_NETS.length) * 10 + renumbered[name]}`;
        // Masquerade forgets every mapping of the address that goes away.
        site.router.run("ip", ["addr", "add", `${next}/24`, "dev", "wan0"]);
        site.router.run("ip", ["addr", "del", `${site.wanAddress}/24`, "dev", "wan0"]);
        site.router.run("ip", ["route", "replace", "default", "via", wanNet.gateway]);
        site.wanAddress = next;
        site.router.address = next;
        return next;
      },
      stop,
    };
    return lab;
  } catch (err) {
    await stop();
    throw err;
  }
}

/**
 * An executable that runs Chromium inside the namespace, for Playwright's
 * `executablePath`. Playwright passes one `--disable-features=` list; the
 * wrapper adds WebRtcHideLocalIpsWithMdns to it, so pages offer their LAN
 * addresses as they are instead of mDNS names nobody in the lab resolves.
 * @param {LabNamespace} ns
 * @returns {{ path: string, remove: () => void }}
 */
export function browserInNamespace(ns) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `mirrant-netlab-browser-`));
  const file = path.join(dir, "chromium");
  fs.writeFileSync(
    file,
    `#!/bin/sh
# Chromium inside the network namespace ${ns.name}.
for arg do
  shift
  case "$arg" in
    --disable-features=*) arg="$arg,WebRtcHideLocalIpsWithMdns" ;;
  esac
  set -- "$@" "$arg"
done
exec nsenter --net=/run/netns/${ns.name} -- ${chromiumPath()} "$@"
`,
    { mode: 0o755 },
  );
  return { path: file, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Makes 127.0.0.1:`port` of this machine reach 127.0.0.1:`port` inside the
 * namespace, through a Unix socket (the file system is shared, the network
 * is not): for a DevTools port of a browser at a site, whose answers name
 * that same address. Returns a stopper.
 * @param {LabNamespace} ns
 * @param {number} port
 * @returns {Promise<() => Promise<void>>}
 */
export async function forwardFromNamespace(ns, port) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-netlab-forward-"));
  const socketPath = path.join(dir, "forward.sock");
  const inner = `
const net = require("node:net");
net.createServer((c) => {
  const u = net.connect(${port}, "127.0.0.1");
  c.pipe(u); u.pipe(c);
  c.on("error", () => u.destroy()); u.on("error", () => c.destroy());
}).listen(${JSON.stringify(socketPath)}, () => console.log("forwarding"));`;
  const [cmd, args] = ns.wrap(process.execPath, ["-e", inner]);
  const child = startChild("forward", cmd, args);
  await waitForOutput(child, /forwarding/, 10_000);
  const server = net.createServer((c) => {
    const u = net.connect(socketPath);
    c.pipe(u);
    u.pipe(c);
    c.on("error", () => u.destroy());
    u.on("error", () => c.destroy());
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(undefined));
  });
  return async () => {
    await new Promise((resolve) => server.close(() => resolve(undefined)));
    await child.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  };
}

/**
 * Median TCP connect time from one namespace to address:port, in ms (five
 * connects): one round trip, for checking a wire.
 * @param {LabNamespace} from
 * @param {string} address
 * @param {number} port
 * @returns {Promise<number>}
 */
export function connectMs(from, address, port) {
  const script = `
const net = require("node:net");
const times = [];
const once = () => new Promise((resolve, reject) => {
  const t0 = process.hrtime.bigint();
  const s = net.connect({ host: ${JSON.stringify(address)}, port: ${port} }, () => {
    times.push(Number(process.hrtime.bigint() - t0) / 1e6); s.destroy(); resolve();
  });
  s.setTimeout(5000, () => reject(new Error("timeout")));
  s.on("error", reject);
});
(async () => { for (let i = 0; i < 5; i++) await once(); times.sort((a, b) => a - b); console.log(times[2]); })()
  .catch((e) => { console.error(e.message); process.exit(1); });`;
  return new Promise((resolve, reject) => {
    const [cmd, args] = from.wrap(process.execPath, ["-e", script]);
    execFile(cmd, args, (err, stdout, stderr) => {
      if (err) reject(new Error(`connect to ${address}:${port} from ${from.name} failed: ${stderr || err.message}`));
      else resolve(Number(stdout.trim()));
    });
  });
}
