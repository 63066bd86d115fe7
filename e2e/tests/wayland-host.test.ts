// Journey: the real desktop application as host on a Wayland desktop (sway,
// headless). The app finds the Wayland session, runs its browser on the
// compositor, lists the compositor's output, and injects the viewer's
// pointer and keys through the compositor's virtual pointer and keyboard; a
// Wayland client of its own prints what reaches it. The page's clipboard is
// the compositor's.
//
// The picture: on this machine the ScreenCast portal cannot start (sway's
// screencopy offers no DMA-BUF format without a GPU render node, and
// xdg-desktop-portal-wlr 0.7 then refuses every cast), so the app's browser
// shares Chromium's fake screen here. Everything after the picture is real.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import path from "node:path";
import {
  appDeskId,
  ensureArtifactsDir,
  goOnline,
  launchBrowser,
  openDesk,
  pictureRect,
  requestSession,
  sessionScreen,
  startNativeHostOnWayland,
  startProbeClient,
  startSignalServer,
  startWaylandSession,
  toolbarButtonTitled,
  waitForRemoteVideo,
  saveWaylandLogs,
  sendViewerInputToProbe,
  waitUntil,
  type ProbeClient,
  type SignalServer,
  type WaylandNativeHost,
  type WaylandSession,
} from "../harness/index.mjs";
import type { Browser } from "playwright-core";

// A size no default gives, so the display list shows the compositor's own.
const WIDTH = 1366;
const HEIGHT = 700;

let session: WaylandSession;
let server: SignalServer;
let browser: Browser;
let host: WaylandNativeHost;
let probe: ProbeClient | undefined;
let viewer: Awaited<ReturnType<typeof openDesk>>;

beforeAll(async () => {
  session = await startWaylandSession({ width: WIDTH, height: HEIGHT });
  server = await startSignalServer({});
  browser = await launchBrowser();
  viewer = await openDesk(browser, `${server.httpUrl}/`, { name: "viewer", bridge: false });
  await goOnline(viewer.page, server.wsUrl);
  host = startNativeHostOnWayland(session, {
    server: server.wsUrl,
    extraFlags: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"],
  });
}, 120_000);

afterAll(async () => {
  const dir = ensureArtifactsDir();
  try {
    session?.screenshot(path.join(dir, "wayland-host-screen-last.png"));
  } catch {
    // the session may be gone
  }
  saveWaylandLogs(
    "wayland-host",
    [
      ["sway", session?.output() ?? ""],
      ["server", server?.child.output() ?? ""],
      ["native host", host?.child.output() ?? ""],
      ["probe client", probe?.child.output() ?? ""],
    ],
    viewer?.console,
  );
  await probe?.stop();
  await host?.stop();
  await browser?.close();
  await server?.stop();
  await session?.stop();
});

/** Accepts on the app's own window with the keyboard, as the X11 journeys do. */
async function acceptOnTheAppWindow() {
  const [win] = await waitUntil(
    async () => session.windows("Mirrant"),
    (w) => w.length > 0,
    { timeoutMs: 30_000, what: "the desktop app's window on sway" },
  );
  await new Promise((r) => setTimeout(r, 1500));
  // A click on the dialog's backdrop focuses the page at the dialog; Tab
  // then walks the four permission boxes and "Reject" to "Accept & Share
  // Screen", which Return presses.
  session.click(win.x + win.width - 40, win.y + win.height - 30);
  session.pressKeys([...Array(6).fill("Tab"), "Return"]);
}

describe("Wayland host", () => {
  it("says it drives the Wayland desktop", async () => {
    const line = await waitUntil(
      async () => host.child.output().match(/driving the (\S+) desktop \(([^)]*)\)/),
      (m) => m !== null,
      { timeoutMs: 20_000, what: "the app's line about the desktop it drives" },
    );
    expect(line![1]).toBe("Wayland");
    expect(line![2]).toBe("WAYLAND_DISPLAY is set");
  });

  it("accepts the viewer on the app's own window", async () => {
    const viewerId = await goOnline(viewer.page, server.wsUrl);
    const hostId = (await appDeskId(server, viewerId, 90_000))!;
    await requestSession(viewer.page, hostId);
    await acceptOnTheAppWindow();
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 40_000);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });
  });

  it("carries the compositor's clipboard to the viewer and the viewer's text into it", async () => {
    await toolbarButtonTitled(viewer.page, "Clipboard sync").click();
    const drawer = viewer.page.getByRole("complementary", { name: "Clipboard sync" });
    await drawer.getByText("Nothing received yet.").waitFor();

    // The viewer's text first: wlroots takes a client's selection only with
    // the serial of an input event newer than the current selection's, so
    // after another client's copy the app can set the clipboard again only
    // once its own window has had input.
    const sent = `sent by the viewer ${Date.now()}`;
    await drawer.getByLabel("Or paste text to send:").fill(sent);
    await drawer.getByRole("button", { name: "Send Text" }).click();
    await drawer.getByText("Sent to peer.").waitFor();
    await waitUntil(
      async () => session.paste(),
      (t) => t === sent,
      { timeoutMs: 20_000, what: "the viewer's text in the host's Wayland clipboard" },
    );

    // Another Wayland client copies a text; the app's window then loses the
    // focus to another workspace, comes back to the front, and sends what it finds.
    const copied = `copied on the host ${Date.now()}`;
    session.copy(copied);
    session.swaymsg(["workspace", "number", "2"]);
    await new Promise((r) => setTimeout(r, 300));
    session.swaymsg(["workspace", "number", "1"]);
    await waitUntil(
      async () => ((await drawer.locator(".clip-preview").count()) ? drawer.locator(".clip-preview").innerText() : ""),
      (t) => t === copied,
      { timeoutMs: 20_000, what: "the host's Wayland clipboard text on the viewer" },
    );
    await toolbarButtonTitled(viewer.page, "Clipboard sync").click();
  });

  it("takes the viewer's click, wheel and keys to a Wayland client at the matching place", async () => {
    probe = await startProbeClient(session);

    const seen = await sendViewerInputToProbe(viewer.page, probe!);
    expect(seen.pointer).not.toBeNull();
    expect(Math.abs(seen.pointer!.x - WIDTH / 2)).toBeLessThanOrEqual(2);
    expect(Math.abs(seen.pointer!.y - HEIGHT / 2)).toBeLessThanOrEqual(2);
    // Two detents towards the user scroll down: positive on Wayland's axis 0.
    expect(seen.wheel.axis).toBe("0");
    expect(seen.wheel.value).toBeGreaterThan(0);
    expect(seen.keys).toEqual(["key 30 a", "key 48 b", "key 28 U+000D"]);
  });

  it("types the viewer's own characters in Characters mode, those the host's layout lacks too", async () => {
    const page = viewer.page;
    await page.getByRole("combobox", { name: "Keyboard mode" }).selectOption({ label: "Characters" });
    const rect = await pictureRect(page);
    await page.mouse.click(rect.left + rect.width / 2, rect.top + rect.height / 2);
    const before = probe!.lines().length;
    const text = "Grüße, Ωmega! 😀";
    await page.keyboard.type(text);
    // Each character comes on a key of its own keymap, which the client
    // reads before the key.
    const typed = () =>
      probe!
        .lines()
        .slice(before)
        .filter((l) => l.startsWith("key "))
        .map((l) => l.slice(l.indexOf(" ", 4) + 1))
        .join("");
    await waitUntil(
      async () => typed(),
      (t) => t === text,
      {
        timeoutMs: 15_000,
        what: `the probe client to see "${text}"`,
      },
    );
  });
});
