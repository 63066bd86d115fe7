// Journey: the viewer draws on the picture of a real desktop application
// host, and the person at the host sees the drawing on their own X screen,
// over every window, until "Clear" takes it away; when the session ends or
// the host quits, no overlay window is left behind.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  overlayWindows,
  pictureRect,
  pressDisconnect,
  rootPixels,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  type NativeWorld,
} from "../harness/index.mjs";

const RED = "#ef4444"; // the palette's first colour, selected at start
const LINE_Y = 0.5;
const LINE_FROM = 0.3;
const LINE_TO = 0.7;

let world: NativeWorld;

beforeAll(async () => {
  world = await createNativeWorld({});
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-annotations");
  await world?.stop();
});

/** For each sampled place along the line, whether the host's screen shows `color` within 3 px of it. */
async function lineShows(color: string): Promise<boolean[]> {
  const { display, width, height } = world.xserver;
  const y = LINE_Y * (height - 1);
  const places: { x: number; y: number }[][] = [];
  for (let f = LINE_FROM + 0.05; f < LINE_TO - 0.01; f += 0.05) {
    const x = f * (width - 1);
    places.push(Array.from({ length: 7 }, (_, i) => ({ x, y: y - 3 + i })));
  }
  const pixels = await rootPixels(display, places.flat());
  return places.map((_, i) => pixels.slice(i * 7, i * 7 + 7).includes(color));
}

async function drawLine(): Promise<void> {
  const page = world.viewer.page;
  const rect = await pictureRect(page);
  const y = rect.top + rect.height * LINE_Y;
  await page.mouse.move(rect.left + rect.width * LINE_FROM, y);
  await page.mouse.down();
  await page.mouse.move(rect.left + rect.width * LINE_TO, y, { steps: 20 });
  await page.mouse.up();
}

describe("drawings on the native host's screen", () => {
  it("shows the viewer's line across the host's screen, and takes it away with Clear, at the session's end and when the host quits", async () => {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    expect(await overlayWindows(xserver.display)).toEqual([]);
    expect(await lineShows(RED)).not.toContain(true);

    await viewer.page.getByRole("button", { name: "Draw" }).click();
    await drawLine();
    const shown = await waitUntil(
      () => lineShows(RED),
      (along) => along.every(Boolean),
      { timeoutMs: 15_000, what: "the viewer's red line across the middle of the host's X screen" },
    );
    expect(shown.every(Boolean)).toBe(true);
    expect(await overlayWindows(xserver.display)).toHaveLength(1);

    await viewer.page.getByRole("button", { name: "Clear" }).click();
    const cleared = await waitUntil(
      () => lineShows(RED),
      (along) => !along.includes(true),
      { timeoutMs: 15_000, what: "the line to leave the host's X screen" },
    );
    expect(cleared).not.toContain(true);
    expect(
      await waitUntil(
        () => overlayWindows(xserver.display),
        (ids) => ids.length === 0,
      ),
    ).toEqual([]);

    // A kept line goes when the session ends.
    await viewer.page.getByRole("button", { name: "Keep" }).click();
    await drawLine();
    await waitUntil(
      () => lineShows(RED),
      (along) => along.every(Boolean),
      { timeoutMs: 15_000, what: "the kept line on the host's X screen" },
    );
    await pressDisconnect(viewer.page);
    await waitUntil(
      () => lineShows(RED),
      (along) => !along.includes(true),
      { timeoutMs: 15_000, what: "the line to leave the host's X screen when the session ends" },
    );
    expect(
      await waitUntil(
        () => overlayWindows(xserver.display),
        (ids) => ids.length === 0,
      ),
    ).toEqual([]);

    // And one still there when the host quits goes with it.
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    await viewer.page.getByRole("button", { name: "Draw" }).click();
    await viewer.page.getByRole("button", { name: "Keep" }).click();
    await drawLine();
    await waitUntil(
      () => lineShows(RED),
      (along) => along.every(Boolean),
      { timeoutMs: 15_000, what: "the kept line on the host's X screen" },
    );
    await world.native.stop();
    expect(await overlayWindows(xserver.display)).toEqual([]);
    expect(await lineShows(RED)).not.toContain(true);
  });
});
