// Journey: the real desktop app as host across the network lab. The app and
// its browser run at the host's site, behind a port-restricted NAT, on a
// private X server; a browser viewer at the other site, behind its own NAT,
// asks for a session, the host accepts on its window, and the viewer's click
// on the picture's centre puts the host's X pointer at the centre of its
// screen.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeLabWorld,
  pictureRect,
  pointerLocation,
  selectedCandidatePair,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  windowGeometry,
  xdotool,
  type NativeWorld,
} from "../harness/index.mjs";

let world: NativeWorld;

beforeAll(async () => {
  world = await createNativeLabWorld({ host: { nat: "port-restricted" }, viewer: { nat: "port-restricted" } });
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("network-native");
  await world?.stop();
});

describe("desktop host across NATs", () => {
  it("plays the host's screen over a direct pair and puts the X pointer where the viewer clicks", async () => {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000, { frames: 30 });
    const pair = await waitUntil(
      () => selectedCandidatePair(viewer.page),
      (p) => p?.state === "succeeded" && p.bytesReceived > 0,
      { timeoutMs: 20_000, what: "the viewer's selected candidate pair" },
    );
    expect([pair!.local, pair!.remote]).not.toContain("relay");

    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });
    // The app's window out of the way, so the click lands on the bare desktop.
    const win = await world.nativeWindow();
    await xdotool(xserver.display, ["windowmove", win, String(xserver.width - 200), String(xserver.height - 150)]);
    await waitUntil(
      () => windowGeometry(xserver.display, win),
      (g) => g.x > xserver.width / 2 && g.y > xserver.height / 2,
      { what: "the app's window in the lower right corner" },
    );
    const before = await pointerLocation(xserver.display);
    const rect = await pictureRect(viewer.page);
    await viewer.page.mouse.click(rect.left + rect.width / 2, rect.top + rect.height / 2);

    const want = { x: Math.round(xserver.width / 2), y: Math.round(xserver.height / 2) };
    expect(Math.abs(before.x - want.x) + Math.abs(before.y - want.y)).toBeGreaterThan(6);
    const at = await waitUntil(
      () => pointerLocation(xserver.display),
      (p) => Math.abs(p.x - want.x) <= 3 && Math.abs(p.y - want.y) <= 3,
      { timeoutMs: 15_000, what: `the X pointer near ${want.x},${want.y}` },
    );
    expect(Math.abs(at.x - want.x)).toBeLessThanOrEqual(3);
    expect(Math.abs(at.y - want.y)).toBeLessThanOrEqual(3);
  });
});
