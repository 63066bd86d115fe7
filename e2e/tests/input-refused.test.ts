// The host's system refuses the viewer's input (the fake bridge rejects
// `inject_input` as the desktop host does when the X server or a window of
// higher integrity refuses it): each side is told once, however many events
// are refused, and told again only after input went through in between.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  ONE_DISPLAY,
  bridgeCalls,
  clearBridgeCalls,
  createWorld,
  expectNotice,
  noticeBar,
  pictureRect,
  setBridgeRefusal,
  sleep,
  startSession,
  waitForBridgeCalls,
  waitForRemoteVideo,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

const REFUSAL = "OS input API error: the X server rejected the XTest request";
const HOST_NOTICE = `Your system refused remote input: ${REFUSAL}`;
const VIEWER_NOTICE = "The host's system refused remote input";

let world: World;

beforeAll(async () => {
  world = await createWorld({ hostBridge: { displays: ONE_DISPLAY, errors: { inject_input: REFUSAL } } });
  await startSession(world, { choices: { control: true } });
  await waitForRemoteVideo(world.viewer.page);
  await recordRefusalsSent(world.host.page);
});

afterAll(async () => {
  await world?.saveLogs("input-refused");
  await world?.stop();
});

/** Counts the `input_refused` messages the page sends on its data channels (window.__e2eRefusalsSent). */
async function recordRefusalsSent(page: Page) {
  await page.evaluate(() => {
    const w = window as any;
    w.__e2eRefusalsSent = 0;
    for (const pc of w.__e2ePeerConnections ?? []) {
      for (const channel of pc.__e2eChannels ?? []) {
        const send = channel.send.bind(channel);
        channel.send = (data: unknown) => {
          if (typeof data === "string" && data.includes('"action":"input_refused"')) w.__e2eRefusalsSent += 1;
          return send(data);
        };
      }
    }
  });
}

const refusalsSent = (page: Page) => page.evaluate(() => (window as any).__e2eRefusalsSent as number);

/** The viewer clicks the middle of the picture; returns once the host's bridge was asked to release the button. */
async function clickPicture() {
  const { host, viewer } = world;
  await clearBridgeCalls(host.page);
  const rect = await pictureRect(viewer.page);
  await viewer.page.mouse.click(rect.left + rect.width * 0.5, rect.top + rect.height * 0.5);
  await waitForBridgeCalls(host.page, (calls) =>
    calls.some((c) => c.name === "inject_input" && c.args?.event?.kind === "mouse_button" && !c.args.event.pressed),
  );
}

async function dismissNotice(page: Page) {
  await noticeBar(page).getByRole("button", { name: "Dismiss" }).click();
  await noticeBar(page).waitFor({ state: "detached" });
}

describe("input the host's system refuses", () => {
  it("a refused click shows one notice on each side, and the next refused click none", async () => {
    const { host, viewer } = world;
    await clickPicture();
    // The move, the press and the release were all refused.
    expect((await bridgeCalls(host.page, "inject_input")).length).toBeGreaterThanOrEqual(3);
    await expectNotice(host.page, HOST_NOTICE);
    await expectNotice(viewer.page, VIEWER_NOTICE);
    expect(await refusalsSent(host.page)).toBe(1);

    await dismissNotice(host.page);
    await dismissNotice(viewer.page);
    await clickPicture();
    // Time for a notice and a control message to have come, had any been sent.
    await sleep(800);
    expect(await noticeBar(host.page).count()).toBe(0);
    expect(await noticeBar(viewer.page).count()).toBe(0);
    expect(await refusalsSent(host.page)).toBe(1);
  });

  it("after a click goes through, the next refusal is told again", async () => {
    const { host, viewer } = world;
    await setBridgeRefusal(host.page, "inject_input", null);
    await clickPicture();
    await sleep(800);
    expect(await noticeBar(host.page).count()).toBe(0);
    expect(await noticeBar(viewer.page).count()).toBe(0);

    await setBridgeRefusal(host.page, "inject_input", REFUSAL);
    await clickPicture();
    await expectNotice(host.page, HOST_NOTICE);
    await expectNotice(viewer.page, VIEWER_NOTICE);
    expect(await refusalsSent(host.page)).toBe(2);
  });
});
