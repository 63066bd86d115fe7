// Journey: a host page on one signaling server and a viewer page on another,
// both servers sharing one Redis. The viewer asks for the host's Desk ID, the
// host accepts, the picture plays through SDP and ICE relayed across the two
// servers; the viewer disconnects and the host is told. Then the viewer asks
// again, the host's server dies before the host answers, and the viewer is
// told its request is lost.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  expectNotice,
  goOnline,
  homeScreen,
  incomingDialog,
  launchBrowser,
  ONE_DISPLAY,
  openDesk,
  pressDisconnect,
  requestSession,
  startRedis,
  startSession,
  startSignalServer,
  waitForRemoteVideo,
  type Desk,
  type RedisServer,
  type SignalServer,
} from "../harness/index.mjs";
import type { Browser } from "playwright-core";

let redis: RedisServer;
let serverA: SignalServer;
let serverB: SignalServer;
let browser: Browser;
let host: Desk;
let viewer: Desk;
let hostId = "";
let viewerId = "";

beforeAll(async () => {
  redis = await startRedis();
  const fleetArgs = ["--redis", redis.url, "--redis-ttl", "2"];
  serverA = await startSignalServer({ extraArgs: fleetArgs });
  serverB = await startSignalServer({ extraArgs: fleetArgs });
  browser = await launchBrowser();
  host = await openDesk(browser, `${serverA.httpUrl}/`, { name: "host", bridge: { displays: ONE_DISPLAY } });
  viewer = await openDesk(browser, `${serverB.httpUrl}/`, { name: "viewer", bridge: { displays: ONE_DISPLAY } });
  [hostId, viewerId] = await Promise.all([goOnline(host.page, serverA.wsUrl), goOnline(viewer.page, serverB.wsUrl)]);
});

afterAll(async () => {
  await browser?.close();
  for (const s of [serverA, serverB]) await s?.stop();
  await redis?.stop();
});

describe("two signaling servers sharing Redis", () => {
  it("connects a viewer on one server to a host on the other and plays the picture", async () => {
    expect(hostId).not.toBe(viewerId);
    await startSession({ host, viewer, hostId });
    const video = await waitForRemoteVideo(viewer.page, 30_000);
    expect(video!.videoWidth).toBeGreaterThan(0);

    await pressDisconnect(viewer.page);
    await expectNotice(host.page, "Session ended: User disconnected");
    await homeScreen(host.page).waitFor({ timeout: 15_000 });
  });

  // A session in progress outlives its host's server (fleet-proxy.test.ts);
  // a request still waiting for the host's answer cannot, and ends.
  it("tells a waiting viewer when the host's server is lost", async () => {
    await requestSession(viewer.page, hostId);
    await incomingDialog(host.page).waitFor({ timeout: 15_000 });
    serverA.child.proc.kill("SIGKILL");
    await serverA.child.exited;
    await expectNotice(viewer.page, "Session ended: Peer connection lost", 15_000);
    await homeScreen(viewer.page).waitFor({ timeout: 15_000 });
  });
});
