// Journey: a file sent by a browser viewer to the real desktop application
// lands, whole and verified, in the host's download folder. The native host
// runs on a private X server with XDG_DOWNLOAD_DIR pointing at a fresh folder;
// its user ticks "Allow file transfer" in the accept dialog with the keyboard.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createNativeWorld,
  sendFileThroughDrawer,
  sessionScreen,
  sha256OfFile,
  waitForFileItem,
  waitForRemoteVideo,
  waitUntil,
  writeTestFile,
  type NativeWorld,
} from "../harness/index.mjs";

let world: NativeWorld;
let dir: string;
let downloads: string;

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-native-files-"));
  downloads = path.join(dir, "Downloads");
  world = await createNativeWorld({ nativeEnv: { XDG_DOWNLOAD_DIR: downloads } });
}, 180_000);

afterAll(async () => {
  await world?.saveLogs("native-files");
  await world?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

describe("native host files", () => {
  it("a file from the viewer lands whole and verified in the host's download folder", async () => {
    const { viewer } = world;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId, { allowFileTransfer: true });
    await sessionScreen(viewer.page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(viewer.page, 60_000);

    const file = path.join(dir, "for-the-desktop.bin");
    const sha256 = writeTestFile(file, 24 * (1 << 20) + 5);
    await sendFileThroughDrawer(viewer.page, file);
    await waitForFileItem(viewer.page, "for-the-desktop.bin", (t) => t === "Verified (SHA-256)", {
      what: "the viewer's row to read verified",
    });

    // The browser writes under a temporary name and renames when done.
    const landed = path.join(downloads, "for-the-desktop.bin");
    await waitUntil(
      () => (fs.existsSync(landed) ? fs.statSync(landed).size : -1),
      (size) => size === 24 * (1 << 20) + 5,
      { timeoutMs: 60_000, intervalMs: 200, what: `${landed} at its full size` },
    );
    expect(await sha256OfFile(landed)).toBe(sha256);
    expect(fs.readdirSync(downloads)).toEqual(["for-the-desktop.bin"]);
  });
});
