#!/usr/bin/env node
// A session across the network lab (e2e/harness/netlab.mjs; needs root)
// while the host's uplink drops everything for a while (a Wi-Fi hand-over,
// a link that goes away): the time from the link coming back to the
// viewer's picture moving again, read on the system clock: the first frame
// presented after the link is back (requestVideoFrameCallback) that has at
// least 10 more within the two seconds after it (a lone frame followed by
// a stall is not a moving picture). Also whether the session restarted ICE
// to get there.
//
// Each break runs on the impaired wire and, as the reference in the same
// run, on a perfect one: what is left on a perfect wire is the recovery's
// own cost, the rest is the wire's.
//
// Each break's timeline (both pages' signaling frames, peer connection
// states, the session's call log and the server's resume lines, on the
// system clock from the link coming back) goes to `--timeline DIR` when
// given, and is printed for a break slower than `--slow` ms. Several runs
// may go side by side: each builds its own lab.
// Usage: sudo MIRRANT_BUILD_DIR=build node bench/network/recovery.mjs [--runs 10]
//   [--breaks 5,40,120] [--rtt 50] [--loss 1] [--wires perfect,impaired]
//   [--timeline DIR] [--slow 3000]
import fs from "node:fs";
import path from "node:path";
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
const timelineDir = stringOption("--timeline", "");
const slowMs = numberOption("--slow", 3000);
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

/** The first of `frames` with at least 10 more within the two seconds after it, once those two seconds are seen. */
function movingFrom(frames) {
  const last = frames[frames.length - 1];
  for (const start of frames) {
    if (last - start < 2000) return null;
    if (frames.filter((t) => t >= start && t <= start + 2000).length >= 11) return start;
  }
  return null;
}

const framesAfter = (page, pageTime) =>
  page.evaluate((t) => /** @type {any} */ (window).__benchFrames.filter((x) => x > t), pageTime);

/** What both pages and the server did, on the system clock. */
const timeline = [];
const mark = (who, what) => timeline.push({ t: Date.now(), who, what });

/** Signaling frames by type (candidates left out), the call log, and what the pages log for the bench. */
function recordTimeline(world) {
  for (const desk of [world.host, world.viewer]) {
    const who = desk.name;
    desk.page.on("websocket", (ws) => {
      const frame = (dir) => (/** @type {{ payload: string | Buffer }} */ f) => {
        let type = "?";
        try {
          const m = JSON.parse(String(f.payload));
          type = m.type + (m.type === "registered" ? ` id=${m.device_id} received=${m.received ?? "-"}` : "");
        } catch {
          // not a JSON frame
        }
        if (type !== "ice_candidate") mark(who, `ws ${dir} ${type}`);
      };
      ws.on("framesent", frame("→"));
      ws.on("framereceived", frame("←"));
    });
    desk.page.on("console", (msg) => {
      const text = msg.text();
      if (text.startsWith("[Mirrant:Call]") || text.startsWith("[bench]")) mark(who, text);
    });
  }
  const server = world.server.child;
  let seen = 0;
  const poll = setInterval(() => {
    const lines = server.output().split("\n");
    for (const line of lines.slice(seen)) if (/resume|park|expire/i.test(line)) mark("server", line.trim());
    seen = lines.length;
  }, 200);
  poll.unref();
}

/** Logs the page's signaling sockets as the page sees them (made, open, closed), for the timeline. */
async function watchSockets(page) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    if (w.__benchSockets) return;
    w.__benchSockets = 0;
    const Original = w.WebSocket;
    w.WebSocket = class extends Original {
      constructor(/** @type {any[]} */ ...args) {
        super(...args);
        const n = ++w.__benchSockets;
        console.info(`[bench] socket ${n} made`);
        this.addEventListener("open", () => console.info(`[bench] socket ${n} open`));
        this.addEventListener("close", (/** @type {CloseEvent} */ e) =>
          console.info(`[bench] socket ${n} closed code=${e.code}`),
        );
      }
    };
  });
}

/** One line of the page's video figures and selected pair, for the timeline. */
async function mediaLine(page) {
  return page.evaluate(async () => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    const pc = list[list.length - 1];
    if (!pc) return "no pc";
    const stats = await pc.getStats();
    const parts = [];
    /** @type {Map<string, any>} */
    const byId = new Map();
    stats.forEach((/** @type {any} */ r) => byId.set(r.id, r));
    stats.forEach((/** @type {any} */ r) => {
      if (r.kind !== "video") return;
      if (r.type === "inbound-rtp")
        parts.push(
          `in pkts=${r.packetsReceived} lost=${r.packetsLost} dec=${r.framesDecoded} key=${r.keyFramesDecoded} ` +
            `pli=${r.pliCount} nack=${r.nackCount}`,
        );
      if (r.type === "outbound-rtp")
        parts.push(
          `out enc=${r.framesEncoded} key=${r.keyFramesEncoded} sent=${r.framesSent} pkts=${r.packetsSent} ` +
            `rtx=${r.retransmittedPacketsSent} pli=${r.pliCount} nack=${r.nackCount} ` +
            `target=${Math.round((r.targetBitrate ?? 0) / 1000)}k limit=${r.qualityLimitationReason} ${r.frameWidth}x${r.frameHeight}`,
        );
    });
    stats.forEach((/** @type {any} */ r) => {
      if (r.type !== "transport" || !r.selectedCandidatePairId) return;
      const pair = byId.get(r.selectedCandidatePairId);
      const l = byId.get(pair?.localCandidateId);
      const rm = byId.get(pair?.remoteCandidateId);
      parts.push(
        `pair ${l?.candidateType}/${rm?.candidateType} ${pair?.state} bwe=${Math.round((pair?.availableOutgoingBitrate ?? 0) / 1000)}k`,
      );
    });
    return parts.join(" | ");
  });
}

/** Samples both pages' media figures every 250 ms while `until` is false (at most 10 s). */
async function sampleMedia(world, until) {
  const end = Date.now() + 10_000;
  while (!until() && Date.now() < end) {
    for (const desk of [world.host, world.viewer]) {
      try {
        mark(desk.name, `stats ${await mediaLine(desk.page)}`);
      } catch {
        // the page is busy; the next sample will do
      }
    }
    await sleep(250);
  }
}

/** Logs the latest peer connection's state changes to the console, for the timeline. */
async function watchPeerConnection(page) {
  await page.evaluate(() => {
    const list = /** @type {any} */ (window).__e2ePeerConnections ?? [];
    const pc = list[list.length - 1];
    if (!pc || pc.__benchWatched) return;
    pc.__benchWatched = true;
    const say = () =>
      console.info(`[bench] pc ${pc.connectionState} ice=${pc.iceConnectionState} signaling=${pc.signalingState}`);
    pc.addEventListener("connectionstatechange", say);
    pc.addEventListener("iceconnectionstatechange", say);
    pc.addEventListener("signalingstatechange", say);
  });
}

function writeTimeline(label, cutAt, backAt, movingAt) {
  const lines = timeline
    .filter((e) => e.t >= cutAt - 1000 && e.t <= movingAt + 2000)
    .map((e) => `${String(e.t - backAt).padStart(8)} ms  ${e.who.padEnd(6)} ${e.what}`);
  const text = [
    `# ${label}: cut at ${cutAt - backAt} ms, picture moving from ${Math.round(movingAt - backAt)} ms`,
    ...lines,
  ].join("\n");
  if (timelineDir) {
    fs.mkdirSync(timelineDir, { recursive: true });
    fs.writeFileSync(path.join(timelineDir, `${label}.log`), text + "\n");
  }
  if (movingAt - backAt > slowMs) console.log(text);
}

/** ICE restarts either page logged so far. */
const restarts = { count: 0 };
function countRestarts(world) {
  for (const desk of [world.host, world.viewer])
    desk.page.on("console", (msg) => {
      if (msg.text().includes("restarting ICE")) restarts.count++;
    });
}

async function oneBreak(world, offsets, breakMs, label) {
  const viewer = world.viewer.page;
  await armFrameClock(viewer);
  const restartsBefore = restarts.count;
  const cutAt = Date.now();
  world.lab.cutUplink("host", true);
  await sleep(breakMs);
  world.lab.cutUplink("host", false);
  const backAt = Date.now();
  mark("lab", "link back");
  const backOnPage = backAt + offsets.viewer;
  let done = false;
  const sampling = timelineDir ? sampleMedia(world, () => done) : Promise.resolve();
  const frames = await waitUntil(
    () => framesAfter(viewer, backOnPage),
    (f) => movingFrom(f) !== null,
    { timeoutMs: 60_000, what: "the picture to move again", intervalMs: 100 },
  );
  done = true;
  await sampling;
  const moving = /** @type {number} */ (movingFrom(frames));
  writeTimeline(label, cutAt, backAt, moving - offsets.viewer);
  return {
    backToMovingMs: moving - backOnPage,
    firstFrameMs: frames[0] - backOnPage,
    restarts: restarts.count - restartsBefore,
  };
}

function summary(values, digits) {
  const sorted = [...values].sort((a, b) => a - b);
  return `${fmt(median(sorted), digits)} (${fmt(sorted[0], digits)}–${fmt(sorted[sorted.length - 1], digits)})`;
}

// Stopped by a signal, the lab still goes: its teardown runs on exit.
process.once("SIGINT", () => process.exit(130));
process.once("SIGTERM", () => process.exit(143));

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
    recordTimeline(world);
    for (const page of [world.host.page, world.viewer.page]) {
      await watchPeerConnection(page);
      await watchSockets(page);
    }
    const offsets = { viewer: (await pageClockOffset(world.viewer.page)).offset };
    for (const breakMs of breaks) {
      const results = [];
      for (let i = 0; i < runs; i++) {
        const r = await oneBreak(world, offsets, breakMs, `${w.key}-${breakMs / 1000}s-${i + 1}`);
        results.push(r);
        console.log(
          `${w.key} | break ${breakMs / 1000} s | run ${i + 1}: link back → picture moving ${fmt(r.backToMovingMs, 0)} ms` +
            `${r.firstFrameMs < r.backToMovingMs ? ` (a first frame at ${fmt(r.firstFrameMs, 0)} ms)` : ""}, ` +
            `ICE restarts ${r.restarts}`,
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
