// Journey: two signaling servers sharing one Redis behind HAProxy, configured
// with the example in server/deploy/haproxy.cfg (plain TCP, health checks on
// /healthz). Both pages reach the servers only through the proxy, the host
// on one server and the viewer on the other; the session plays.
// Then the host's server is killed: the proxy marks it down, the host's page
// comes back through the proxy to the other server with a new Desk ID, and
// the picture goes on over the same peer connection, the viewer told
// nothing. Ending the session afterwards brings both pages home.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  expectNotice,
  framesDecoded,
  homeScreen,
  noticeBar,
  peerConnectionDetails,
  pressDisconnect,
  readDeskId,
  sessionScreen,
  startSession,
  waitForRemoteVideo,
  waitUntil,
  startProxiedFleet,
  type ProxiedFleet,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

const REDIS_TTL_S = 2;

let fleet: ProxiedFleet;

beforeAll(async () => {
  fleet = await startProxiedFleet({ redisTtlSeconds: REDIS_TTL_S, hostOn: "a" });
});

afterAll(async () => {
  await fleet?.stop();
});

async function waitForMoreFrames(page: Page, what: string): Promise<number> {
  const before = await framesDecoded(page);
  return waitUntil(
    () => framesDecoded(page),
    (n) => n > before + 10,
    { timeoutMs: 20_000, what },
  );
}

describe("two signaling servers behind HAProxy", () => {
  it("plays a session whose host is on one server and viewer on the other", async () => {
    const { host, viewer, hostId, viewerId, serverOf } = fleet;
    expect(serverOf(hostId)).toBe(0);
    expect(serverOf(viewerId)).toBe(1);
    await startSession({ host, viewer, hostId });
    const video = await waitForRemoteVideo(viewer.page, 30_000);
    expect(video!.videoWidth).toBeGreaterThan(0);
  });

  it("moves the host to the other server when its server dies, and the picture goes on", async () => {
    const { servers, proxy, host, viewer, hostId, viewerId, serverOf } = fleet;
    const dead = serverOf(hostId);
    const survivor = 1 - dead;
    const deadName = dead === 0 ? "a" : "b";
    const pcBefore = await peerConnectionDetails(viewer.page);
    await waitForMoreFrames(viewer.page, "frames before the kill");

    const opensBefore = (servers[survivor].child.output().match(/open conn=/g) ?? []).length;
    const killedAt = Date.now();
    servers[dead].child.proc.kill("SIGKILL");
    await servers[dead].child.exited;
    await waitUntil(
      () => proxy.status(deadName),
      (s) => s.startsWith("DOWN"),
      { timeoutMs: 10_000, what: `HAProxy to mark server ${deadName} down` },
    );
    console.log(`[fleet-proxy] HAProxy marked the killed server down ${Date.now() - killedAt} ms after the kill`);

    // The host's page reconnects by itself, through the proxy, to the server
    // left, and registers there (its session screen stays up meanwhile).
    const opened = await waitUntil(
      () => [...servers[survivor].child.output().matchAll(/open conn=\d+ desk=(\d{9}) /g)].map((m) => m[1]),
      (ids) => ids.length > opensBefore,
      { timeoutMs: 20_000, what: "the host's page to register with the server left" },
    );
    const newHostId = opened[opened.length - 1];
    expect(newHostId).not.toBe(hostId);
    expect(newHostId).not.toBe(viewerId);
    console.log(`[fleet-proxy] host registered again ${Date.now() - killedAt} ms after the kill`);

    // The same peer connection keeps playing, past the time the surviving
    // server needs to see the dead one's heartbeat expire.
    await new Promise((resolve) => setTimeout(resolve, REDIS_TTL_S * 2 * 1000));
    await waitForMoreFrames(viewer.page, "frames after the kill");
    const pcAfter = await peerConnectionDetails(viewer.page);
    expect(pcAfter?.connectionState).toBe("connected");
    expect(pcAfter?.count).toBe(pcBefore?.count);
    for (const desk of [host, viewer]) await expect(sessionScreen(desk.page).isVisible()).resolves.toBe(true);
    expect(await noticeBar(viewer.page).count()).toBe(0);

    // Ending it: the host hears of it over the peer connection; both go home.
    await pressDisconnect(viewer.page);
    for (const desk of [viewer, host]) await homeScreen(desk.page).waitFor({ timeout: 20_000 });
    await expectNotice(host.page, "Peer disconnected.");
    expect(await readDeskId(host.page)).toBe(newHostId);
  });
});
