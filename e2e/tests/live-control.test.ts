// Journey: a viewer with control clicks on the host's picture and types; the
// host's native side receives the input in order at the right place. Once
// the host revokes control nothing more arrives, and a viewer that switches
// itself to view-only sends nothing. With two host displays the viewer can
// pick the other one.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  bridgeCalls,
  clearBridgeCalls,
  createWorld,
  pictureRect,
  sleep,
  startSession,
  TWO_DISPLAYS,
  waitForBridgeCalls,
  waitForRemoteVideo,
  waitUntil,
  expectNotice,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

let world: World;

beforeAll(async () => {
  world = await createWorld({ hostBridge: { displays: TWO_DISPLAYS } });
});

afterAll(async () => {
  await world?.saveLogs("live-control");
  await world?.stop();
});

type Injected = { kind: string; x?: number; y?: number; button?: string; pressed?: boolean; code?: string };

async function injected(page: Page): Promise<Injected[]> {
  return (await bridgeCalls(page, "inject_input")).map((c) => c.args.event as Injected);
}

/** Clicks at fractions of the shared picture and types one key. */
async function clickAndType(viewer: Page, fx: number, fy: number, key: string) {
  const rect = await pictureRect(viewer);
  await viewer.mouse.move(rect.left + rect.width * fx, rect.top + rect.height * fy);
  await viewer.mouse.down();
  await viewer.mouse.up();
  await viewer.keyboard.press(key);
}

describe("live control", () => {
  it("injects the viewer's click and key on the host", async () => {
    const { host, viewer } = world;
    await startSession(world, { choices: { control: true } });
    await waitForRemoteVideo(viewer.page);
    await waitUntil(
      () => viewer.page.getByRole("button", { name: "Control Active" }).count(),
      (n) => n === 1,
      {
        what: 'the viewer\'s "Control Active" switch',
      },
    );
    // The host listed its displays for the viewer when the control channel opened.
    expect((await bridgeCalls(host.page, "list_displays")).length).toBe(1);
    await clearBridgeCalls(host.page);

    await clickAndType(viewer.page, 0.25, 0.5, "KeyA");
    const calls = await waitForBridgeCalls(
      host.page,
      (c) => c.filter((x) => x.name === "inject_input" && x.args?.event?.kind === "key").length >= 2,
    );
    const events = calls.filter((c) => c.name === "inject_input").map((c) => c.args.event as Injected);

    const press = events.findIndex((e) => e.kind === "mouse_button");
    expect(press).toBeGreaterThan(0);
    const moveBefore = events[press - 1];
    expect(moveBefore.kind).toBe("mouse_move");
    // The host shares a 16:9 picture, so its first display (1920x1080 of a
    // 3200x1080 desktop): the click lands a quarter into that display.
    expect(moveBefore.x!).toBeCloseTo((0.25 * 1920) / 3200, 2);
    expect(moveBefore.y!).toBeCloseTo(0.5, 2);
    const rest = events.slice(press).filter((e) => e.kind !== "mouse_move");
    // The first key brings the host's lock keys to the viewer's, whatever they are.
    expect(rest.map((e) => (e.kind === "lock_keys" ? { kind: e.kind } : e))).toEqual([
      { kind: "mouse_button", button: "left", pressed: true },
      { kind: "mouse_button", button: "left", pressed: false },
      { kind: "lock_keys" },
      { kind: "key", code: "KeyA", pressed: true },
      { kind: "key", code: "KeyA", pressed: false },
    ]);
  });

  it("sends nothing after the host revokes control", async () => {
    const { host, viewer } = world;
    await host.page.locator(".session-bar").getByRole("button", { name: "Revoke Control" }).click();
    // The native side learns first, then the viewer.
    await waitForBridgeCalls(host.page, (c) =>
      c.some((x) => x.name === "set_session_permissions" && x.args?.permissions?.allow_control === false),
    );
    await viewer.page
      .locator(".session-bar")
      .getByRole("button", { name: /^Request Control/ })
      .waitFor({ timeout: 10_000 });
    await clearBridgeCalls(host.page);

    await clickAndType(viewer.page, 0.6, 0.4, "KeyB");
    await viewer.page.mouse.move(10, 10);
    await sleep(1500); // let anything that was sent arrive
    expect(await injected(host.page)).toEqual([]);
  });

  it("sends nothing while the viewer is locally view-only, and again once control is back", async () => {
    const { host, viewer } = world;
    await host.page.locator(".session-bar").getByRole("button", { name: "Allow Control" }).click();
    const toggle = viewer.page.locator(".session-bar").getByRole("button", { name: "Control Active" });
    await toggle.waitFor({ timeout: 10_000 });
    await toggle.click();
    await viewer.page.locator(".session-bar").getByRole("button", { name: "View Only" }).waitFor({ timeout: 5000 });
    await clearBridgeCalls(host.page);

    await clickAndType(viewer.page, 0.3, 0.3, "KeyC");
    await sleep(1500);
    expect(await injected(host.page)).toEqual([]);

    // Switching control back on makes the same actions arrive again.
    await viewer.page.locator(".session-bar").getByRole("button", { name: "View Only" }).click();
    await clickAndType(viewer.page, 0.75, 0.25, "KeyD");
    await waitForBridgeCalls(host.page, (c) =>
      c.some((x) => x.name === "inject_input" && x.args?.event?.code === "KeyD"),
    );
    const events = await injected(host.page);
    const lastMove = [...events].reverse().find((e) => e.kind === "mouse_move")!;
    expect(lastMove.x!).toBeCloseTo((0.75 * 1920) / 3200, 2);
    expect(lastMove.y!).toBeCloseTo(0.25, 2);
  });

  it("offers the host's second display and switches to it", async () => {
    const { host, viewer } = world;
    const selector = viewer.page.getByLabel("Select host display");
    await selector.waitFor({ timeout: 10_000 });
    const options = await selector.locator("option").allInnerTexts();
    expect(options).toEqual(["Display 1 (Primary)", "Display 2"]);
    expect(await selector.inputValue()).toBe("0");
    await selector.selectOption("1");
    await expectNotice(host.page, "Switched shared screen (requested Display 2).");
  });
});
