// Journeys across the network lab: each desk's browser at its own site
// behind a NAT router, the signaling server and coturn on the wan. The
// session comes up in each case, over the path that case leaves open, and
// the viewer's picture moves (frames presented, not just a playing clock).
import { afterEach, describe, expect, it } from "vitest";
import {
  createLabWorld,
  selectedCandidatePair,
  startSession,
  waitForRemoteVideo,
  waitUntil,
  type LabWorld,
  type LabWorldOptions,
} from "../harness/index.mjs";

let world: LabWorld | undefined;

afterEach(async (context) => {
  await world?.saveLogs(`network-nat-${context.task.name.replace(/\W+/g, "-")}`);
  await world?.stop();
  world = undefined;
});

// relayed: how the relaying side reaches coturn (null: a direct pair);
// viewerRelays: the viewer's own candidate is the relay one.
const cases: { name: string; lab: LabWorldOptions; relayed: "udp" | "tcp" | "tls" | null; viewerRelays?: boolean }[] = [
  {
    name: "both behind port-restricted NATs: direct",
    lab: { host: { nat: "port-restricted" }, viewer: { nat: "port-restricted" }, turn: ["udp"] },
    relayed: null,
  },
  {
    name: "both behind symmetric NATs: relayed over UDP",
    lab: { host: { nat: "symmetric" }, viewer: { nat: "symmetric" }, turn: ["udp"] },
    relayed: "udp",
  },
  {
    name: "UDP blocked at the viewer's site: relayed over TCP",
    lab: { host: { nat: "port-restricted" }, viewer: { nat: "port-restricted", blockUdp: true }, turn: ["udp", "tcp"] },
    relayed: "tcp",
    viewerRelays: true,
  },
  {
    name: "UDP blocked at the viewer's site: relayed over TLS",
    lab: { host: { nat: "port-restricted" }, viewer: { nat: "port-restricted", blockUdp: true }, turn: ["udp", "tls"] },
    relayed: "tls",
    viewerRelays: true,
  },
];

describe("sessions across NATs", () => {
  it.each(cases)("$name", async ({ lab, relayed, viewerRelays }) => {
    world = await createLabWorld(lab);
    await startSession(world, { choices: { control: false, clipboard: false, fileTransfer: false, audio: false } });
    await waitForRemoteVideo(world.viewer.page, 30_000, { frames: 30 });

    const turn = world.turn;
    const offered = (lab.turn ?? []).map((t) => (t === "udp" ? turn.uri : t === "tcp" ? turn.tcpUri : turn.tlsUri));
    const pairs = [];
    for (const desk of [world.host, world.viewer]) {
      const pair = await waitUntil(
        () => selectedCandidatePair(desk.page),
        (p) => p?.state === "succeeded" && p.bytesReceived > 0,
        { timeoutMs: 20_000, what: `${desk.name}'s selected candidate pair` },
      );
      // Every TURN URL the server is configured with reaches the page.
      expect(pair!.iceServerUrls).toEqual(expect.arrayContaining(offered));
      pairs.push(pair!);
    }
    const onViewer = pairs[1];
    const relaying = pairs.filter((p) => p.local === "relay");
    if (relayed === null) {
      expect(pairs.flatMap((p) => [p.local, p.remote])).not.toContain("relay");
    } else {
      expect(relaying.length).toBeGreaterThan(0);
      for (const p of relaying) expect(p.relayProtocol).toBe(relayed);
      if (viewerRelays) expect(onViewer.local).toBe("relay");
    }
  });
});
