// Journey: a viewer opened in a plain browser, without the desktop
// application's bridge, says so on its home screen, and can still watch a
// desktop host's screen.
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createWorld, ensureArtifactsDir, startSession, waitForRemoteVideo, type World } from "../harness/index.mjs";

let world: World;

beforeAll(async () => {
  world = await createWorld({ viewerBridge: false });
});

afterAll(async () => {
  await world?.saveLogs("browser-viewer");
  await world?.stop();
});

describe("browser viewer", () => {
  it("names itself a Browser Viewer and watches a desktop host", async () => {
    const { host, viewer } = world;
    expect(await viewer.page.evaluate(() => "mirrantNative" in window)).toBe(false);
    const note = viewer.page.locator(".security-note");
    expect(await note.innerText()).toContain("Runtime: Browser Viewer");
    await viewer.page.screenshot({ path: path.join(ensureArtifactsDir(), "browser-viewer-home.png") });
    // The host runs inside the desktop application and says that instead.
    const hostNote = await host.page.locator(".security-note").innerText();
    expect(hostNote).not.toContain("Browser Viewer");
    expect(hostNote).toContain("Runtime: Native Desktop");

    await startSession(world, { choices: { control: true } });
    const video = await waitForRemoteVideo(viewer.page);
    expect(video!.videoWidth).toBeGreaterThan(0);
  });
});
