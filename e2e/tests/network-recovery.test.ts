// A session across the network lab when the path breaks: the host's uplink
// drops everything for a while, or its NAT gets a new public address (as
// after a hand-over to another network). The picture moves again each time
// with nobody asking for it (frames presented, not a playing clock), the
// toolbar never reads "connected" over a frozen picture, and an end pressed
// while the host's signaling socket is dead still reaches the host.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createLabWorld,
  expectNotice,
  homeScreen,
  presentedFrames,
  pressDisconnect,
  startSession,
  waitForMovingPicture,
  waitForRemoteVideo,
  waitUntil,
  type LabWorld,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

let world: LabWorld;

beforeAll(async () => {
  world = await createLabWorld({
    host: { nat: "port-restricted" },
    viewer: { nat: "port-restricted" },
    turn: ["udp"],
  });
  await startSession(world, { choices: { control: false, clipboard: false, fileTransfer: false, audio: false } });
  await waitForRemoteVideo(world.viewer.page, 30_000, { frames: 30 });
});

afterAll(async () => {
  await world?.saveLogs("network-recovery");
  await world?.stop();
});

const metric = (page: Page) => page.locator(".session-metric").innerText({ timeout: 2000 });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Frames presented over the next `ms`. */
async function framesOver(page: Page, ms: number): Promise<number> {
  const start = await presentedFrames(page);
  await sleep(ms);
  return (await presentedFrames(page)) - start;
}

describe("a broken path", () => {
  it.each([5_000, 40_000])("picture moves again after the host's uplink drops everything for %i ms", async (ms) => {
    const viewer = world.viewer.page;
    world.lab.cutUplink("host", true);
    try {
      // The picture stops, and the toolbar says so rather than "connected".
      await waitUntil(
        () => framesOver(viewer, 1000),
        (n) => n === 0,
        { timeoutMs: 5000, what: "the picture to stop" },
      );
      if (ms > 10_000) {
        await waitUntil(
          () => metric(viewer),
          (text) => !text.startsWith("connected"),
          {
            timeoutMs: 15_000,
            what: "the toolbar to stop reading connected",
          },
        );
      }
      await sleep(ms - 1000);
    } finally {
      world.lab.cutUplink("host", false);
    }
    await waitForMovingPicture(viewer, { frames: 30, timeoutMs: 30_000 });
    await waitUntil(
      () => metric(viewer),
      (text) => text.startsWith("connected"),
      {
        timeoutMs: 10_000,
        what: "the toolbar to read connected again",
      },
    );
    expect(await homeScreen(world.host.page).count()).toBe(0);
  });

  it("picture moves again and signaling resumes after the host's public address changes", async () => {
    world.lab.renumber("host");
    await waitForMovingPicture(world.viewer.page, { frames: 30, timeoutMs: 40_000 });
    // The host's signaling socket died with the old address; a new one took the desk back.
    expect(world.server.child.output()).toContain(`resumed desk=${world.hostId}`);
  });

  it("a Disconnect pressed while the host's signaling socket is dead still reaches the host", async () => {
    world.lab.renumber("host");
    await pressDisconnect(world.viewer.page);
    await expectNotice(world.host.page, "Session ended: User disconnected", 20_000);
    await homeScreen(world.host.page).waitFor({ timeout: 5000 });
  });
});
