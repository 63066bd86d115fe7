#!/usr/bin/env node
// Sessions across the network lab (e2e/harness/netlab.mjs; needs root): two
// desks, each browser at its own site behind a NAT router and an impaired
// wire, the signaling server and coturn on the wan. For each case, N
// sessions one after another in the same lab; each session measures
//   - the host's click on "Accept & Share Screen" → the viewer's first
//     frame presented (requestVideoFrameCallback), both read on the system
//     clock;
//   - presented frames per second over the first 3 s after it (start-up),
//     and over --fps-seconds (10) once --settle-seconds (5) have passed since
//     it (the session's frame rate): the first seconds hold the bandwidth
//     probes and, on a lossy wire, the receiver's first retransmissions,
//     before its jitter buffer has learnt to wait one round trip for them
//     (bench/notes/2027-01-04-network-frame-rate-on-a-lossy-direct-path.md);
//   - the picture's size and the selected candidate pair.
// Every case runs on a perfect wire beside the impaired one, in the same run.
// --rtt and --loss are what lies between the two peers: each site's wire
// gets a quarter of the round trip each way and about half the loss, so the
// path host → wan → viewer has that round trip and that loss each way (and
// each desk is half the round trip from the servers).
// Usage: sudo MIRRANT_BUILD_DIR=build node bench/network/run.mjs [--runs 10]
//   [--rtt 50] [--loss 1] [--settle-seconds 5] [--fps-seconds 10] [--cases direct,tcp]
import {
  answerIncoming,
  createLabWorld,
  homeScreen,
  presentedFrames,
  pressDisconnect,
  requestSession,
  selectedCandidatePair,
  sessionScreen,
  sleep,
  waitUntil,
  remoteVideoState,
} from "../../e2e/harness/index.mjs";
import os from "node:os";
import { fmt, machineLine, median, numberOption, pageClockOffset, stringOption } from "../session/stats.mjs";
import { frameAccounting, videoStats } from "./videoStats.mjs";

const runs = numberOption("--runs", 10);
const rttMs = numberOption("--rtt", 50);
const lossPercent = numberOption("--loss", 1);
const STARTUP_SECONDS = 3;
const settleSeconds = Math.max(STARTUP_SECONDS, numberOption("--settle-seconds", 5));
const fpsSeconds = numberOption("--fps-seconds", 10);
const wanted = stringOption("--cases", "direct,tcp").split(",");

// The host page's window, which is the picture it shares.
const SHARED = { width: 1280, height: 720 };
// Two wires in a row: 1 - (1 - p)² = loss.
const impaired = { delayMs: rttMs / 4, lossPercent: 100 * (1 - Math.sqrt(1 - lossPercent / 100)) };
const CASES = [
  {
    key: "direct",
    name: "direct (both port-restricted)",
    lab: (wire) => ({
      host: { nat: "port-restricted", wire },
      viewer: { nat: "port-restricted", wire },
      turn: ["udp"],
      hostViewport: SHARED,
    }),
  },
  {
    key: "tcp",
    name: "TURN over TCP (UDP blocked at the viewer)",
    lab: (wire) => ({
      host: { nat: "port-restricted", wire },
      viewer: { nat: "port-restricted", wire, blockUdp: true },
      turn: ["udp", "tcp"],
      hostViewport: SHARED,
    }),
  },
].filter((c) => wanted.includes(c.key));

/** Host: stamp the click on "Accept & Share Screen". */
async function armHost(page) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__benchAcceptAt = null;
    if (w.__benchArmed) return;
    w.__benchArmed = true;
    document.addEventListener(
      "click",
      (e) => {
        const b = e.target instanceof Element ? e.target.closest("button") : null;
        if (b && /Accept & Share Screen/.test(b.textContent ?? "")) {
          w.__benchAcceptAt = performance.timeOrigin + performance.now();
        }
      },
      true,
    );
  });
}

/** Viewer: stamp the first frame presented by the next remote video. */
async function armViewer(page) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.__benchFirstFrameAt = null;
    const watch = () => {
      const v = /** @type {any} */ (document.querySelector("video.remote-video"));
      if (!v || v.__benchWatched) return;
      v.__benchWatched = true;
      v.requestVideoFrameCallback(() => {
        if (w.__benchFirstFrameAt === null) w.__benchFirstFrameAt = performance.timeOrigin + performance.now();
      });
    };
    if (!w.__benchObserver) {
      w.__benchObserver = new MutationObserver(watch);
      w.__benchObserver.observe(document.body, { subtree: true, childList: true });
    }
    watch();
  });
}

/** Both sides' screen-video statistics and the frames presented so far. */
async function bothSides(world) {
  const [h, v, p] = await Promise.all([
    videoStats(world.host.page),
    videoStats(world.viewer.page),
    presentedFrames(world.viewer.page),
  ]);
  return { h, v, p };
}

/** Frames the viewer presents per second over the next `seconds`. */
async function presentedFpsOver(page, seconds) {
  const f0 = await presentedFrames(page);
  const t0 = Date.now();
  await sleep(seconds * 1000);
  return ((await presentedFrames(page)) - f0) / ((Date.now() - t0) / 1000);
}

async function oneSession(world, offsets) {
  const { host, viewer } = world;
  await armHost(host.page);
  await armViewer(viewer.page);
  await requestSession(viewer.page, world.hostId);
  await answerIncoming(host.page, "accept", { control: true, clipboard: false, fileTransfer: false, audio: false });
  const firstAt = await waitUntil(
    () => viewer.page.evaluate(() => /** @type {any} */ (window).__benchFirstFrameAt),
    (t) => t !== null,
    { timeoutMs: 30_000, what: "the first presented frame" },
  );
  const acceptAt = await host.page.evaluate(() => /** @type {any} */ (window).__benchAcceptAt);
  const firstFrameMs = firstAt - offsets.viewer - (acceptAt - offsets.host);
  const startup = await presentedFpsOver(viewer.page, STARTUP_SECONDS);
  await sleep((settleSeconds - STARTUP_SECONDS) * 1000);
  const before = await bothSides(world);
  const fps = await presentedFpsOver(viewer.page, fpsSeconds);
  const accounting = frameAccounting(before, await bothSides(world));
  const video = await remoteVideoState(viewer.page);
  const pair = await selectedCandidatePair(viewer.page);
  await pressDisconnect(viewer.page);
  await homeScreen(viewer.page).waitFor({ timeout: 20_000 });
  await homeScreen(host.page).waitFor({ timeout: 20_000 });
  await sleep(500);
  return {
    firstFrameMs,
    startup,
    fps,
    accounting,
    size: video ? `${video.videoWidth}×${video.videoHeight}` : "none",
    pair: pair ? `${pair.local}/${pair.remote}${pair.relayProtocol ? ` (${pair.relayProtocol})` : ""}` : "none",
  };
}

function loadAverage() {
  return os
    .loadavg()
    .map((l) => l.toFixed(1))
    .join(" ");
}

function summary(values, digits) {
  const sorted = [...values].sort((a, b) => a - b);
  return `${fmt(median(sorted), digits)} (${fmt(sorted[0], digits)}–${fmt(sorted[sorted.length - 1], digits)})`;
}

const rows = [];
console.log(`# ${machineLine()}`);
for (const c of CASES) {
  for (const [wireName, wire] of [
    ["perfect wire", {}],
    [`${rttMs} ms RTT, ${lossPercent} % loss each way`, impaired],
  ]) {
    const world = await createLabWorld(c.lab(wire));
    try {
      const offsets = {
        host: (await pageClockOffset(world.host.page)).offset,
        viewer: (await pageClockOffset(world.viewer.page)).offset,
      };
      const results = [];
      /** @type {number[]} */
      const loads = [];
      for (let i = 0; i < runs; i++) {
        const r = await oneSession(world, offsets);
        loads.push(os.loadavg()[0]);
        results.push(r);
        console.log(
          `${c.key} | ${wireName} | session ${i + 1}: accept → first frame ${fmt(r.firstFrameMs, 0)} ms, ` +
            `${fmt(r.startup, 1)} fps in the first ${STARTUP_SECONDS} s, ${fmt(r.fps, 1)} fps from ${settleSeconds} s, ` +
            `${r.size}, ${r.pair}, load ${loadAverage()}\n    over the fps window: ${r.accounting}`,
        );
      }
      rows.push({
        name: c.name,
        wire: wireName,
        firstFrame: summary(
          results.map((r) => r.firstFrameMs),
          0,
        ),
        startup: summary(
          results.map((r) => r.startup),
          1,
        ),
        fps: summary(
          results.map((r) => r.fps),
          1,
        ),
        sizes: [...new Set(results.map((r) => r.size))].join(", "),
        pairs: [...new Set(results.map((r) => r.pair))].join(", "),
        load: `${fmt(Math.min(...loads), 1)}–${fmt(Math.max(...loads), 1)}`,
      });
    } catch (err) {
      await world.saveLogs(`bench-network-${c.key}`);
      throw err;
    } finally {
      await world.stop();
    }
  }
}

console.log("");
console.log(`${runs} sessions per row, medians (min–max)`);
console.log(
  `| case | wire | accept → first frame presented (ms) | presented fps, ${settleSeconds}–${settleSeconds + fpsSeconds} s | ` +
    `presented fps, first ${STARTUP_SECONDS} s | picture | selected pair (viewer) | load average (1 min) |`,
);
console.log("|---|---|---|---|---|---|---|---|");
for (const r of rows) {
  console.log(
    `| ${r.name} | ${r.wire} | ${r.firstFrame} | ${r.fps} | ${r.startup} | ${r.sizes} | ${r.pairs} | ${r.load} |`,
  );
}
