// Journey: a host with two monitors shares its second one. The X screen is
// split into two RandR monitors side by side; the native host's browser
// shares "Screen 2"; the viewer picks Display 2 in its toolbar and clicks on
// the picture, and the host's real X pointer lands on the same spot of the
// second monitor, not where the same fraction of the whole desktop lies.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  pictureRect,
  pointerLocation,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  type NativeWorld,
  MONITOR,
  TWO_MONITORS_SHARING_THE_SECOND,
} from "../harness/index.mjs";

const SECOND_LEFT = MONITOR.width;
let world: NativeWorld;

beforeAll(async () => {
  world = await createNativeWorld(TWO_MONITORS_SHARING_THE_SECOND);
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-two-monitors");
  await world?.stop();
});

describe("native host with two monitors", () => {
  it("puts the X pointer where the viewer clicks on the second monitor", async () => {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });

    // The picture is one monitor, not the whole two-monitor desktop.
    const video = await waitForRemoteVideo(viewer.page, 40_000);
    expect(video!.videoWidth / video!.videoHeight).toBeCloseTo(MONITOR.width / MONITOR.height, 2);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });

    // The host lists its two displays; the viewer picks the second.
    const select = viewer.page.getByLabel("Select host display");
    await select.waitFor({ timeout: 20_000 });
    await select.selectOption("1");
    await waitForRemoteVideo(viewer.page, 40_000);

    const rect = await pictureRect(viewer.page);
    for (const [fx, fy] of [
      [0.5, 0.5],
      [0.25, 0.8],
    ]) {
      await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
      await viewer.page.mouse.down();
      await viewer.page.mouse.up();
      const want = { x: Math.round(SECOND_LEFT + fx * MONITOR.width), y: Math.round(fy * MONITOR.height) };
      const at = await waitUntil(
        () => pointerLocation(xserver.display),
        (p) => Math.abs(p.x - want.x) <= 3 && Math.abs(p.y - want.y) <= 3,
        { timeoutMs: 15_000, what: `the X pointer near ${want.x},${want.y} on the second monitor` },
      );
      expect(Math.abs(at.x - want.x)).toBeLessThanOrEqual(3);
      expect(Math.abs(at.y - want.y)).toBeLessThanOrEqual(3);
    }
  });
});
