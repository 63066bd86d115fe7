// Journey: a host with two monitors shares its second one, and the viewer's
// drawing lands on that monitor of the host's real screen, where the viewer
// drew it on the picture, not where the same fraction of the whole desktop
// lies.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  pictureRect,
  rootPixels,
  sessionScreen,
  waitForRemoteVideo,
  waitUntil,
  type NativeWorld,
  MONITOR,
  TWO_MONITORS_SHARING_THE_SECOND,
} from "../harness/index.mjs";

const SECOND_LEFT = MONITOR.width;
const RED = "#ef4444";

let world: NativeWorld;

beforeAll(async () => {
  world = await createNativeWorld(TWO_MONITORS_SHARING_THE_SECOND);
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-two-monitors-drawing");
  await world?.stop();
});

/** Whether each of the places shows red within 3 px above or below it. */
async function redNear(places: { x: number; y: number }[]): Promise<boolean[]> {
  const column = places.flatMap((p) => Array.from({ length: 7 }, (_, i) => ({ x: p.x, y: p.y - 3 + i })));
  const pixels = await rootPixels(world.xserver.display, column);
  return places.map((_, i) => pixels.slice(i * 7, i * 7 + 7).includes(RED));
}

describe("drawing on a host with two monitors", () => {
  it("puts the viewer's line on the shared second monitor", async () => {
    const { viewer } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    const select = viewer.page.getByLabel("Select host display");
    await select.waitFor({ timeout: 20_000 });
    await select.selectOption("1");
    await waitForRemoteVideo(viewer.page, 40_000);

    await viewer.page.getByRole("button", { name: "Draw" }).click();
    const rect = await pictureRect(viewer.page);
    const y = rect.top + rect.height * 0.5;
    await viewer.page.mouse.move(rect.left + rect.width * 0.3, y);
    await viewer.page.mouse.down();
    await viewer.page.mouse.move(rect.left + rect.width * 0.7, y, { steps: 20 });
    await viewer.page.mouse.up();

    const row = 0.5 * (MONITOR.height - 1);
    const onSecond = [0.35, 0.5, 0.65].map((f) => ({ x: SECOND_LEFT + f * (MONITOR.width - 1), y: row }));
    const shown = await waitUntil(
      () => redNear(onSecond),
      (along) => along.every(Boolean),
      { timeoutMs: 15_000, what: "the viewer's red line across the middle of the second monitor" },
    );
    expect(shown).toEqual([true, true, true]);
    // The same places on the first monitor, where a stroke placed on the whole desktop would also run.
    const onFirst = onSecond.map((p) => ({ x: p.x - SECOND_LEFT, y: p.y }));
    expect(await redNear(onFirst)).toEqual([false, false, false]);
  });
});
