// Journey: the real desktop application as host on a GNOME desktop (mutter
// headless). mutter offers clients no virtual pointer or keyboard, so the
// app takes the viewer's input through the RemoteDesktop portal: when the
// host gives the viewer control, the portal asks the host user to share a
// screen with remote interaction, and the host user's answers are clicked
// and typed through mutter. The page's getDisplayMedia goes through the
// ScreenCast portal to mutter's screen cast, so the viewer's picture is the
// real screen. A Wayland client of the test's own shows a known pattern and
// prints the input that reaches it.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDeskId,
  goOnline,
  launchBrowser,
  openDesk,
  requestSession,
  sessionScreen,
  startGnomeSession,
  startNativeHostOnWayland,
  startProbeClient,
  startSignalServer,
  waitForRemoteVideo,
  saveWaylandLogs,
  sendViewerInputToProbe,
  waitUntil,
  type GnomeSession,
  type ProbeClient,
  type SignalServer,
  type WaylandNativeHost,
} from "../harness/index.mjs";
import type { Browser } from "playwright-core";

const WIDTH = 1366;
const HEIGHT = 700;

let session: GnomeSession;
let server: SignalServer;
let browser: Browser;
let host: WaylandNativeHost;
let probe: ProbeClient | undefined;
let viewer: Awaited<ReturnType<typeof openDesk>>;

beforeAll(async () => {
  session = await startGnomeSession({ width: WIDTH, height: HEIGHT });
  server = await startSignalServer({});
  browser = await launchBrowser();
  viewer = await openDesk(browser, `${server.httpUrl}/`, { name: "viewer", bridge: false });
  host = startNativeHostOnWayland(session, {
    server: server.wsUrl,
    // Chromium's own prompt before getDisplayMedia; the portal's dialog
    // still comes, and the host user answers it below.
    extraFlags: ["--use-fake-ui-for-media-stream"],
  });
}, 60_000);

afterAll(async () => {
  saveWaylandLogs(
    "wayland-gnome-host",
    [
      ["session", session?.output() ?? ""],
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

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Accepts on the app's window: mutter maps it over the whole monitor, and
 * its dialog sits in the middle. A click on the dialog's heading focuses the
 * page there; Tab then walks the four permission boxes and "Reject" to
 * "Accept & Share Screen", which Return presses.
 */
async function acceptOnTheAppWindow() {
  // mutter's first key from a new input device only sets the device up.
  await session.pressKeys(["Shift_L"]);
  await pause(3000);
  await session.click(WIDTH / 2, 200);
  await session.pressKeys([...Array(6).fill("Tab"), "Return"]);
}

const PORTAL_ANSWER = /remote interaction through the RemoteDesktop portal: (.*)/;

/** Whether each portal dialog has been answered: the picture runs, the app logged the input's answer. */
async function portalDialogsAnswered() {
  const frames = await viewer.page.evaluate(
    () => (document.querySelector("video.remote-video") as HTMLVideoElement | null)?.videoWidth ?? 0,
  );
  return { screenShare: frames > 0, remoteDesktop: PORTAL_ANSWER.test(host.child.output()) };
}

/**
 * Answers the portal's two dialogs, whichever is on top: the screen share
 * (the page's getDisplayMedia: pick the monitor, Share) and the remote
 * desktop (the app's input: the monitor is picked already, switch "Allow
 * remote interaction" on, Share). Both are centred on the monitor at the
 * same size, so each click lands on its control in one dialog and on empty
 * space in the other. A round runs only while a dialog is still open, so no
 * click falls through to the app's window.
 */
async function answerThePortalDialogs() {
  const cx = WIDTH / 2;
  const cy = HEIGHT / 2;
  // xdg-desktop-portal-gnome says this as it builds each dialog (neither
  // caller names a parent window); clicks before both exist would reach the
  // app's window instead.
  await waitUntil(
    async () => session.output().match(/Failed to associate portal window with parent window/g)?.length ?? 0,
    (n) => n >= 2,
    { timeoutMs: 15_000, intervalMs: 100, what: "the portal's two dialogs" },
  );
  let answered = { screenShare: false, remoteDesktop: false };
  for (let round = 0; ; round++) {
    await pause(1000);
    answered = await portalDialogsAnswered();
    if ((answered.screenShare && answered.remoteDesktop) || round === DIALOG_ROUNDS) break;
    await session.click(cx, cy + 26); // the screen share's monitor row
    await session.click(cx + 189, cy + 72); // the remote desktop's switch
    await pause(300);
    await session.click(cx + 212, cy - 127); // Share
  }
  if (answered.screenShare && answered.remoteDesktop) return;
  throw new Error(
    `the portal's dialogs were still open after ${DIALOG_ROUNDS} rounds of clicks: ` +
      `screen share ${answered.screenShare ? "answered" : "open"}, remote desktop ${answered.remoteDesktop ? "answered" : "open"}`,
  );
}

/** Rounds of clicks on the portal's dialogs before the journey gives up on them. */
const DIALOG_ROUNDS = 10;

/** The colour of the viewer's picture at a fraction of its width and height. */
async function pictureColour(fx: number, fy: number) {
  return viewer.page.evaluate(
    ([x, y]) => {
      const video = document.querySelector("video.remote-video") as HTMLVideoElement;
      const canvas = document.createElement("canvas");
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      const context = canvas.getContext("2d")!;
      context.drawImage(video, 0, 0);
      const [r, g, b] = context.getImageData(Math.floor(x * canvas.width), Math.floor(y * canvas.height), 1, 1).data;
      return [r, g, b];
    },
    [fx, fy],
  );
}

function near(colour: number[], expected: number[]) {
  return colour.every((c, i) => Math.abs(c - expected[i]) <= 40);
}

describe("GNOME host", () => {
  it("shares mutter's screen and gives the viewer control once the host user allows both", async () => {
    const viewerId = await goOnline(viewer.page, server.wsUrl);
    const hostId = (await appDeskId(server, viewerId, 40_000))!;
    await requestSession(viewer.page, hostId);
    await acceptOnTheAppWindow();
    await sessionScreen(viewer.page).waitFor({ timeout: 20_000 });
    await answerThePortalDialogs();
    await waitForRemoteVideo(viewer.page, 20_000);
    await viewer.page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });
    const outcome = await waitUntil(
      async () => host.child.output().match(PORTAL_ANSWER),
      (m) => m !== null,
      { timeoutMs: 10_000, what: "the app's line about the portal's answer" },
    );
    expect(outcome![1]).toBe("allowed on 1 screen(s)");
  });

  it("shows a Wayland client's pattern in the viewer's picture", async () => {
    probe = await startProbeClient(session);
    const quadrants = [
      { at: [0.25, 0.25], colour: [255, 0, 0] },
      { at: [0.75, 0.25], colour: [0, 255, 0] },
      { at: [0.25, 0.75], colour: [0, 0, 255] },
      { at: [0.75, 0.75], colour: [255, 255, 255] },
    ];
    const seen = await waitUntil(
      async () => Promise.all(quadrants.map((q) => pictureColour(q.at[0], q.at[1]))),
      (colours) => colours.every((c, i) => near(c, quadrants[i].colour)),
      { timeoutMs: 15_000, intervalMs: 250, what: "the probe client's four quadrants in the viewer's picture" },
    );
    seen.forEach((c, i) => expect(near(c, quadrants[i].colour)).toBe(true));
  });

  it("takes the viewer's click, wheel and keys to a Wayland client through the portal", async () => {
    const seen = await sendViewerInputToProbe(viewer.page, probe!);
    expect(seen.pointer).not.toBeNull();
    expect(Math.abs(seen.pointer!.x - WIDTH / 2)).toBeLessThanOrEqual(2);
    expect(Math.abs(seen.pointer!.y - HEIGHT / 2)).toBeLessThanOrEqual(2);
    // Two detents towards the user scroll down: positive on Wayland's axis 0.
    expect(seen.wheel.axis).toBe("0");
    expect(seen.wheel.value).toBeGreaterThan(0);
    expect(seen.keys).toEqual(["key 30 a", "key 48 b", "key 28 U+000D"]);
  });
});
