#!/usr/bin/env node
// Drawing latency with the real native host: from the moment the viewer
// finishes a stroke over the remote picture (the pointer's release) to the
// moment the stroke's pixels are on the host's X screen. Beside it, in the
// same run and over the same session, the reference: a plain pointer move of
// the viewer to the X pointer on the host, the input path the stroke shares
// up to the native host.
//
// Both ends are watched from outside the product by the same reader
// (native/overlay/testing/x_pixels.cpp), polling every millisecond: one root
// pixel on the stroke for the stroke, XQueryPointer for the move. The
// viewer's side is the event's own timeStamp on the page's clock
// (performance.timeOrigin + timeStamp), its offset from the system clock
// measured at Date.now() tick edges and removed.
//
// Usage: MIRRANT_BUILD_DIR=build node bench/annotations/run.mjs [--strokes N]
import os from "node:os";
import {
  createNativeWorld,
  pictureRect,
  sessionScreen,
  sleep,
  waitForRemoteVideo,
  watchPointer,
  watchRootPixel,
} from "../../e2e/harness/index.mjs";
import { fmt, machineLine, numberOption, pageClockOffset, percentile } from "../session/stats.mjs";

const STROKES = numberOption("--strokes", 40);
const RED = "#ef4444"; // the palette's first colour, selected at start

// Each run has a server on a free port of its own, which the app is given.
const startWorld = () => createNativeWorld({});

const summary = (values) =>
  `p50 ${fmt(percentile(values, 50), 1)} ms, p90 ${fmt(percentile(values, 90), 1)} ms, max ${fmt(Math.max(...values), 1)} ms (n ${values.length})`;

async function main() {
  console.log(`Drawing latency benchmark — ${machineLine()}`);
  const world = await startWorld();
  try {
    const { viewer, xserver } = world;
    const page = viewer.page;
    const hostId = await world.hostDeskId();
    await world.requestAndAcceptOnNativeWindow(hostId);
    await sessionScreen(page).waitFor({ timeout: 30_000 });
    await waitForRemoteVideo(page, 40_000);
    await page.getByRole("button", { name: "Control Active" }).waitFor({ timeout: 15_000 });
    await page.getByRole("button", { name: "Draw" }).click();
    await page.evaluate(() => {
      window.__benchEvents = { move: [], up: [] };
      const stamp = (list) => (e) => list.push(performance.timeOrigin + e.timeStamp);
      window.addEventListener("pointermove", stamp(window.__benchEvents.move), true);
      window.addEventListener("pointerup", stamp(window.__benchEvents.up), true);
    });
    const rect = await pictureRect(page);
    const client = (fx, fy) => ({ x: rect.left + rect.width * fx, y: rect.top + rect.height * fy });
    const screen = (fx, fy) => ({ x: fx * (xserver.width - 1), y: fy * (xserver.height - 1) });
    const lastEvent = (kind) => page.evaluate((k) => window.__benchEvents[k].at(-1), kind);

    const strokeMs = [];
    const moveMs = [];
    const offset = await pageClockOffset(page);
    for (let i = 0; i < STROKES; i++) {
      // Each stroke on a row of its own, so the watched pixel is not red before it.
      const fy = 0.1 + (0.8 * i) / Math.max(1, STROKES - 1);
      const start = client(0.2, fy);

      // Reference: one plain move to where the stroke will start.
      const pointer = watchPointer(xserver.display, screen(0.2, fy));
      await pointer.ready;
      await page.mouse.move(start.x, start.y);
      const movedAt = await lastEvent("move");
      moveMs.push((await pointer.seen) + offset.offset - movedAt);

      const pixel = watchRootPixel(xserver.display, RED, screen(0.5, fy));
      await pixel.ready;
      await page.mouse.down();
      const end = client(0.8, fy);
      await page.mouse.move(end.x, end.y, { steps: 10 });
      await page.mouse.up();
      const releasedAt = await lastEvent("up");
      strokeMs.push((await pixel.seen) + offset.offset - releasedAt);
      // Apart, as a person draws.
      await sleep(200);
    }
    console.log(
      `page clock − system clock ${fmt(offset.offset, 3)} ms (spread ${fmt(offset.spread, 3)} ms); readers poll every 1 ms`,
    );
    console.log(`stroke finished on the viewer → pixels on the host's X screen: ${summary(strokeMs)}`);
    console.log(`reference, viewer pointer move → X pointer on the host:      ${summary(moveMs)}`);
    console.log(
      `cores ${os.cpus().length}, load average after ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(" ")}`,
    );
  } catch (err) {
    await world.saveLogs("bench-annotations").catch(() => undefined);
    throw err;
  } finally {
    await world.stop();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
