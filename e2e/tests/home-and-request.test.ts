// Journey: two desks come online, the viewer asks for a session, the host
// rejects it, the viewer asks again, the host accepts, one side disconnects,
// and both address books remember the other desk.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  answerIncoming,
  createWorld,
  ensureArtifactsDir,
  expectNotice,
  grouped,
  homeScreen,
  incomingDialog,
  pressDisconnect,
  remoteDeskField,
  requestSession,
  sessionScreen,
  statusPill,
  waitUntil,
  type World,
} from "../harness/index.mjs";

let world: World;

beforeAll(async () => {
  world = await createWorld();
});

afterAll(async () => {
  await world?.saveLogs("home-and-request");
  await world?.stop();
});

describe("home screen and session request", () => {
  it("requests, rejects, accepts, disconnects and remembers the peer", async () => {
    const { host, viewer, hostId, viewerId } = world;
    const shots = ensureArtifactsDir();

    // Both desks are online with their own, different nine-digit Desk IDs.
    expect(await statusPill(host.page).innerText()).toContain("Online");
    expect(await statusPill(viewer.page).innerText()).toContain("Online");
    expect(hostId).toMatch(/^\d{9}$/);
    expect(viewerId).toMatch(/^\d{9}$/);
    expect(hostId).not.toBe(viewerId);
    expect(await host.page.locator(".desk-id-value").innerText()).toBe(grouped(hostId));
    expect(await viewer.page.locator(".desk-id-value").innerText()).toBe(grouped(viewerId));
    await viewer.page.screenshot({ path: path.join(shots, "home.png") });

    // The viewer types the host's Desk ID; the field groups it as "123 456 789".
    await requestSession(viewer.page, hostId);
    expect(await remoteDeskField(viewer.page).inputValue()).toBe(grouped(hostId));
    await waitUntil(
      () => viewer.page.locator(".info-banner").innerText({ timeout: 1000 }),
      (t) => t.includes(`Waiting for host ${grouped(hostId)} to accept your connection request...`),
      { what: "the waiting banner" },
    );

    // The host sees who asks and rejects.
    const dialog = incomingDialog(host.page);
    await dialog.getByText("Incoming Connection Request").waitFor({ timeout: 15_000 });
    expect(await dialog.innerText()).toContain(`Desk ${grouped(viewerId)} wants to connect to this computer.`);
    await host.page.screenshot({ path: path.join(shots, "incoming-dialog.png") });
    await answerIncoming(host.page, "reject");
    await dialog.waitFor({ state: "detached", timeout: 10_000 });
    await expectNotice(viewer.page, "Connection rejected: Declined by host");
    await viewer.page.screenshot({ path: path.join(shots, "rejected-notice.png") });

    // Again, and this time the host accepts: both leave the home screen.
    await requestSession(viewer.page, hostId);
    await answerIncoming(host.page, "accept");
    await sessionScreen(viewer.page).waitFor({ timeout: 20_000 });
    await sessionScreen(host.page).waitFor({ timeout: 20_000 });
    expect(await homeScreen(viewer.page).count()).toBe(0);
    expect(await homeScreen(host.page).count()).toBe(0);
    await viewer.page.screenshot({ path: path.join(shots, "session-viewer.png") });
    await host.page.screenshot({ path: path.join(shots, "session-host.png") });

    // The viewer disconnects; the host is told why, and both are home again.
    await pressDisconnect(viewer.page);
    await expectNotice(host.page, "Session ended: User disconnected");
    await homeScreen(host.page).waitFor({ timeout: 10_000 });
    await homeScreen(viewer.page).waitFor({ timeout: 10_000 });

    // Each address book lists the other desk under "Recent Sessions".
    for (const [desk, peerId] of [
      [viewer, hostId],
      [host, viewerId],
    ] as const) {
      const recent = desk.page.locator(".ab-group", {
        has: desk.page.locator(".ab-group-label", { hasText: "Recent Sessions" }),
      });
      await recent.waitFor({ timeout: 10_000 });
      const ids = await recent.locator(".ab-id").allInnerTexts();
      expect(ids).toContain(grouped(peerId));
    }
    await host.page.screenshot({ path: path.join(shots, "home-after-session.png") });
  });
});
