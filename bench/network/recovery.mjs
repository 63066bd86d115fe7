#!/usr/bin/env node
// A session across the network lab (e2e/harness/netlab.mjs; needs root)
// while the host's uplink drops everything for a while (a Wi-Fi hand-over,
// a link that goes away): the time from the link coming back to the
// viewer's picture moving again, read on the system clock, with the first
// frame presented after the link is back (requestVideoFrameCallback) and
// at least 10 more within the next two seconds as "moving". Also whether
// the session restarted ICE to get there.
//
// Each break runs on the impaired wire and, as the reference in the same
// run, on a perfect one: what is left on a perfect wire is the recovery's
// own cost, the rest is the wire's.
// Usage: sudo MIRRANT_BUILD_DIR=build node bench/network/recovery.mjs [--runs 10]
//   [--breaks 5,40,120] [--rtt 50] [--loss 1] [--wires perfect,impaired]
import { createLabWorld, sleep, startSession, waitForRemoteVideo, waitUntil } from "../../e2e/harness/index.mjs";
import { fmt, machineLine, median, numberOption, pageClockOffset, stringOption } from "../session/stats.mjs";

const runs = numberOption("--runs", 10);
const breaks = stringOption("--breaks", "5,40,120")
  .split(",")
  .map((s) => Number(s) * 1000);
const rttMs = numberOption("--rtt", 50);
const lossPercent = numberOption("--loss", 1);
const wires = stringOption("--wires", "perfect,impaired").split(",");
// Two wires in a row: 1 - (1 - p)² = loss.
const impaired = { delayMs: rttMs / 4, lossPercent: 100 * (1 - Math.sqrt(1 - lossPercent / 100)) };
const WIRES = [
  { key: "perfect", name: "perfect wire", wire: {} },
  { key: "impaired", name: `${rttMs} ms RTT, ${lossPercent} % loss each way`, wire: impaired },
].filter((w) => wires.includes(w.key));

/** Viewer: the page-clock times of the frames presented since `since`. */
async function armFrameClock(page) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__benchFrames = [];
    const v = /** @type {any} */ (document.querySelector("video.remote-video"));
    if (!v || v.__benchClocked) return;
    v.__benchClocked = true;
    const tick = () => {
      w.__benchFrames.push(performance.timeOrigin + performance.now());
      if (w.__benchFrames.length > 2000) w.__benchFrames.splice(0, 1000);
      v.requestVideoFrameCallback(tick);
    };
    v.requestVideoFrameCallback(tick);
  });
}

const framesAfter = (page, pageTime) =>
  page.evaluate((t) => /** @type {any} */ (window).__benchFrames.filter((x) => x > t), pageTime);

/** ICE restarts either page logged so far. */
const restarts = { count: 0 };
function countRestarts(world) {
  for (const desk of [world.host, world.viewer])
    desk.page.on("console", (msg) => {
      if (msg.text().includes("restarting ICE")) restarts.count++;
    });
}

async function oneBreak(world, offsets, breakMs) {
  const viewer = world.viewer.page;
  await armFrameClock(viewer);
  const restartsBefore = restarts.count;
  world.lab.cutUplink("host", true);
  await sleep(breakMs);
  world.lab.cutUplink("host", false);
  const backAt = Date.now();
  const backOnPage = backAt + offsets.viewer;
  const frames = await waitUntil(
    () => framesAfter(viewer, backOnPage),
    (f) => f.length > 0 && f[f.length - 1] - f[0] >= 2000,
    { timeoutMs: 60_000, what: "the picture to move again", intervalMs: 100 },
  );
  const first = frames[0];
  const moving = frames.filter((t) => t <= first + 2000).length >= 11;
  return { backToMovingMs: first - backOnPage, moving, restarts: restarts.count - restartsBefore };
}

function summary(values, digits) {
  const sorted = [...values].sort((a, b) => a - b);
  return `${fmt(median(sorted), digits)} (${fmt(sorted[0], digits)}–${fmt(sorted[sorted.length - 1], digits)})`;
}

const rows = [];
console.log(`# ${machineLine()}`);
for (const w of WIRES) {
  const world = await createLabWorld({
    host: { nat: "port-restricted", wire: w.wire },
    viewer: { nat: "port-restricted", wire: w.wire },
    turn: ["udp"],
  });
  try {
    await startSession(world, { choices: { control: false, clipboard: false, fileTransfer: false, audio: false } });
    await waitForRemoteVideo(world.viewer.page, 30_000, { frames: 30 });
    countRestarts(world);
    const offsets = { viewer: (await pageClockOffset(world.viewer.page)).offset };
    for (const breakMs of breaks) {
      const results = [];
      for (let i = 0; i < runs; i++) {
        const r = await oneBreak(world, offsets, breakMs);
        results.push(r);
        console.log(
          `${w.key} | break ${breakMs / 1000} s | run ${i + 1}: link back → picture moving ${fmt(r.backToMovingMs, 0)} ms` +
            `${r.moving ? "" : " (fewer than 10 frames in the next 2 s)"}, ICE restarts ${r.restarts}`,
        );
        // Let the path settle before the next break.
        await sleep(3000);
      }
      rows.push({
        wire: w.name,
        breakS: breakMs / 1000,
        backToMoving: summary(
          results.map((r) => r.backToMovingMs),
          0,
        ),
        restarted: `${results.filter((r) => r.restarts > 0).length} of ${results.length}`,
      });
    }
  } catch (err) {
    await world.saveLogs(`bench-network-recovery-${w.key}`);
    throw err;
  } finally {
    await world.stop();
  }
}

console.log("");
console.log(`${runs} breaks per row, medians (min–max); the host's uplink drops everything both ways`);
console.log("| wire | break (s) | link back → picture moving (ms) | breaks that restarted ICE |");
console.log("|---|---|---|---|");
for (const r of rows) console.log(`| ${r.wire} | ${r.breakS} | ${r.backToMoving} | ${r.restarted} |`);
