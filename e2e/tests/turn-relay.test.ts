// Journey: two desks whose peer connections may use relay candidates only
// meet through a real coturn, with the time-limited credentials that the
// signaling server hands out at /api/turn/credentials. The picture plays, the
// selected candidate pair is relayed on both sides, and coturn refuses
// credentials whose lifetime has run out.
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  ensureArtifactsDir,
  goOnline,
  sleep,
  startSession,
  startSignalServer,
  startTurnServer,
  waitForRemoteVideo,
  waitUntil,
  type SignalServer,
  type TurnServer,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

let turn: TurnServer;
let world: World;
// A second signaling server on the same coturn whose credentials live one second.
let shortLived: SignalServer;

function turnArgs(ttlSeconds: number) {
  return [
    "--turn-uris",
    turn.uri,
    "--turn-secret",
    turn.secret,
    "--turn-ttl",
    String(ttlSeconds),
    "--stun-urls",
    "none",
  ];
}

beforeAll(async () => {
  turn = await startTurnServer();
  world = await createWorld({ serverArgs: turnArgs(3600), forceRelay: true, goOnline: false });
  [world.hostId, world.viewerId] = await Promise.all([
    goOnline(world.host.page, world.server.wsUrl),
    goOnline(world.viewer.page, world.server.wsUrl),
  ]);
  shortLived = await startSignalServer({ extraArgs: turnArgs(1) });
});

afterAll(async () => {
  await world?.saveLogs("turn-relay");
  if (turn) fs.writeFileSync(path.join(ensureArtifactsDir(), "turn-relay-coturn.log"), turn.child.output());
  await shortLived?.stop();
  await world?.stop();
  await turn?.stop();
});

/** Whether the page has its answer from /api/turn/credentials. */
async function fetchedIceServers(page: Page) {
  return page.evaluate(() =>
    performance.getEntriesByType("resource").some((e) => e.name.includes("/api/turn/credentials?device_id=")),
  );
}

/** The selected candidate pair of the page's latest peer connection, with both candidates. */
async function selectedPair(page: Page) {
  return page.evaluate(async () => {
    const list = (window as any).__e2ePeerConnections ?? [];
    const pc: RTCPeerConnection | undefined = list[list.length - 1];
    if (!pc) return null;
    const reports = new Map<string, any>();
    (await pc.getStats()).forEach((r: any) => reports.set(r.id, r));
    const transport = [...reports.values()].find((r) => r.type === "transport" && r.selectedCandidatePairId);
    const pair = transport ? reports.get(transport.selectedCandidatePairId) : undefined;
    if (!pair) return null;
    return {
      state: pair.state as string,
      local: reports.get(pair.localCandidateId)?.candidateType as string,
      remote: reports.get(pair.remoteCandidateId)?.candidateType as string,
      bytesReceived: pair.bytesReceived as number,
      config: {
        policy: pc.getConfiguration().iceTransportPolicy,
        servers: (pc.getConfiguration().iceServers ?? []).map((s) => ({
          urls: s.urls,
          username: s.username,
          hasCredential: typeof s.credential === "string" && s.credential.length > 0,
        })),
      },
    };
  });
}

/**
 * Gathers candidates in the page with the given ICE servers and relay-only
 * policy; returns the candidate types found and the gathering errors.
 */
async function gatherRelay(page: Page, iceServers: RTCIceServer[]) {
  return page.evaluate(async (servers) => {
    const pc = new RTCPeerConnection({ iceServers: servers, iceTransportPolicy: "relay" });
    const types: string[] = [];
    const errors: number[] = [];
    pc.addEventListener("icecandidate", (e) => {
      if (e.candidate?.candidate) types.push(e.candidate.type ?? "unknown");
    });
    pc.addEventListener("icecandidateerror", (e) => errors.push((e as RTCPeerConnectionIceErrorEvent).errorCode));
    const done = new Promise<void>((resolve) => {
      pc.addEventListener("icegatheringstatechange", () => {
        if (pc.iceGatheringState === "complete") resolve();
      });
    });
    pc.createDataChannel("probe");
    await pc.setLocalDescription(await pc.createOffer());
    await Promise.race([done, new Promise((r) => setTimeout(r, 15_000))]);
    pc.close();
    return { types, errors };
  }, iceServers);
}

/**
 * A second signaling connection from the page: the Desk ID it is given
 * (servers hand TURN credentials only to desks connected to them). The socket
 * stays open on the page.
 */
async function registerOn(page: Page, wsUrl: string): Promise<string> {
  return page.evaluate(
    (url) =>
      new Promise<string>((resolve, reject) => {
        const socket = new WebSocket(url);
        (window as any).__e2eExtraSockets = [...((window as any).__e2eExtraSockets ?? []), socket];
        socket.onmessage = (e) => {
          const message = JSON.parse(String(e.data));
          if (message.type === "registered") resolve(message.device_id);
        };
        socket.onerror = () => reject(new Error(`WebSocket to ${url} failed`));
      }),
    wsUrl,
  );
}

async function credentials(server: SignalServer, deskId: string): Promise<RTCIceServer[]> {
  const res = await fetch(`${server.httpUrl}/api/turn/credentials?device_id=${deskId}`);
  expect(res.status).toBe(200);
  return ((await res.json()) as { ice_servers: RTCIceServer[] }).ice_servers;
}

describe("TURN relay through coturn", () => {
  it("plays the host's screen over a relayed candidate pair", async () => {
    const { host, viewer } = world;
    for (const desk of [host, viewer]) {
      await waitUntil(
        () => fetchedIceServers(desk.page),
        (done) => done,
        { what: `${desk.name} to fetch its ICE servers` },
      );
    }
    await startSession(world, { choices: { control: false, clipboard: false, fileTransfer: false, audio: true } });
    const video = await waitForRemoteVideo(viewer.page, 30_000);
    expect(video!.videoWidth).toBeGreaterThan(0);

    for (const desk of [host, viewer]) {
      const deskId = desk === host ? world.hostId : world.viewerId;
      const pair = await waitUntil(
        () => selectedPair(desk.page),
        (p) => p?.state === "succeeded" && p.bytesReceived > 0,
        { timeoutMs: 20_000, what: `${desk.name}'s selected candidate pair` },
      );
      expect(pair!.local).toBe("relay");
      expect(pair!.remote).toBe("relay");
      // The page used exactly what the signaling server handed out: the
      // coturn address with a credential for its own Desk ID.
      expect(pair!.config.policy).toBe("relay");
      expect(pair!.config.servers).toEqual([
        { urls: [turn.uri], username: expect.stringMatching(new RegExp(`^\\d{10}:${deskId}$`)), hasCredential: true },
      ]);
    }
    expect(turn.child.output()).not.toContain(`Cannot find credentials of user <`);
  });

  it("gets a relay candidate with fresh credentials and none once they have expired", async () => {
    const page = world.viewer.page;
    const fresh = await gatherRelay(page, await credentials(world.server, world.viewerId));
    expect(fresh.types).toContain("relay");

    const expiring = await credentials(shortLived, await registerOn(page, shortLived.wsUrl));
    const username = expiring[0].username!;
    // Lifetime 1 s: the expiry in the user name passes before coturn sees it.
    await sleep(2500);
    const expired = await gatherRelay(page, expiring);
    expect(expired.types).toEqual([]);
    expect(expired.errors.length).toBeGreaterThan(0);
    await waitUntil(
      () => turn.child.output(),
      (out) => out.includes(`Cannot find credentials of user <${username}>`),
      { what: "coturn to log the refused user name" },
    );
  });
});
