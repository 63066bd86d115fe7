// Journey: files through the drawer between two real pages. The viewer starts
// without file transfer, asks for it and the host allows it; the viewer sends
// a 64 MiB file that lands in the host's downloads with the same SHA-256,
// both rows reading "Verified (SHA-256)" (paced by round-trip probes on the
// control channel that the host echoes); the host sends one back; the
// receiving side pauses and resumes one transfer and cancels another midway.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createWorld,
  expectNotice,
  fileItem,
  fileItemText,
  filesDrawer,
  openFilesDrawer,
  sendFileThroughDrawer,
  sessionChannelSource,
  sha256OfFile,
  sleep,
  startSession,
  waitForFileItem,
  waitForOpenChannel,
  writeTestFile,
  type World,
} from "../harness/index.mjs";

const MIB = 1 << 20;
let world: World;

/** Starts counting the `control` messages of `type` that reach the page; the returned function reads the count. */
async function countControlMessages(page: World["host"]["page"], type: string): Promise<() => Promise<number>> {
  const key = JSON.stringify(`__count_${type}`);
  await page.evaluate(`(() => {
    window[${key}] = 0;
    ${sessionChannelSource("control")}().addEventListener("message", (e) => {
      if (typeof e.data === "string" && JSON.parse(e.data).type === ${JSON.stringify(type)}) window[${key}] += 1;
    });
  })()`);
  return () => page.evaluate(`window[${key}]`);
}
let dir: string;

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "mirrant-files-e2e-"));
  world = await createWorld();
  await startSession(world, { choices: { fileTransfer: false } });
  // A request needs the control channel; on a busy machine it can open a
  // moment after the session screen shows.
  for (const desk of [world.viewer, world.host]) await waitForOpenChannel(desk.page, "control");
});

afterAll(async () => {
  await world?.saveLogs("file-transfer");
  await world?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

describe("file transfer", () => {
  it("the viewer asks for file transfer and the host allows it", async () => {
    const { host, viewer } = world;
    const drawer = await openFilesDrawer(viewer.page);
    await drawer.getByText("File transfer is currently disabled for this session.").waitFor();
    await drawer.getByRole("button", { name: "Request File Transfer" }).click();
    await expectNotice(viewer.page, "Requested file transfer permission from host.");

    const prompt = host.page
      .getByRole("alert")
      .filter({ hasText: "Viewer is requesting permission to transfer files" });
    await prompt.waitFor({ timeout: 15_000 });
    // The host's own drawer shows the gate without a request button meanwhile.
    const hostDrawer = await openFilesDrawer(host.page);
    await hostDrawer.getByText("File transfer is currently disabled for this session.").waitFor();
    expect(await hostDrawer.getByRole("button", { name: "Request File Transfer" }).count()).toBe(0);
    await prompt.getByRole("button", { name: "Allow Files" }).click();

    await drawer.getByRole("button", { name: "Send File…" }).waitFor({ timeout: 15_000 });
    await hostDrawer.getByRole("button", { name: "Send File…" }).waitFor({ timeout: 15_000 });
    expect(await prompt.count()).toBe(0);
  });

  it("a 64 MiB file from the viewer arrives in the host's downloads with the same SHA-256", async () => {
    const { host, viewer } = world;
    const file = path.join(dir, "viewer-64MiB.bin");
    const sha256 = writeTestFile(file, 64 * MIB);
    const downloaded = host.page.waitForEvent("download", { timeout: 90_000 });
    // The sender paces the file behind input: it probes the round trip on control, and the host echoes.
    const probesAtHost = await countControlMessages(host.page, "probe");
    const echoesAtViewer = await countControlMessages(viewer.page, "probe_echo");
    await sendFileThroughDrawer(viewer.page, file);

    const download = await downloaded;
    expect(await probesAtHost()).toBeGreaterThan(0);
    expect(await echoesAtViewer()).toBeGreaterThan(0);
    expect(download.suggestedFilename()).toBe("viewer-64MiB.bin");
    const saved = await download.path();
    expect(fs.statSync(saved).size).toBe(64 * MIB);
    expect(await sha256OfFile(saved)).toBe(sha256);

    for (const desk of [viewer, host]) {
      const row = await waitForFileItem(desk.page, "viewer-64MiB.bin", (t) => t !== "" && !/^transferring/.test(t), {
        what: `${desk.name}'s row of the 64 MiB file to finish`,
      });
      expect(row).toEqual({ footer: "Verified (SHA-256)", size: "64.0 MB / 64.0 MB" });
    }
    expect(await fileItem(viewer.page, "viewer-64MiB.bin").locator(".file-item-name").innerText()).toBe(
      "↑ viewer-64MiB.bin",
    );
    expect(await fileItem(host.page, "viewer-64MiB.bin").locator(".file-item-name").innerText()).toBe(
      "↓ viewer-64MiB.bin",
    );
  });

  it("the host sends a file back", async () => {
    const { host, viewer } = world;
    const file = path.join(dir, "host-reply.bin");
    const sha256 = writeTestFile(file, 3 * MIB + 17);
    const downloaded = viewer.page.waitForEvent("download", { timeout: 60_000 });
    await sendFileThroughDrawer(host.page, file);
    const download = await downloaded;
    expect(await sha256OfFile(await download.path())).toBe(sha256);
    await openFilesDrawer(viewer.page);
    for (const desk of [host, viewer]) {
      await waitForFileItem(desk.page, "host-reply.bin", (t) => t === "Verified (SHA-256)", {
        what: `${desk.name}'s row of the reply to read verified`,
      });
    }
  });

  it("the receiving side pauses and resumes one transfer and cancels another midway", async () => {
    const { host, viewer } = world;
    const paused = path.join(dir, "pause-me.bin");
    const pausedSha256 = writeTestFile(paused, 256 * MIB);
    const cancelled = path.join(dir, "cancel-me.bin");
    writeTestFile(cancelled, 256 * MIB);
    const downloads: string[] = [];
    host.page.on("download", (d) => downloads.push(d.suggestedFilename()));

    // Pause from the host, the receiver, as soon as the transfer shows.
    await sendFileThroughDrawer(viewer.page, paused);
    const hostRow = fileItem(host.page, "pause-me.bin");
    await hostRow.getByRole("button", { name: "Pause", exact: true }).click({ timeout: 15_000 });
    await waitForFileItem(viewer.page, "pause-me.bin", (t) => /^paused \(\d+%\)$/.test(t), {
      what: "the sender's row to read paused",
    });
    const hostPaused = await waitForFileItem(host.page, "pause-me.bin", (t) => /^paused/.test(t));
    // Chunks already under way still arrive; after that nothing more comes.
    await sleep(1_000);
    const settled = await fileItemText(host.page, "pause-me.bin");
    await sleep(1_500);
    expect(await fileItemText(host.page, "pause-me.bin")).toEqual(settled);
    expect(settled.size).not.toBe("256.0 MB / 256.0 MB");
    expect(hostPaused.footer).toMatch(/^paused/);

    const done = host.page.waitForEvent("download", {
      predicate: (d) => d.suggestedFilename() === "pause-me.bin",
      timeout: 120_000,
    });
    await hostRow.getByRole("button", { name: "Resume", exact: true }).click();
    await waitForFileItem(viewer.page, "pause-me.bin", (t) => /^transferring|Verified/.test(t), {
      what: "the sender's row to go on",
    });

    // Meanwhile another one, which the host cancels midway.
    await sendFileThroughDrawer(viewer.page, cancelled);
    const cancelRow = fileItem(host.page, "cancel-me.bin");
    await waitForFileItem(host.page, "cancel-me.bin", (t) => /^transferring \(([1-9]|[1-9]\d)%\)$/.test(t), {
      what: "the second transfer to be under way",
    });
    await cancelRow.getByRole("button", { name: "Cancel", exact: true }).click();
    for (const desk of [host, viewer]) {
      const row = await waitForFileItem(desk.page, "cancel-me.bin", (t) => /^cancelled/.test(t), {
        what: `${desk.name}'s row of the cancelled file`,
      });
      expect(row.size).not.toBe("256.0 MB / 256.0 MB");
      expect(await fileItem(desk.page, "cancel-me.bin").getByRole("button").count()).toBe(0);
    }

    const download = await done;
    expect(await sha256OfFile(await download.path())).toBe(pausedSha256);
    for (const desk of [host, viewer]) {
      await waitForFileItem(desk.page, "pause-me.bin", (t) => t === "Verified (SHA-256)");
    }
    await sleep(500);
    expect(downloads).toEqual(["pause-me.bin"]);
    expect(await filesDrawer(host.page).locator(".file-item").count()).toBe(4);
  });
});
