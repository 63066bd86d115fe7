// Journey: the signaling server restarts in the middle of a session. The
// picture travels over the direct peer connection, so it keeps playing while
// the server is gone and after a new one is up on the same port. Both pages
// reconnect by themselves and are given a Desk ID by the new server. The new
// server knows nothing of the session, yet the session goes on: when the
// viewer ends it, both sides leave it (the host learns it over the peer
// connection), and both address books still hold the other desk.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  ensureArtifactsDir,
  expectNotice,
  framesDecoded,
  grouped,
  homeScreen,
  noticeBar,
  peerConnectionDetails,
  pressDisconnect,
  readDeskId,
  sessionScreen,
  startSession,
  startSignalServer,
  waitForRemoteVideo,
  waitUntil,
  type SignalServer,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

const BOOK_KEY = "mirrant.address_book.v1";

let world: World;
let second: SignalServer | undefined;

beforeAll(async () => {
  world = await createWorld();
});

afterAll(async () => {
  await world?.saveLogs("server-restart");
  if (second) {
    const { writeFileSync } = await import("node:fs");
    writeFileSync(path.join(ensureArtifactsDir(), "server-restart-second-server.log"), second.child.output());
    await second.stop();
  }
  await world?.stop();
});

function storedBook(page: Page): Promise<string | null> {
  return page.evaluate((key) => localStorage.getItem(key), BOOK_KEY);
}

/** The desk IDs the page's stored address book holds. */
async function storedBookIds(page: Page): Promise<string[]> {
  const raw = await storedBook(page);
  if (raw === null) return [];
  const parsed = JSON.parse(raw) as unknown;
  const entries = Array.isArray(parsed) ? parsed : ((parsed as { entries?: unknown[] }).entries ?? []);
  return entries.map((e) => String((e as { id: unknown }).id));
}

async function waitForMoreFrames(page: Page, what: string): Promise<number> {
  const before = await framesDecoded(page);
  return waitUntil(
    () => framesDecoded(page),
    (n) => n > before + 10,
    { timeoutMs: 20_000, what },
  );
}

async function expectConnected(page: Page, what: string) {
  const details = await waitUntil(
    () => peerConnectionDetails(page),
    (d) => d?.connectionState === "connected",
    { what },
  );
  expect(details!.connectionState).toBe("connected");
}

describe("server restart mid-session", () => {
  it("keeps the picture, re-registers both pages and keeps both address books", async () => {
    const { host, viewer, hostId, viewerId } = world;
    const shots = ensureArtifactsDir();
    await startSession(world);
    await waitForRemoteVideo(viewer.page);
    await expectConnected(viewer.page, "viewer peer connection before the restart");
    await expectConnected(host.page, "host peer connection before the restart");
    await waitForMoreFrames(viewer.page, "frames before the restart");

    const bookBefore = { host: await storedBookIds(host.page), viewer: await storedBookIds(viewer.page) };
    expect(bookBefore.host).toContain(viewerId);
    expect(bookBefore.viewer).toContain(hostId);
    const rawBefore = { host: await storedBook(host.page), viewer: await storedBook(viewer.page) };

    // The server goes away. The picture does not depend on it.
    const port = world.server.port;
    await world.server.stop();
    const framesWhileDown = await framesDecoded(viewer.page);
    // Down for longer than the pages' reconnection delay, so their first
    // attempts find nobody listening.
    await new Promise((resolve) => setTimeout(resolve, 4500));
    await waitForMoreFrames(viewer.page, "frames while no server runs");

    // A new server on the same port. Nobody clicks anything: both pages come
    // back within their reconnection delay and register with it.
    second = await startSignalServer({ port });
    expect(second.port).toBe(port);
    // Each page asks for its ICE servers right after it is registered, so
    // the new server sees two such requests once both are back.
    await waitUntil(
      () => second!.child.output(),
      (out) => (out.match(/\/api\/turn\/credentials/g) ?? []).length >= 2,
      { timeoutMs: 20_000, what: "both pages to register with the new server" },
    );

    // Through all of it the viewer keeps decoding the host's screen, on the
    // same peer connection, and both sides stay "connected" in the session.
    const framesAfter = await waitForMoreFrames(viewer.page, "frames after the restart");
    expect(framesAfter).toBeGreaterThan(framesWhileDown);
    await expectConnected(viewer.page, "viewer peer connection after the restart");
    await expectConnected(host.page, "host peer connection after the restart");
    for (const desk of [host, viewer]) {
      await expect(sessionScreen(desk.page).isVisible()).resolves.toBe(true);
      await waitUntil(
        () => desk.page.locator(".session-metric").innerText({ timeout: 1000 }),
        (t) => /connected · (\d+) FPS/.test(t),
        { timeoutMs: 20_000, what: `${desk.name} toolbar still "connected"` },
      );
    }
    await viewer.page.screenshot({ path: path.join(shots, "server-restart-playing.png") });

    // The viewer ends the session. The server that knew it is gone, so the
    // host hears of it over the peer connection; both land on the home screen.
    await pressDisconnect(viewer.page);
    for (const desk of [viewer, host]) {
      await homeScreen(desk.page).waitFor({ timeout: 20_000 });
    }

    // Both are online at the new server with a Desk ID, without any click on
    // "Reconnect".
    const newIds = { host: await readDeskId(host.page, 20_000), viewer: await readDeskId(viewer.page, 20_000) };
    expect(newIds.host).toMatch(/^\d{9}$/);
    expect(newIds.viewer).toMatch(/^\d{9}$/);
    expect(newIds.host).not.toBe(newIds.viewer);

    // The address books still hold the other desk, on screen and in storage,
    // and nothing in them was lost.
    for (const [desk, peerId, raw] of [
      [host, viewerId, rawBefore.host],
      [viewer, hostId, rawBefore.viewer],
    ] as const) {
      const recent = desk.page.locator(".ab-group", {
        has: desk.page.locator(".ab-group-label", { hasText: "Recent Sessions" }),
      });
      await recent.waitFor({ timeout: 10_000 });
      expect(await recent.locator(".ab-id").allInnerTexts()).toContain(grouped(peerId));
      expect(await storedBook(desk.page)).toBe(raw);
    }

    // Ending a session the new server never knew is no error to the viewer;
    // the host is told its peer left.
    await expectNotice(host.page, "Peer disconnected.");
    expect(await noticeBar(viewer.page).count()).toBe(0);
    await host.page.screenshot({ path: path.join(shots, "server-restart-home.png") });

    // The new Desk IDs are live at the new server: a new session between the
    // two desks goes through it and plays.
    await startSession({ host, viewer, hostId: newIds.host });
    await waitForRemoteVideo(viewer.page);
    await pressDisconnect(viewer.page);
    for (const desk of [viewer, host]) await homeScreen(desk.page).waitFor({ timeout: 20_000 });
    expect(await storedBookIds(viewer.page)).toEqual(expect.arrayContaining([hostId, newIds.host]));
  });
});
