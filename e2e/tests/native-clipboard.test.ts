// Journey: clipboard sync with the real desktop application as host. Under
// X11 the page's clipboard is the display's CLIPBOARD selection: text another
// program copies there reaches the viewer when the host's window comes to the
// front, and text the viewer sends can be pasted from it by any program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  findWindows,
  sessionScreen,
  sleep,
  toolbarButtonTitled,
  waitForRemoteVideo,
  waitUntil,
  windowGeometry,
  xclipRead,
  xclipWrite,
  xdotool,
  type NativeWorld,
} from "../harness/index.mjs";

let world: NativeWorld;

/** The application's main window: the largest of its windows (screen sharing adds a small bar). */
async function mainWindow(display: string) {
  const ids = await findWindows(display, "Mirrant");
  const sized = await Promise.all(ids.map(async (id) => ({ id, g: await windowGeometry(display, id) })));
  sized.sort((a, b) => b.g.width * b.g.height - a.g.width * a.g.height);
  if (!sized.length) throw new Error("no window of the application on the X server");
  return sized[0].id;
}

beforeAll(async () => {
  world = await createNativeWorld({});
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-clipboard");
  await world?.stop();
});

describe("native clipboard", () => {
  it("carries the host's X clipboard to the viewer and the viewer's text into it", async () => {
    const { viewer, xserver } = world;
    const hostId = await world.hostDeskId();
    // The session dialog allows clipboard sync unless the host unticks it.
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);

    await toolbarButtonTitled(viewer.page, "Clipboard sync").click();
    const drawer = viewer.page.getByRole("complementary", { name: "Clipboard sync" });
    await drawer.getByText("Nothing received yet.").waitFor();

    // Another program on the host copies a text; then the host's window is
    // hidden and brought back to the front, and it sends what it finds.
    const copied = `copied on the host ${Date.now()}`;
    await xclipWrite(xserver.display, copied);
    expect(await xclipRead(xserver.display)).toBe(copied);
    const win = await mainWindow(xserver.display);
    await xdotool(xserver.display, ["windowunmap", "--sync", win]);
    await sleep(300);
    await xdotool(xserver.display, ["windowmap", "--sync", win]);
    await xdotool(xserver.display, ["windowfocus", "--sync", win]);
    await waitUntil(
      async () => ((await drawer.locator(".clip-preview").count()) ? drawer.locator(".clip-preview").innerText() : ""),
      (t) => t === copied,
      { timeoutMs: 20_000, what: "the host's X clipboard text on the viewer" },
    );

    // The viewer sends a text; any program on the host can paste it.
    const sent = `sent by the viewer ${Date.now()}`;
    await drawer.getByLabel("Or paste text to send:").fill(sent);
    await drawer.getByRole("button", { name: "Send Text" }).click();
    await drawer.getByText("Sent to peer.").waitFor();
    await waitUntil(
      () => xclipRead(xserver.display),
      (t) => t === sent,
      { timeoutMs: 20_000, what: "the viewer's text in the host's X CLIPBOARD selection" },
    );
  });
});
