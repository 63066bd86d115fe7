// The viewer chats before the session's control channel can carry anything:
// what it types is listed as "Sending…" and reaches the host, in order, once
// the channel opens; when the connection ends first, it reads "Not sent" and
// the next text stays in the input. On loopback the channel opens within
// some tens of milliseconds of the session screen, so the viewer's page
// holds that news back from its application (holdControlChannel) until the
// journey has typed.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  closeHeldControlChannel,
  createWorld,
  expectNotice,
  heldControlChannelOpened,
  holdControlChannel,
  homeScreen,
  pressDisconnect,
  releaseControlChannel,
  sessionToolbar,
  startSession,
  waitUntil,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

let world: World;

beforeAll(async () => {
  world = await createWorld();
  await holdControlChannel(world.viewer.page);
});

afterAll(async () => {
  await world?.saveLogs("chat-early");
  await world?.stop();
});

function chatDrawer(page: Page) {
  return page.getByRole("complementary", { name: "In-session chat" });
}

/** Opens the chat drawer and types each text, pressing Enter after each; returns the input. */
async function typeInChat(page: Page, texts: string[]) {
  const chatButton = sessionToolbar(page).getByRole("button", { name: /^Chat/ });
  if ((await chatDrawer(page).count()) === 0) await chatButton.click();
  const input = chatDrawer(page).getByPlaceholder("Type a message...");
  for (const text of texts) {
    await input.fill(text);
    await input.press("Enter");
  }
  return input;
}

/** The viewer's own bubbles: text and what shows under it (empty once delivered). */
async function ownBubbles(page: Page) {
  return chatDrawer(page)
    .locator(".chat-bubble.chat-own")
    .evaluateAll((nodes) =>
      nodes.map((n) => [
        n.querySelector(".chat-text")?.textContent ?? "",
        n.querySelector(".chat-delivery")?.textContent ?? "",
      ]),
    );
}

describe("chat typed as soon as the session screen shows", () => {
  it("three messages are held as sending and all reach the host in order once the channel opens", async () => {
    const { host, viewer } = world;
    await startSession(world);
    const input = await typeInChat(viewer.page, ["first", "second", "third"]);
    expect(await input.inputValue()).toBe("");
    expect(await ownBubbles(viewer.page)).toEqual([
      ["first", "Sending…"],
      ["second", "Sending…"],
      ["third", "Sending…"],
    ]);

    // The channel is open underneath; the messages wait for the application to learn it.
    await waitUntil(
      () => heldControlChannelOpened(viewer.page),
      (opened) => opened,
      { what: "the viewer's control channel open underneath" },
    );
    expect((await ownBubbles(viewer.page)).map(([, delivery]) => delivery)).toEqual([
      "Sending…",
      "Sending…",
      "Sending…",
    ]);
    await releaseControlChannel(viewer.page);

    await waitUntil(
      () => ownBubbles(viewer.page),
      (bubbles) => bubbles.every(([, delivery]) => delivery === ""),
      { what: "the viewer's messages delivered" },
    );
    const hostChatButton = sessionToolbar(host.page).getByRole("button", { name: /^Chat/ });
    await waitUntil(
      () => hostChatButton.innerText(),
      (t) => t.trim() === "Chat (3)",
      { what: '"Chat (3)" on the host' },
    );
    await hostChatButton.click();
    const hostBubbles = chatDrawer(host.page).locator(".chat-bubble.chat-peer");
    expect(await hostBubbles.locator(".chat-text").allInnerTexts()).toEqual(["first", "second", "third"]);
    expect(await hostBubbles.locator(".chat-delivery").count()).toBe(0);

    await pressDisconnect(viewer.page);
    await homeScreen(host.page).waitFor();
  });

  it("a message held when the connection ends before the channel opens reads Not sent, and the next text stays", async () => {
    const { host, viewer } = world;
    await startSession(world);
    const input = await typeInChat(viewer.page, ["never delivered"]);
    expect(await ownBubbles(viewer.page)).toEqual([["never delivered", "Sending…"]]);

    await closeHeldControlChannel(viewer.page);
    // The host's end of the channel had opened, so for the host the session is over.
    await expectNotice(host.page, "Peer disconnected.");
    await waitUntil(
      () => ownBubbles(viewer.page),
      (bubbles) => bubbles[0]?.[1] === "Not sent",
      { what: '"Not sent" on the viewer\'s message' },
    );

    await typeInChat(viewer.page, ["kept in the input"]);
    expect(await input.inputValue()).toBe("kept in the input");
    expect(await ownBubbles(viewer.page)).toEqual([["never delivered", "Not sent"]]);
    await pressDisconnect(viewer.page);
  });
});
