// Journey: the viewer records the session for three seconds. The host sees
// that the peer records while it runs; stopping saves a WebM file (MP4 where
// the browser offers only that) that a page can play back.
import fs from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  ensureArtifactsDir,
  sessionToolbar,
  sleep,
  startSession,
  toolbarButtonTitled,
  waitForRemoteVideo,
  waitUntil,
  type World,
} from "../harness/index.mjs";

let world: World;

beforeAll(async () => {
  world = await createWorld();
  await startSession(world);
  await waitForRemoteVideo(world.viewer.page);
});

afterAll(async () => {
  await world?.saveLogs("session-recording");
  await world?.stop();
});

const EBML_MAGIC = "1a45dfa3";

describe("session recording", () => {
  it("records three seconds, shows the peer's indicator, and saves a file that plays", async () => {
    const { host, viewer, hostId } = world;
    await toolbarButtonTitled(viewer.page, "Record session locally to WebM").click();
    const pill = sessionToolbar(viewer.page).locator(".rec-pill");
    await waitUntil(
      () => pill.innerText(),
      (t) => /^REC · 00:0\d$/.test(t.trim()),
      { what: "the viewer's REC pill" },
    );
    const hostPill = sessionToolbar(host.page).locator(".rec-pill");
    await waitUntil(
      async () => ((await hostPill.count()) ? hostPill.innerText() : ""),
      (t) => t.trim() === "Peer Recording",
      { what: '"Peer Recording" on the host' },
    );

    await sleep(3000);
    const downloadPromise = viewer.page.waitForEvent("download", { timeout: 30_000 });
    await toolbarButtonTitled(viewer.page, "Stop recording & save WebM").click();
    const download = await downloadPromise;
    const name = download.suggestedFilename();
    expect(name).toMatch(new RegExp(`^mirrant-${hostId}-\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.webm$`));
    const file = path.join(ensureArtifactsDir(), "session-recording.webm");
    await download.saveAs(file);

    const bytes = fs.readFileSync(file);
    const head = bytes.subarray(0, 12);
    const webm = head.subarray(0, 4).toString("hex") === EBML_MAGIC;
    const mp4 = head.subarray(4, 8).toString("latin1") === "ftyp";
    expect(webm || mp4).toBe(true);

    // The peer's indicator goes away once the recording ends.
    await waitUntil(
      () => hostPill.count(),
      (n) => n === 0,
      { what: "the host's indicator to go" },
    );

    // Played back in a page, the file runs for at least two seconds.
    const played = await host.page.evaluate(
      async ({ base64, type }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const video = document.createElement("video");
        video.muted = true;
        video.src = URL.createObjectURL(new Blob([data], { type }));
        document.body.append(video);
        await video.play();
        const started = performance.now();
        await new Promise<void>((resolve) => {
          const check = () => {
            if (video.currentTime >= 2 || video.ended || performance.now() - started > 15_000) resolve();
            else setTimeout(check, 50);
          };
          check();
        });
        const result = { currentTime: video.currentTime, width: video.videoWidth, error: video.error?.code ?? null };
        video.remove();
        return result;
      },
      { base64: bytes.toString("base64"), type: webm ? "video/webm" : "video/mp4" },
    );
    expect(played.error).toBeNull();
    expect(played.width).toBeGreaterThan(0);
    expect(played.currentTime).toBeGreaterThanOrEqual(2);
  });
});
