// @ts-check
// The network lab by hand: builds a host site and a viewer site behind their
// NATs, with the signaling server and coturn on the wan, prints how to reach
// each namespace, and tears everything down on Ctrl-C (or SIGTERM).
//
//   sudo node e2e/harness/netlab-cli.mjs [--nat port-restricted|symmetric]
//     [--host-nat …] [--viewer-nat …] [--delay MS] [--loss PERCENT]
//     [--bandwidth BYTES_PER_S] [--block-udp-viewer] [--no-servers]
//
// --delay and --loss apply to each direction of both sites' wires.
import { parseArgs } from "node:util";
import { createNetLab, WAN_SERVER_ADDRESS } from "./netlab.mjs";
import { startTurnServer } from "./turn.mjs";
import { startSignalServer } from "./server.mjs";
import { LAB_SIGNAL_PORT } from "./labWorld.mjs";

const { values } = parseArgs({
  options: {
    nat: { type: "string", default: "port-restricted" },
    "host-nat": { type: "string" },
    "viewer-nat": { type: "string" },
    delay: { type: "string", default: "0" },
    loss: { type: "string", default: "0" },
    bandwidth: { type: "string", default: "0" },
    "block-udp-viewer": { type: "boolean", default: false },
    "no-servers": { type: "boolean", default: false },
  },
});

/** @param {string | undefined} value @returns {"port-restricted" | "symmetric"} */
function natKind(value) {
  if (value === "port-restricted" || value === "symmetric") return value;
  throw new Error(`--nat must be port-restricted or symmetric, not ${value}`);
}

const wire = {
  delayMs: Number(values.delay),
  lossPercent: Number(values.loss),
  bandwidthBytesPerSecond: Number(values.bandwidth),
};
const lab = await createNetLab({
  sites: [
    { name: "host", nat: natKind(values["host-nat"] ?? values.nat), wire },
    { name: "viewer", nat: natKind(values["viewer-nat"] ?? values.nat), wire, blockUdp: values["block-udp-viewer"] },
  ],
});
/** @type {(() => Promise<void>)[]} */
const stops = [() => lab.stop()];
let stopping = false;
const stopAll = async () => {
  if (stopping) return;
  stopping = true;
  for (const s of stops.reverse()) await s().catch((err) => console.error(err.message));
  console.log(`lab ${lab.id} torn down`);
  process.exit(0);
};
process.on("SIGINT", stopAll);
process.on("SIGTERM", stopAll);

try {
  console.log(`lab ${lab.id}`);
  console.log(`  wan      ${lab.wan.name}  (${WAN_SERVER_ADDRESS}, 198.51.100.1)`);
  for (const site of Object.values(lab.sites)) {
    console.log(
      `  ${site.name.padEnd(8)} ${site.lan.name}  ${site.lanAddress} behind ${site.nat} NAT ${site.wanAddress}`,
    );
  }
  if (!values["no-servers"]) {
    const turn = await startTurnServer({ netns: lab.wan });
    stops.push(() => turn.stop());
    const server = await startSignalServer({
      host: WAN_SERVER_ADDRESS,
      port: LAB_SIGNAL_PORT,
      netns: lab.wan,
      extraArgs: [
        "--stun-urls",
        `stun:${WAN_SERVER_ADDRESS}:${turn.port}`,
        "--turn-uris",
        `${turn.uri},${turn.tcpUri}`,
        "--turn-secret",
        turn.secret,
      ],
    });
    stops.push(() => server.stop());
    console.log(`  signaling ${server.wsUrl}, front end ${server.httpUrl}/`);
    console.log(`  coturn    ${turn.uri} ${turn.tcpUri}`);
  }
  console.log(`run a command at a site:  nsenter --net=/run/netns/${lab.sites.host.lan.name} -- COMMAND`);
  console.log("Ctrl-C tears the lab down");
} catch (err) {
  console.error(/** @type {Error} */ (err).message);
  await stopAll();
}
setInterval(() => {}, 1 << 30);
