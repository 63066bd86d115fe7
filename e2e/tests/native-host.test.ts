// Journey: the real desktop application as host. The native host runs on a
// private X server and drives its own Chromium over the DevTools pipe; a
// browser viewer asks it for a session, the host accepts on its own window
// with the keyboard, and a click on the remote picture moves the host's X
// pointer to the matching place on its screen.
//
// The app's default server port, 8787, is held taken throughout, as a
// developer's own server in another terminal would hold it: the app is
// started with --server on the journey's own port and must not care.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  holdLoopbackPort,
  isPortTaken,
  pictureRect,
  pointerLocation,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  type NativeWorld,
} from "../harness/index.mjs";

const DEFAULT_PORT = 8787;
let world: NativeWorld;
let defaultPort: { release: () => Promise<void> } | undefined;

beforeAll(async () => {
  defaultPort = await holdLoopbackPort(DEFAULT_PORT);
  world = await createNativeWorld({});
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-host");
  await world?.stop();
  await defaultPort?.release();
});

describe("native host", () => {
  it("accepts a viewer on the native window and moves the X pointer where the viewer clicks", async () => {
    const { viewer, xserver } = world;
    expect(await isPortTaken(DEFAULT_PORT)).toBe(true);
    expect(world.server.port).not.toBe(DEFAULT_PORT);
    const hostId = await world.hostDeskId();
    expect(hostId).toMatch(/^\d{9}$/);
    expect(hostId).not.toBe(world.viewerId);

    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });

    // The viewer sees the host's whole X screen.
    const video = await waitForRemoteVideo(viewer.page, 40_000);
    expect(video!.videoWidth / video!.videoHeight).toBeCloseTo(xserver.width / xserver.height, 2);

    // Control is granted by default; wait for the viewer's switch to say so.
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });

    // A point well away from the native window, so the click lands on the bare desktop.
    const fx = 0.85;
    const fy = 0.85;
    const rect = await pictureRect(viewer.page);
    await viewer.page.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
    await viewer.page.mouse.down();
    await viewer.page.mouse.up();

    const want = { x: Math.round(fx * xserver.width), y: Math.round(fy * xserver.height) };
    const at = await waitUntil(
      () => pointerLocation(xserver.display),
      (p) => Math.abs(p.x - want.x) <= 3 && Math.abs(p.y - want.y) <= 3,
      { timeoutMs: 15_000, what: `the X pointer near ${want.x},${want.y}` },
    );
    expect(Math.abs(at.x - want.x)).toBeLessThanOrEqual(3);
    expect(Math.abs(at.y - want.y)).toBeLessThanOrEqual(3);

    // A second point, to show the pointer follows rather than happening to be there.
    const fx2 = 0.1;
    const fy2 = 0.95;
    await viewer.page.mouse.move(rect.left + rect.width * fx2, rect.top + rect.height * fy2);
    const want2 = { x: Math.round(fx2 * xserver.width), y: Math.round(fy2 * xserver.height) };
    const at2 = await waitUntil(
      () => pointerLocation(xserver.display),
      (p) => Math.abs(p.x - want2.x) <= 3 && Math.abs(p.y - want2.y) <= 3,
      { timeoutMs: 15_000, what: `the X pointer near ${want2.x},${want2.y}` },
    );
    expect(Math.abs(at2.x - want2.x)).toBeLessThanOrEqual(3);
  });
});
