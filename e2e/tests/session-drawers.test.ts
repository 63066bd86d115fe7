// Journeys through the session screen's chat, clipboard and drawing tools, on
// two real pages joined through the real server: messages counted and read,
// clipboard text moving both ways without bouncing back, and strokes drawn
// over the picture that reach the host while the viewer's clicks do not.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  APP_VIEWPORT,
  bridgeCalls,
  clearBridgeCalls,
  createWorld,
  exposeController,
  pictureRect,
  sessionToolbar,
  sleep,
  startSession,
  toolbarButtonTitled,
  waitForBridgeCalls,
  waitForRemoteVideo,
  waitUntil,
  type World,
} from "../harness/index.mjs";
import type { Page } from "playwright-core";

let world: World;

beforeAll(async () => {
  world = await createWorld({ extraPermissions: ["clipboard-read", "clipboard-write"] });
  await startSession(world, { choices: { control: true, clipboard: true } });
  await waitForRemoteVideo(world.viewer.page);
  await Promise.all([exposeController(world.host.page), exposeController(world.viewer.page)]);
});

afterAll(async () => {
  await world?.saveLogs("session-drawers");
  await world?.stop();
});

/** A value of the page's controller snapshot, read through the test harness. */
async function snapshotValue<T>(page: Page, key: string): Promise<T> {
  return page.evaluate((k) => (window as any).__e2eController().getSnapshot()[k], key);
}

function drawer(page: Page, label: string) {
  return page.getByRole("complementary", { name: label });
}

/**
 * Records the clipboard messages the page sends on its data channels from now
 * on (window.__e2eClipboardSent).
 */
async function recordClipboardSends(page: Page) {
  await page.evaluate(() => {
    const w = window as any;
    w.__e2eClipboardSent = [];
    for (const pc of w.__e2ePeerConnections ?? []) {
      for (const channel of pc.__e2eChannels ?? []) {
        if (channel.__e2eWrapped) continue;
        channel.__e2eWrapped = true;
        const send = channel.send.bind(channel);
        channel.send = (data: unknown) => {
          if (typeof data === "string" && data.includes('"type":"clipboard"')) w.__e2eClipboardSent.push(data);
          return send(data);
        };
      }
    }
  });
}

const clipboardSent = (page: Page) => page.evaluate(() => ((window as any).__e2eClipboardSent ?? []).length as number);

describe("chat", () => {
  it("counts the viewer's messages on the host and lists them with sender and time; a reply comes back", async () => {
    const { host, viewer } = world;
    await sessionToolbar(viewer.page).getByRole("button", { name: "Chat", exact: true }).click();
    const viewerChat = drawer(viewer.page, "In-session chat");
    await viewerChat.getByText("No messages yet. Say hi to your peer!").waitFor();
    const input = viewerChat.getByPlaceholder("Type a message...");
    for (const text of ["hello", "  can you see my pointer?  ", "third one"]) {
      await input.fill(text);
      await input.press("Enter");
    }
    await waitUntil(
      () => viewerChat.locator(".chat-bubble.chat-own").count(),
      (n) => n === 3,
      { what: "three own bubbles on the viewer" },
    );

    const hostChatButton = sessionToolbar(host.page).getByRole("button", { name: /^Chat/ });
    await waitUntil(
      () => hostChatButton.innerText(),
      (t) => t.trim() === "Chat (3)",
      { what: '"Chat (3)" on the host' },
    );
    await hostChatButton.click();
    expect((await hostChatButton.innerText()).trim()).toBe("Chat");
    expect(await hostChatButton.getAttribute("class")).toContain("btn-active");

    const hostChat = drawer(host.page, "In-session chat");
    const bubbles = hostChat.locator(".chat-bubble");
    await waitUntil(
      () => bubbles.count(),
      (n) => n === 3,
      { what: "three bubbles on the host" },
    );
    expect(await hostChat.locator(".chat-text").allInnerTexts()).toEqual([
      "hello",
      "can you see my pointer?",
      "third one",
    ]);
    const stamps = await snapshotValue<{ timestampMs: number }[]>(viewer.page, "chatMessages");
    const times = await host.page.evaluate(
      (ms) => ms.map((t) => new Date(t).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })),
      stamps.map((m) => m.timestampMs),
    );
    const metas = await hostChat
      .locator(".chat-meta")
      .evaluateAll((nodes) => nodes.map((n) => [n.children[0].textContent, n.children[1].textContent]));
    expect(metas).toEqual(times.map((t) => ["Viewer", t]));
    expect(await hostChat.locator(".chat-peer").count()).toBe(3);

    const reply = hostChat.getByPlaceholder("Type a message...");
    await reply.fill("yes, I see it");
    await hostChat.getByRole("button", { name: "Send message" }).click();
    const answer = viewerChat.locator(".chat-bubble.chat-peer");
    await answer.waitFor();
    expect(await answer.locator(".chat-meta span").first().innerText()).toBe("Host");
    expect(await answer.locator(".chat-text").innerText()).toBe("yes, I see it");
    // The viewer's drawer is open, so nothing counts as unread there.
    expect((await sessionToolbar(viewer.page).getByRole("button", { name: /^Chat/ }).innerText()).trim()).toBe("Chat");
  });

  it("closes the drawer with Escape", async () => {
    const { host } = world;
    await drawer(host.page, "In-session chat").getByPlaceholder("Type a message...").press("Escape");
    await drawer(host.page, "In-session chat").waitFor({ state: "detached" });
  });
});

describe("clipboard", () => {
  it("opening Clip closes chat, and typed text sent from the viewer lands in the host's clipboard", async () => {
    const { host, viewer } = world;
    const clip = toolbarButtonTitled(viewer.page, "Clipboard sync");
    await clip.click();
    await drawer(viewer.page, "In-session chat").waitFor({ state: "detached" });
    expect(await clip.getAttribute("class")).toContain("btn-active");
    const viewerClip = drawer(viewer.page, "Clipboard sync");
    await viewerClip.getByText("Nothing received yet.").waitFor();

    await recordClipboardSends(host.page);
    const text = `from the viewer ${Date.now()}`;
    await viewerClip.getByLabel("Or paste text to send:").fill(text);
    await viewerClip.getByRole("button", { name: "Send Text" }).click();
    await viewerClip.getByText("Sent to peer.").waitFor();

    await waitUntil(
      () => snapshotValue<string | null>(host.page, "lastReceivedClipboard"),
      (t) => t === text,
      { what: "the text on the host" },
    );
    expect(await snapshotValue(host.page, "clipboardStatus")).toBe("Synced to your clipboard.");
    expect(await host.page.evaluate(() => navigator.clipboard.readText())).toBe(text);
    await toolbarButtonTitled(host.page, "Clipboard sync").click();
    const hostClip = drawer(host.page, "Clipboard sync");
    expect(await hostClip.locator(".clip-preview").innerText()).toBe(text);

    // The host's window gaining focus reads the same text back; it is not sent home.
    await host.page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await sleep(1000);
    expect(await clipboardSent(host.page)).toBe(0);
    expect(await viewerClip.getByText("Nothing received yet.").count()).toBe(1);
  });

  it("the host's clipboard sent with Send My Clipboard lands on the viewer, and is copied there", async () => {
    const { host, viewer } = world;
    const text = `host clipboard ${Date.now()}\nsecond line`;
    await host.page.evaluate((t) => navigator.clipboard.writeText(t), text);
    const hostClip = drawer(host.page, "Clipboard sync");
    await hostClip.getByRole("button", { name: "Send My Clipboard" }).click();
    await hostClip.getByText("Sent to peer.").waitFor();
    expect(await clipboardSent(host.page)).toBe(1);

    const viewerClip = drawer(viewer.page, "Clipboard sync");
    await waitUntil(
      () => viewerClip.locator(".clip-preview").innerText(),
      (t) => t === text,
      { what: "the host's text in the viewer's drawer" },
    );
    await viewerClip.getByRole("button", { name: "Copy to My Clipboard" }).click();
    await viewerClip.getByText("Copied to clipboard.").waitFor();
    expect(await viewer.page.evaluate(() => navigator.clipboard.readText())).toBe(text);
    await viewerClip.getByRole("button", { name: "Close clipboard panel" }).click();
    await viewerClip.waitFor({ state: "detached" });
    await drawer(host.page, "Clipboard sync").getByRole("button", { name: "Close clipboard panel" }).click();
  });
});

type Injected = { kind: string; button?: string; pressed?: boolean };

type PagePoint = { x: number; y: number };

/**
 * Viewer: the alpha of the overlay's pixels at positions on the page, read
 * back from the canvas's bitmap, and whether that bitmap has the size of the
 * canvas as laid out now (it is reallocated when the canvas is redrawn).
 */
async function canvasAlphaAt(page: Page, points: PagePoint[]) {
  return page.evaluate((pts) => {
    const canvas = document.querySelector("canvas.annotation-canvas") as HTMLCanvasElement | null;
    if (!canvas) return null;
    const box = canvas.getBoundingClientRect();
    const context = canvas.getContext("2d")!;
    const alphas = pts.map((point) => {
      const x = Math.min(canvas.width - 1, Math.round(((point.x - box.left) / box.width) * canvas.width));
      const y = Math.min(canvas.height - 1, Math.round(((point.y - box.top) / box.height) * canvas.height));
      // The strongest alpha within a few pixels of the point.
      const data = context.getImageData(Math.max(0, x - 2), Math.max(0, y - 2), 5, 5).data;
      let alpha = 0;
      for (let i = 3; i < data.length; i += 4) alpha = Math.max(alpha, data[i]);
      return alpha;
    });
    const ratio = window.devicePixelRatio || 1;
    const current = canvas.width === Math.round(box.width * ratio) && canvas.height === Math.round(box.height * ratio);
    return { alphas, current };
  }, points);
}

/** Viewer: where fractions of the shared picture lie on the page. */
async function picturePoints(page: Page, fractions: [number, number][]): Promise<PagePoint[]> {
  const rect = await pictureRect(page);
  return fractions.map(([fx, fy]) => ({ x: rect.left + rect.width * fx, y: rect.top + rect.height * fy }));
}

/** Viewer: a position on the page as fractions of the video stage. */
async function stageFraction(page: Page, point: PagePoint): Promise<[number, number]> {
  const box = (await page.locator(".video-stage").boundingBox())!;
  return [(point.x - box.x) / box.width, (point.y - box.y) / box.height];
}

describe("annotations", () => {
  const path: [number, number][] = [
    [0.3, 0.4],
    [0.45, 0.45],
    [0.6, 0.5],
    [0.7, 0.55],
  ];

  it("a stroke drawn across the picture shows on the viewer and reaches the host, and no input does", async () => {
    const { host, viewer } = world;
    const draw = toolbarButtonTitled(viewer.page, "Toggle temporary whiteboard annotations");
    await draw.click();
    expect(await draw.getAttribute("class")).toContain("btn-active");
    await viewer.page.locator("canvas.annotation-canvas.annotation-active").waitFor();

    const [start, ...rest] = await picturePoints(viewer.page, path);
    await viewer.page.mouse.move(start.x, start.y);
    await sleep(300);
    await clearBridgeCalls(host.page);
    await viewer.page.mouse.down();
    for (const p of rest) await viewer.page.mouse.move(p.x, p.y, { steps: 8 });
    await viewer.page.mouse.up();

    const held = await waitUntil(
      () =>
        snapshotValue<{ points: [number, number][]; color: string; width: number }[]>(host.page, "annotationStrokes"),
      (list) => list.length === 1,
      { what: "the stroke in the host's controller" },
    );
    expect(held[0].color).toBe("#ef4444");
    expect(held[0].width).toBe(3.5);
    expect(held[0].points[0][0]).toBeCloseTo(0.3, 2);
    expect(held[0].points[0][1]).toBeCloseTo(0.4, 2);
    expect(held[0].points.at(-1)![0]).toBeCloseTo(0.7, 2);
    expect((await snapshotValue<unknown[]>(viewer.page, "annotationStrokes")).length).toBe(1);

    const { alphas } = (await canvasAlphaAt(viewer.page, await picturePoints(viewer.page, [...path, [0.45, 0.9]])))!;
    expect(alphas.slice(0, path.length).every((a) => a > 0)).toBe(true);
    // Off the stroke's path the surface stays clear.
    expect(alphas.at(-1)).toBe(0);

    await sleep(800);
    expect(await bridgeCalls(host.page, "inject_input")).toEqual([]);
  });

  it("after Done the stroke stays and a click reaches the host again", async () => {
    const { host, viewer } = world;
    await viewer.page.locator(".annotation-toolbar").getByRole("button", { name: "Done" }).click();
    await viewer.page.locator("canvas.annotation-canvas.annotation-active").waitFor({ state: "detached" });
    const { alphas } = (await canvasAlphaAt(viewer.page, await picturePoints(viewer.page, path)))!;
    expect(alphas.every((a) => a > 0)).toBe(true);

    await clearBridgeCalls(host.page);
    const rect = await pictureRect(viewer.page);
    await viewer.page.mouse.click(rect.left + rect.width * 0.5, rect.top + rect.height * 0.5);
    const calls = await waitForBridgeCalls(host.page, (c) =>
      c.some((x) => x.name === "inject_input" && x.args?.event?.kind === "mouse_button" && !x.args.event.pressed),
    );
    const buttons = calls
      .filter((c) => c.name === "inject_input" && c.args.event.kind === "mouse_button")
      .map((c) => c.args.event as Injected);
    expect(buttons).toEqual([
      { kind: "mouse_button", button: "left", pressed: true },
      { kind: "mouse_button", button: "left", pressed: false },
    ]);
  });

  it("the stroke stays over the same spot of the picture when the viewer's window changes shape", async () => {
    const { host, viewer } = world;
    const held = await snapshotValue<unknown[]>(host.page, "annotationStrokes");
    for (const size of [
      { width: 1500, height: 640 },
      { width: 760, height: 1000 },
    ]) {
      const before = await stageFraction(viewer.page, (await picturePoints(viewer.page, path))[0]);
      await viewer.page.setViewportSize(size);
      // Where the stroke's points lie on the picture as it is laid out now.
      const [redrawn, expected] = await waitUntil(
        async () => {
          const points = await picturePoints(viewer.page, [...path, [0.45, 0.9]]);
          return [await canvasAlphaAt(viewer.page, points), points] as const;
        },
        ([read]) => read !== null && read.current && read.alphas.slice(0, path.length).every((a) => a > 0),
        { what: `the stroke redrawn over the picture at ${size.width}x${size.height}` },
      );
      expect(redrawn!.alphas.at(-1)).toBe(0);
      // The bars changed, so the picture's point moved within the stage: fractions of the stage would be off it.
      const after = await stageFraction(viewer.page, expected[0]);
      const stage = (await viewer.page.locator(".video-stage").boundingBox())!;
      expect(Math.hypot((after[0] - before[0]) * stage.width, (after[1] - before[1]) * stage.height)).toBeGreaterThan(
        20,
      );
    }
    await viewer.page.setViewportSize(APP_VIEWPORT);
    // Only the viewer's layout changed; the host's record of the stroke did not.
    expect(await snapshotValue<unknown[]>(host.page, "annotationStrokes")).toEqual(held);
  });

  it("Clear empties the overlay and both sides' lists", async () => {
    const { host, viewer } = world;
    await toolbarButtonTitled(viewer.page, "Toggle temporary whiteboard annotations").click();
    await viewer.page.locator(".annotation-toolbar").getByRole("button", { name: "Clear" }).click();
    await waitUntil(
      () => snapshotValue<unknown[]>(host.page, "annotationStrokes"),
      (list) => list.length === 0,
      { what: "the host's strokes cleared" },
    );
    expect(await snapshotValue<unknown[]>(viewer.page, "annotationStrokes")).toEqual([]);
    const { alphas } = (await canvasAlphaAt(viewer.page, await picturePoints(viewer.page, path)))!;
    expect(alphas).toEqual(path.map(() => 0));
    await viewer.page.locator(".annotation-toolbar").getByRole("button", { name: "Done" }).click();
    await viewer.page.locator("canvas.annotation-canvas").waitFor({ state: "detached" });
  });
});
