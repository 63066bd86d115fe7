// The network lab itself: the NAT kinds map as their names say, a router
// takes nothing unasked from the wan, and the wire, UDP block, uplink cut and
// renumbering do what the journeys across it rely on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  WAN_SERVER_ADDRESS,
  connectMs,
  createNetLab,
  startChild,
  waitForOutput,
  type Child,
  type NetLab,
} from "../harness/index.mjs";

let lab: NetLab;
let echo: Child;

// On the wan: UDP on 7001 and 7002 and TCP on 7000, each answering with the
// address and port the packet came from.
const ECHO = `
const dgram = require("node:dgram"), net = require("node:net");
for (const port of [7001, 7002]) {
  const s = dgram.createSocket("udp4");
  s.on("message", (m, r) => s.send(r.address + ":" + r.port, r.port, r.address));
  s.bind(port, "${WAN_SERVER_ADDRESS}");
}
net.createServer((c) => { c.on("error", () => {}); c.end(c.remoteAddress + ":" + c.remotePort); }).listen(7000, "${WAN_SERVER_ADDRESS}", () => console.log("echo up"));`;

// At a site: one UDP socket asks both echo ports; prints what each saw, or "none".
const ASK_BOTH = `
const dgram = require("node:dgram");
const s = dgram.createSocket("udp4"), seen = {};
s.on("message", (m, r) => { seen[r.port] = String(m); });
s.bind(0, () => {
  for (const port of [7001, 7002]) s.send("?", port, "${WAN_SERVER_ADDRESS}");
  setTimeout(() => { console.log(JSON.stringify([seen[7001] ?? "none", seen[7002] ?? "none"])); s.close(); }, 1500);
});`;

// At a site: the address the TCP echo saw, or "none".
const ASK_TCP = `
const s = require("node:net").connect(7000, "${WAN_SERVER_ADDRESS}");
let out = ""; s.on("data", (d) => (out += d));
s.on("end", () => console.log(out)); s.on("error", () => console.log("none"));
s.setTimeout(2000, () => { console.log("none"); s.destroy(); });`;

function ask(site: string, script: string): string {
  return lab.sites[site].lan.run(process.execPath, ["-e", script]).trim();
}

beforeAll(async () => {
  lab = await createNetLab({
    sites: [
      { name: "cone", nat: "port-restricted", wire: { delayMs: 25 } },
      { name: "sym", nat: "symmetric" },
    ],
  });
  const [command, args] = lab.wan.wrap(process.execPath, ["-e", ECHO]);
  echo = startChild("echo", command, args);
  await waitForOutput(echo, /echo up/, 10_000);
});

afterAll(async () => {
  await echo?.stop();
  await lab?.stop();
});

describe("network lab", () => {
  it.each([
    { site: "cone", samePort: true },
    { site: "sym", samePort: false },
  ])("a $site NAT maps one socket to the wan with one port: $samePort", ({ site, samePort }) => {
    const [a, b] = JSON.parse(ask(site, ASK_BOTH)) as [string, string];
    const wan = lab.sites[site].wanAddress;
    expect(a.startsWith(`${wan}:`)).toBe(true);
    expect(b.startsWith(`${wan}:`)).toBe(true);
    expect(a === b).toBe(samePort);
  });

  it("a router drops a packet nobody at its site asked for", () => {
    // From the wan to the router's own address: no answer (ICMP or otherwise) and no entry kept.
    const probe = `
const s = require("node:dgram").createSocket("udp4");
s.on("error", (e) => { console.log("error " + e.code); process.exit(0); });
s.on("message", () => { console.log("answered"); process.exit(0); });
s.connect(40000, "${lab.sites.cone.wanAddress}", () => { s.send("?"); s.send("?"); setTimeout(() => { console.log("silent"); process.exit(0); }, 1000); });`;
    expect(lab.wan.run(process.execPath, ["-e", probe]).trim()).toBe("silent");
    expect(lab.sites.cone.router.run("cat", ["/proc/net/nf_conntrack"])).not.toContain("dport=40000");
  });

  it("delays the wire it is told to, at once", async () => {
    expect(await connectMs(lab.sites.cone.lan, WAN_SERVER_ADDRESS, 7000)).toBeGreaterThanOrEqual(50);
    await lab.setWire("cone", { delayMs: 0 });
    expect(await connectMs(lab.sites.cone.lan, WAN_SERVER_ADDRESS, 7000)).toBeLessThan(50);
    await lab.setWire("cone", { delayMs: 25 });
  });

  it("blocks UDP leaving a site, and lets it through again", () => {
    lab.blockUdp("sym", true);
    expect(ask("sym", ASK_BOTH)).toBe('["none","none"]');
    expect(ask("sym", ASK_TCP).startsWith(`${lab.sites.sym.wanAddress}:`)).toBe(true);
    lab.blockUdp("sym", false);
    expect(ask("sym", ASK_BOTH)).not.toContain("none");
  });

  it("cuts a site's uplink and restores it", () => {
    lab.cutUplink("sym", true);
    expect(ask("sym", ASK_TCP)).toBe("none");
    lab.cutUplink("sym", false);
    expect(ask("sym", ASK_TCP).startsWith(`${lab.sites.sym.wanAddress}:`)).toBe(true);
  });

  it("gives a site a new public address", () => {
    const before = lab.sites.sym.wanAddress;
    const after = lab.renumber("sym");
    expect(after).not.toBe(before);
    expect(lab.sites.sym.wanAddress).toBe(after);
    expect(ask("sym", ASK_TCP).startsWith(`${after}:`)).toBe(true);
  });
});
