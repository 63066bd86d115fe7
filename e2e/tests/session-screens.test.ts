// Journey: during a live session the viewer moves its toolbar through the
// three ways it can be shown — pinned above the picture, floating over it,
// hidden behind a grab pill — with the toolbar's own buttons, and lets a
// floating toolbar hide itself. The host's toolbar stays where it is all the
// time. Both screens are saved in every state for a person to look at.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  ensureArtifactsDir,
  grabPill,
  sessionToolbar,
  startSession,
  toolbarButtonTitled,
  toolbarLook,
  videoStage,
  waitForRemoteVideo,
  waitUntil,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

const HIDE = "Hide toolbar (tap top pill or move mouse to top edge to reveal)";
const PIN = "Pin toolbar so it stays visible";
const UNPIN = "Unpin toolbar so it auto-hides";

let world: World;

beforeAll(async () => {
  world = await createWorld();
});

afterAll(async () => {
  await world?.saveLogs("session-screens");
  await world?.stop();
});

async function stageBox(page: Page) {
  const box = await videoStage(page).boundingBox();
  if (!box) throw new Error("the video stage has no box");
  return box;
}

/** A point of the page header, outside the viewer frame, where the pointer reveals nothing. */
async function parkPointer(page: Page) {
  const header = await page.locator(".top-header").boundingBox();
  await page.mouse.move(header!.x + header!.width / 2, header!.y + 10);
}

async function expectHostToolbarInPlace(host: Page) {
  const look = (await toolbarLook(host))!;
  expect(look.overlay).toBe(false);
  expect(look.hidden).toBe(false);
  expect(look.opacity).toBe(1);
  await expect(sessionToolbar(host).isVisible()).resolves.toBe(true);
  expect(await toolbarButtonTitled(host, HIDE).count()).toBe(0);
  expect(await toolbarButtonTitled(host, PIN).count()).toBe(0);
  expect(await toolbarButtonTitled(host, UNPIN).count()).toBe(0);
  expect(await host.locator(".host-active-card").getByText("Active Host Session").isVisible()).toBe(true);
}

describe("session screens", () => {
  it("pins, floats and hides the viewer's toolbar while the host's stays put", async () => {
    const { host, viewer } = world;
    const shots = ensureArtifactsDir();
    const shoot = async (state: string) => {
      await viewer.page.screenshot({ path: path.join(shots, `session-screens-viewer-${state}.png`) });
      await host.page.screenshot({ path: path.join(shots, `session-screens-host-${state}.png`) });
    };
    const viewport = viewer.page.viewportSize()!;
    expect(viewport).toEqual({ width: 1180, height: 760 });

    await startSession(world, { choices: { control: true } });
    await waitForRemoteVideo(viewer.page);
    for (const desk of [host, viewer]) {
      await waitUntil(
        () => desk.page.locator(".session-metric").innerText({ timeout: 1000 }),
        (t) => /connected · [1-9]\d* FPS/.test(t),
        {
          what: `${desk.name} toolbar metrics`,
        },
      );
    }

    // Pinned (the start): the toolbar sits above the picture with "Hide" and
    // no pin button, and there is no grab pill.
    await parkPointer(viewer.page);
    const pinned = (await toolbarLook(viewer.page))!;
    expect(pinned.overlay).toBe(false);
    expect(pinned.hidden).toBe(false);
    expect(pinned.opacity).toBe(1);
    expect(await toolbarButtonTitled(viewer.page, HIDE).isVisible()).toBe(true);
    expect(await toolbarButtonTitled(viewer.page, PIN).count()).toBe(0);
    expect(await grabPill(viewer.page).count()).toBe(0);
    const pinnedStage = await stageBox(viewer.page);
    expect(pinned.box.bottom).toBeLessThanOrEqual(pinnedStage.y);
    await expectHostToolbarInPlace(host.page);
    await shoot("pinned");

    // Hidden: "Hide" slides the toolbar out of view; a grab pill takes its
    // place at the top centre, and the picture moves up into the free room.
    await toolbarButtonTitled(viewer.page, HIDE).click();
    await parkPointer(viewer.page);
    const hidden = await waitUntil(
      () => toolbarLook(viewer.page),
      (l) => !!l && l.hidden && l.opacity === 0,
      {
        what: "the viewer's toolbar to slide out of view",
      },
    );
    expect(hidden!.overlay).toBe(true);
    const pill = grabPill(viewer.page);
    await pill.waitFor({ state: "visible", timeout: 5000 });
    expect(await pill.getAttribute("title")).toBe("Show toolbar");
    const hiddenStage = await stageBox(viewer.page);
    const pillBox = (await pill.boundingBox())!;
    expect(Math.abs(pillBox.x + pillBox.width / 2 - (hiddenStage.x + hiddenStage.width / 2))).toBeLessThanOrEqual(2);
    expect(pillBox.y).toBeLessThan(hiddenStage.y + 30);
    expect(hiddenStage.y).toBeLessThan(pinnedStage.y - pinned.box.height / 2);
    // The picture keeps its size and now fits the window whole.
    expect(hiddenStage.height).toBeGreaterThanOrEqual(pinnedStage.height - 1);
    expect(hiddenStage.y + hiddenStage.height).toBeLessThanOrEqual(viewport.height);
    // A toolbar slid out of view does not take clicks meant for the picture.
    expect(await sessionToolbar(viewer.page).evaluate((el) => getComputedStyle(el).pointerEvents)).toBe("none");
    await expectHostToolbarInPlace(host.page);
    await shoot("hidden");

    // Floating: the grab pill brings the toolbar back over the top of the
    // picture, now with "Pin"; the pointer resting on it keeps it out.
    await pill.click();
    await sessionToolbar(viewer.page).locator(".session-peer").hover();
    const floating = await waitUntil(
      () => toolbarLook(viewer.page),
      (l) => !!l && !l.hidden && l.opacity === 1,
      {
        what: "the floating toolbar to come back",
      },
    );
    expect(floating!.overlay).toBe(true);
    expect(await grabPill(viewer.page).count()).toBe(0);
    expect(await toolbarButtonTitled(viewer.page, PIN).isVisible()).toBe(true);
    const floatingStage = await stageBox(viewer.page);
    expect(floating!.box.top).toBeGreaterThanOrEqual(floatingStage.y);
    expect(floating!.box.bottom).toBeGreaterThan(floatingStage.y);
    expect(floatingStage.y).toBeLessThan(pinnedStage.y - pinned.box.height / 2);
    expect(floatingStage.height).toBeGreaterThanOrEqual(pinnedStage.height - 1);
    expect(floatingStage.y + floatingStage.height).toBeLessThanOrEqual(viewport.height);
    await expectHostToolbarInPlace(host.page);
    await shoot("overlay");

    // Left alone, the floating toolbar hides itself and the pill returns.
    await parkPointer(viewer.page);
    await waitUntil(
      () => toolbarLook(viewer.page),
      (l) => !!l && l.hidden,
      { timeoutMs: 10_000, what: "the floating toolbar to hide itself" },
    );
    await grabPill(viewer.page).waitFor({ state: "visible", timeout: 5000 });

    // "Pin" puts it back above the picture for good.
    await grabPill(viewer.page).click();
    await toolbarButtonTitled(viewer.page, PIN).click();
    await parkPointer(viewer.page);
    const repinned = await waitUntil(
      () => toolbarLook(viewer.page),
      (l) => !!l && !l.overlay && !l.hidden,
      {
        what: "the toolbar pinned above the picture again",
      },
    );
    expect(repinned!.opacity).toBe(1);
    expect(await toolbarButtonTitled(viewer.page, PIN).count()).toBe(0);
    expect(await toolbarButtonTitled(viewer.page, UNPIN).count()).toBe(0);
    expect(await grabPill(viewer.page).count()).toBe(0);
    expect((await stageBox(viewer.page)).y).toBeCloseTo(pinnedStage.y, 0);
    await expectHostToolbarInPlace(host.page);
  });
});
